// The --select list both programs take: numbers, ranges, every Kth of a range, types; what each
// form selects, and the forms refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/selection.h"

namespace {

using m1v::inspect::parseSelection;
using m1v::inspect::Selection;

// The coded numbers 0..59 of I, P and B pictures (type = number % 3 + 1) the list selects.
std::vector<int> selected(const std::string& list) {
  Selection s;
  EXPECT_TRUE(parseSelection(list, s)) << list;
  std::vector<int> numbers;
  for (int n = 0; n < 60; ++n)
    if (s.matches(n, n % 3 + 1)) numbers.push_back(n);
  return numbers;
}

TEST(Selection, WhatEachFormSelects) {
  const struct {
    const char* list;
    std::vector<int> numbers;
  } cases[] = {
      {"7", {7}},
      {"3-5", {3, 4, 5}},
      {"57-", {57, 58, 59}},
      {"0-/25", {0, 25, 50}},
      {"10-20/5", {10, 15, 20}},
      {"10-21/4", {10, 14, 18}},
      {"3-5,40-/10", {3, 4, 5, 40, 50}},
      {"I", {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57}},
      {"0-9,B", {2, 5, 8}},  // a number and a type
      {"0-/2,P,B", {2, 4, 8, 10, 14, 16, 20, 22, 26, 28, 32, 34, 38, 40, 44, 46, 50, 52, 56, 58}},
      {"5-5/7", {5}},
  };
  for (const auto& c : cases) EXPECT_EQ(selected(c.list), c.numbers) << c.list;
}

TEST(Selection, MalformedListsAreRefused) {
  for (const char* list : {"", ",", "5,", "-", "-5", "5-3", "a", "5/2", "/5", "0-/0", "0-/", "0-/x",
                           "1-2/3/4", "0--5", "i", "1234567890123456789"}) {
    Selection s;
    EXPECT_FALSE(parseSelection(list, s)) << list;
  }
}

}  // namespace
