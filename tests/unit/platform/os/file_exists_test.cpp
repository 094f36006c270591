// xnOSDoesFileExist: existing and missing paths, and stat failures.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "framework/telvaro.h"
#include "tests/unit/platform/os/temp_dir.h"

namespace {

// Neither 0 nor 1, so an output the function has written can be told from one it left alone.
constexpr XnBool kUntouched = 7;

TEST(FileExistsTest, TellsExistingFromMissingPaths) {
  const telvaro::testing::TempDir temp;
  const std::string file = temp.WriteFile("present.ini", "[Log]\n");
  const std::string folder = temp.path().string();
  const std::string dangling = (temp.path() / "dangling").string();
  // The link's target does not exist. Links are followed, so this path counts as missing, while
  // "linked" below counts as existing.
  ASSERT_EQ(::symlink("nowhere", dangling.c_str()), 0);
  const std::string linked = (temp.path() / "linked").string();
  ASSERT_EQ(::symlink("present.ini", linked.c_str()), 0);
  // A folder counts as existing too. The empty path and a path below a regular file are missing,
  // not errors.
  const struct {
    std::string path;
    XnBool exists;
  } cases[] = {
      {file, 1},
      {folder, 1},
      {linked, 1},
      {(temp.path() / "missing.ini").string(), 0},
      {file + "/below-a-file", 0},  // ENOTDIR
      {dangling, 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    XnBool exists = kUntouched;
    // A missing path is a successful answer: the status is StatusOk and the output says 0.
    ASSERT_EQ(xnOSDoesFileExist(c.path.c_str(), &exists), StatusOk) << c.path;
    EXPECT_EQ(exists, c.exists) << c.path;
  }
}

TEST(FileExistsTest, ReportsStatFailuresLeavingTheOutputAlone) {
  const telvaro::testing::TempDir temp;
  const std::string loop = (temp.path() / "loop").string();
  // The link points to itself, so resolving it never ends at a file.
  ASSERT_EQ(::symlink("loop", loop.c_str()), 0);                               // ELOOP
  const std::string tooLong = (temp.path() / std::string(300, 'n')).string();  // ENAMETOOLONG
  // Here it cannot be told whether the path exists, so the call fails instead of answering 0.
  for (const std::string& path : {loop, tooLong}) {
    XnBool exists = kUntouched;
    EXPECT_EQ(xnOSDoesFileExist(path.c_str(), &exists), StatusOsFileStatFailed) << path;
    EXPECT_EQ(exists, kUntouched);
  }
}

TEST(FileExistsTest, RefusesNullArguments) {
  XnBool exists = kUntouched;
  EXPECT_EQ(xnOSDoesFileExist(nullptr, &exists), StatusNullArgument);
  EXPECT_EQ(exists, kUntouched);
  // The root folder exists, so the null output is the one thing to refuse.
  EXPECT_EQ(xnOSDoesFileExist("/", nullptr), StatusNullArgument);
}

}  // namespace
