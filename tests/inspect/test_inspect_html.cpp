// m1vinspect --html as a browser shows it: headless Chromium opens the report of two corpus
// streams, and each bar, GOP row, the tooltip and the GOP links are held to m1vinspect's own
// JSON of the same run. Once, in the Release build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/inspect/inspect_support.h"

namespace {

using inspecttest::inspect;

#if defined(M1V_INSTRUMENTED)
#define M1V_RELEASE_ONLY() GTEST_SKIP() << "the browser tests run once, in the Release build"
#else
#define M1V_RELEASE_ONLY() (void)0
#endif

class InspectHtml : public testing::TestWithParam<const char*> {};

TEST_P(InspectHtml, PageShowsWhatTheJsonSays) {
  M1V_RELEASE_ONLY();
  if (std::system("command -v chromium >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Debian's chromium package is needed (.ci/run installs it)";
  const std::string name = GetParam();
  const std::string dir = std::string(M1V_BINARY_DIR) + "/test-artefacts";
  mkdir(dir.c_str(), 0755);
  const std::string page = dir + "/m1vinspect_" + name + ".html", json = page + ".json";
  const ProgramResult r = inspect(
      {"-q", "--format", "json", "--pictures", "--html", page, sourcePath("tests/data/" + name + ".m1v")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ofstream(json) << r.out;
  const std::string command = "/usr/bin/python3 " + sourcePath("tests/support/check_html_report.py") + " " +
                              page + " " + dir + "/m1vinspect_" + name + ".png " + json + " 20000";
  EXPECT_EQ(std::system(command.c_str()), 0) << "page " << page;
}

INSTANTIATE_TEST_SUITE_P(Corpus, InspectHtml,
                         testing::Values("m2e_testsrc2_176x144_g12_bf2_starts_open_gop",
                                         "ff_pan_352x240_g12_bf2_q8_me512"));

TEST(InspectHtml, UnwritablePageIsAnOutputError) {
  const ProgramResult r =
      inspect({"-q", "--html", "/nonexistent-dir/report.html", sourcePath("samples/sample.m1v")});
  EXPECT_EQ(r.status, 74);
  // Told before decoding.
  EXPECT_EQ(r.err, "m1vinspect: cannot create /nonexistent-dir/report.html: No such file or directory\n");
}

}  // namespace

namespace {

// --mb-map writes two maps for each selected picture, named by its number and type (the maps'
// contents are read back pixel by pixel in tests/api/test_macroblock_map.cpp).
TEST(InspectMaps, EverySelectedPictureGetsItsTwoMaps) {
  char pattern[] = "/tmp/m1vinspect_maps_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const ProgramResult r =
      inspecttest::inspect({"-q", "--mb-map", dir, "--select", "P", sourcePath("samples/sample.m1v")});
  EXPECT_EQ(r.status, 0) << r.err;
  int maps = 0;
  for (int coded = 0; coded < 60; ++coded)
    for (const char* kind : {"-kinds.png", "-quantizer.png"}) {
      char name[64];
      std::snprintf(name, sizeof name, "/picture-%06d-P%s", coded, kind);
      const std::string png = readFile(dir + name);
      if (png.empty()) continue;
      EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
      ++maps;
    }
  EXPECT_EQ(maps, 2 * 17) << "the sample has 17 P pictures";
  std::system(("rm -rf " + dir).c_str());
  const ProgramResult unwritable =
      inspecttest::inspect({"-q", "--mb-map", "/nonexistent-dir", sourcePath("samples/sample.m1v")});
  EXPECT_EQ(unwritable.status, 74);
}

}  // namespace
