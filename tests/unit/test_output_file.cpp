// The output rules every program writes its files by: nothing is made or changed before there is
// something to write; a path is written over in place; only a regular file this run made is
// removed, and only while the path still names it; a failed write is a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "output/output_file.h"
#include "tests/support/test_support.h"

namespace {

std::string scratch(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/m1v_output_" +
         std::to_string(getpid()) + "_" + name;
}

TEST(OutputFile, ChecksChangeNothing) {
  std::string error;
  const std::string fresh = scratch("fresh");
  std::remove(fresh.c_str());
  EXPECT_TRUE(m1v::checkOutput(fresh, error)) << error;
  EXPECT_NE(access(fresh.c_str(), F_OK), 0) << "a check made the file";
  EXPECT_TRUE(m1v::checkOutput("-", error));
  EXPECT_FALSE(m1v::checkOutput(scratch("missing/file"), error));
  EXPECT_EQ(error, "cannot create " + scratch("missing/file") + ": No such file or directory");
  EXPECT_FALSE(m1v::checkOutput("/", error));
  EXPECT_EQ(error, "cannot create /: Is a directory");
  const std::string dangling = scratch("dangling");
  std::remove(dangling.c_str());
  ASSERT_EQ(symlink(scratch("nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(m1v::checkOutput(dangling, error));
  EXPECT_EQ(error, "cannot create " + dangling + ": a symbolic link to a missing file");
  EXPECT_TRUE(m1v::checkOutputFolder("/tmp", error)) << error;
  EXPECT_FALSE(m1v::checkOutputFolder(scratch("folder"), error));
  EXPECT_EQ(error, "cannot write into " + scratch("folder") + ": No such file or directory");
  EXPECT_NE(access(scratch("folder").c_str(), F_OK), 0);
  EXPECT_FALSE(m1v::checkOutputFolder("/dev/null", error));
  EXPECT_EQ(error, "cannot write into /dev/null: Not a directory");
  std::remove(dangling.c_str());
}

TEST(OutputFile, OnlyWhatThisRunMadeIsRemoved) {
  std::string error;
  // Made by this run: discarded.
  const std::string made = scratch("made");
  std::remove(made.c_str());
  m1v::OutputFile out;
  ASSERT_TRUE(m1v::openOutput(out, made, error)) << error;
  EXPECT_TRUE(out.created);
  ASSERT_TRUE(m1v::writeOutput(out, "abc", 3));
  m1v::discardOutput(out);
  EXPECT_NE(access(made.c_str(), F_OK), 0);

  // There before: written over in place, never removed.
  const std::string existing = scratch("existing");
  std::ofstream(existing) << "old contents";
  struct stat before {};
  ASSERT_EQ(stat(existing.c_str(), &before), 0);
  ASSERT_TRUE(m1v::openOutput(out, existing, error)) << error;
  EXPECT_FALSE(out.created);
  ASSERT_TRUE(m1v::writeOutput(out, "new", 3));
  ASSERT_TRUE(m1v::closeOutput(out, error)) << error;
  EXPECT_EQ(readFile(existing), "new");
  struct stat after {};
  ASSERT_EQ(stat(existing.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ASSERT_TRUE(m1v::openOutput(out, existing, error));
  m1v::discardOutput(out);
  EXPECT_EQ(access(existing.c_str(), F_OK), 0) << "a file that was there was removed";

  // Made by this run, but the path was given to another file meanwhile: that one stays.
  ASSERT_TRUE(m1v::openOutput(out, made, error));
  std::remove(made.c_str());
  std::ofstream(made) << "someone else's";
  m1v::discardOutput(out);
  EXPECT_EQ(readFile(made), "someone else's");

  // Through a symbolic link: the link stays a link.
  const std::string link = scratch("link");
  std::remove(link.c_str());
  ASSERT_EQ(symlink(existing.c_str(), link.c_str()), 0);
  ASSERT_TRUE(m1v::openOutput(out, link, error));
  m1v::discardOutput(out);
  struct stat linkInfo {};
  ASSERT_EQ(lstat(link.c_str(), &linkInfo), 0);
  EXPECT_TRUE(S_ISLNK(linkInfo.st_mode));
  for (const std::string& path : {made, existing, link}) std::remove(path.c_str());
}

// A write that fails is told, with the reason: /dev/full takes no byte.
TEST(OutputFile, FailedWritesAreFailures) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::string error;
  m1v::OutputFile out;
  ASSERT_TRUE(m1v::openOutput(out, "/dev/full", error)) << error;
  const std::string bytes(3 << 20, 'x');
  const m1v::OutputPiece pieces[] = {{bytes.data(), bytes.size()}};
  EXPECT_FALSE(m1v::writeOutputPieces(out, pieces, 1));
  EXPECT_EQ(m1v::writeFailure(out), "cannot write /dev/full: No space left on device");
  m1v::OutputFile small;
  ASSERT_TRUE(m1v::openOutput(small, "/dev/full", error));
  EXPECT_TRUE(m1v::writeOutput(small, "abc", 3));  // buffered
  EXPECT_FALSE(m1v::closeOutput(small, error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
  m1v::discardOutput(out);
  EXPECT_EQ(access("/dev/full", F_OK), 0);
  const auto write = [](std::FILE* file, void*) { return std::fputs("page", file) >= 0; };
  EXPECT_FALSE(m1v::writeOutputFile("/dev/full", write, nullptr, error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
}

}  // namespace
