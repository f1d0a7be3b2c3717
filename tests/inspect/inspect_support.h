// Shared by the m1vinspect tests: running the program, the corpus and the peers' fact tables,
// and a byte-level scan of the start codes that the expectations are built from.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/json.h"
#include "tests/support/test_support.h"

namespace inspecttest {

inline std::string inspectPath() { return M1V_INSPECT; }

inline ProgramResult inspect(std::vector<std::string> arguments, const std::string& input = "") {
  arguments.insert(arguments.begin(), inspectPath());
  return runProgram(arguments, input, input.empty());
}

// The JSON document of a run; a failure is reported and an empty value returned.
inline JsonValue document(const ProgramResult& r) {
  JsonValue v;
  std::string error;
  if (!parseJson(r.out, v, &error))
    ADD_FAILURE() << "not JSON: " << error << "\n" << r.out.substr(0, 400) << r.err;
  return v;
}

using Row = std::map<std::string, std::string>;

// A tab-separated table with a header line.
inline std::vector<Row> readTable(const std::string& relative) {
  std::ifstream in(sourcePath(relative));
  std::vector<Row> rows;
  std::string line;
  std::vector<std::string> names;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    if (names.empty()) {
      names = cells;
      continue;
    }
    Row row;
    for (size_t c = 0; c < names.size() && c < cells.size(); ++c) row[names[c]] = cells[c];
    rows.push_back(row);
  }
  return rows;
}

// Rows of a table grouped by their "file" column, in the table's order.
inline const std::map<std::string, std::vector<Row>>& rowsByFile(const std::string& relative) {
  static std::map<std::string, std::map<std::string, std::vector<Row>>> cache;
  auto& grouped = cache[relative];
  if (grouped.empty())
    for (const Row& r : readTable(relative)) grouped[r.at("file")].push_back(r);
  return grouped;
}

struct CorpusStream {
  std::string file;  // from the repository root
  std::string name;  // for the test's name
};

inline void PrintTo(const CorpusStream& s, std::ostream* os) { *os << s.file; }

inline std::vector<CorpusStream> corpus() {
  std::vector<CorpusStream> streams;
  for (const Row& r : readTable("tests/data/manifest.tsv")) {
    CorpusStream s{r.at("file"), ""};
    const std::string base = s.file.substr(s.file.rfind('/') + 1);
    for (char c : base.substr(0, base.rfind('.')))
      s.name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    streams.push_back(s);
  }
  return streams;
}

// ------------------------------------------------------------------------------ byte scan

struct Code {
  size_t offset;
  uint8_t code;
};

inline std::vector<Code> startCodes(const std::string& data) {
  std::vector<Code> codes;
  for (size_t i = 0; i + 3 < data.size();) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      codes.push_back({i, uint8_t(data[i + 3])});
      i += 4;
    } else {
      ++i;
    }
  }
  return codes;
}

inline std::vector<size_t> offsetsOf(const std::string& data, uint8_t code) {
  std::vector<size_t> offsets;
  for (const Code& c : startCodes(data))
    if (c.code == code) offsets.push_back(c.offset);
  return offsets;
}

// A GOP header's fields, read from its four bytes after the start code.
struct GopBytes {
  size_t offset;
  int dropFrame, hours, minutes, marker, seconds, pictures, closed, broken;
  std::string timeCode() const {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", hours, minutes, seconds, dropFrame ? ';' : ':',
                  pictures);
    return text;
  }
};

inline GopBytes gopAt(const std::string& data, size_t offset) {
  uint32_t w = 0;
  for (int k = 0; k < 4; ++k) w = w << 8 | uint8_t(data[offset + 4 + size_t(k)]);
  GopBytes g{offset,
             int(w >> 31),
             int((w >> 26) & 31),
             int((w >> 20) & 63),
             int((w >> 19) & 1),
             int((w >> 13) & 63),
             int((w >> 7) & 63),
             int((w >> 6) & 1),
             int((w >> 5) & 1)};
  return g;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace inspecttest
