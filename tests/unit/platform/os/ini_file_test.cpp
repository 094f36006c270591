// xnOSReadIntFromINI and xnOSReadStringFromINI on real files: statuses,
// capacity, untouched outputs, and files that are not plain settings files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/telvaro.h"
#include "platform/os/file_contents.h"
#include "tests/unit/platform/os/temp_dir.h"

namespace {

using namespace std::string_literals;

// Stands in no settings file here, so finding it afterwards shows that the output was not written.
constexpr uint32_t kUntouched = 4242;

// Gives each test its own temporary folder, so files of the same name in different tests do not
// meet.
class IniFileTest : public ::testing::Test {
 protected:
  // A sparse file of `size` NUL bytes whose last bytes are `tail`.
  std::string WriteSparseFile(const std::string& name, size_t size, const std::string& tail) {
    const std::string path = (temp_.path() / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // Growing the file this way leaves a hole that reads as NUL bytes, so even a large file costs
    // little disk space and time.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    // Written so that it ends exactly at `size`, which keeps the file's length unchanged. `tail`
    // must not be longer than `size`, or the offset would wrap.
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return path;
  }

  telvaro::testing::TempDir temp_;
};

TEST_F(IniFileTest, ReadsIntegersAndStrings) {
  // Combines a byte order mark, CRLF line ends, a comment and blanks around "=". None of these may
  // end up in a section, key or value.
  const std::string file = temp_.WriteFile(
      "settings.ini",
      "\xEF\xBB\xBF; server settings\r\n[Timeouts]\r\nNoClientsExit = 250\r\n\r\n[log]\r\n"
      "ON=1\r\nMask = Corvessa\r\n");
  uint32_t value = kUntouched;
  ASSERT_EQ(xnOSReadIntFromINI(file.c_str(), "Timeouts", "NoClientsExit", &value), StatusOk);
  EXPECT_EQ(value, 250u);
  // The file says "[log]" and "ON": sections and keys are found without regard to case.
  ASSERT_EQ(xnOSReadIntFromINI(file.c_str(), "Log", "On", &value), StatusOk);
  EXPECT_EQ(value, 1u);
  char mask[260] = "untouched";
  ASSERT_EQ(xnOSReadStringFromINI(file.c_str(), "Log", "Mask", mask, sizeof(mask)), StatusOk);
  EXPECT_STREQ(mask, "Corvessa");
}

TEST_F(IniFileTest, ReportsMissingFilesAndKeysLeavingTheOutputAlone) {
  const std::string file = temp_.WriteFile("settings.ini", "[Log]\nOn=1\nLevel=x\n");
  const std::string missing = (temp_.path() / "missing.ini").string();
  const std::string underAFile = file + "/inner.ini";  // ENOTDIR
  // Each row runs through both readers. A path below a regular file and an empty path count as a
  // missing file, and an unknown section gives the same status as an unknown key.
  const struct {
    const char* path;
    const char* section;
    const char* key;
    XnStatus status;
  } cases[] = {
      {missing.c_str(), "Log", "On", StatusOsFileNotFound},
      {underAFile.c_str(), "Log", "On", StatusOsFileNotFound},
      {"", "Log", "On", StatusOsFileNotFound},
      {file.c_str(), "Log", "Mask", StatusOsIniKeyNotFound},
      {file.c_str(), "Other", "On", StatusOsIniKeyNotFound},
      {file.c_str(), "Log", "Level", StatusOsIniBadInteger},
  };
  for (const auto& c : cases) {
    uint32_t value = kUntouched;
    EXPECT_EQ(xnOSReadIntFromINI(c.path, c.section, c.key, &value), c.status) << c.path << c.key;
    EXPECT_EQ(value, kUntouched);
    // "Level=x" fails as an integer but would be read without trouble as a string.
    if (c.status == StatusOsIniBadInteger) continue;  // a text is a fine string
    char text[16] = "untouched";
    EXPECT_EQ(xnOSReadStringFromINI(c.path, c.section, c.key, text, sizeof(text)), c.status)
        << c.path << c.key;
    EXPECT_STREQ(text, "untouched");
  }
}

TEST_F(IniFileTest, RefusesBadIntegersWithoutAPartialValue) {
  const std::string file = temp_.WriteFile(
      "settings.ini",
      "[N]\nmax=4294967295\nover=4294967296\nsign=-5\nplus=+5\nfraction=2.5\ntrailing=12ms\n"
      "empty=\ncomment=5 ; five\n");
  uint32_t value = kUntouched;
  // 4294967295 is the largest value of 32 bits. "over" is one more and must be refused, not
  // wrapped to 0.
  ASSERT_EQ(xnOSReadIntFromINI(file.c_str(), "N", "max", &value), StatusOk);
  EXPECT_EQ(value, 4294967295u);
  // A sign is refused even when it is a plus, and so is anything after the digits. A comment
  // behind a value is part of the value, which makes "5 ; five" no integer.
  for (const char* key : {"over", "sign", "plus", "fraction", "trailing", "empty", "comment"}) {
    // Reset on each pass, since the successful read above has left its result in `value`.
    value = kUntouched;
    EXPECT_EQ(xnOSReadIntFromINI(file.c_str(), "N", key, &value), StatusOsIniBadInteger) << key;
    EXPECT_EQ(value, kUntouched) << key;
  }
}

TEST_F(IniFileTest, StringMustFitWithItsTerminator) {
  // 259 characters and the terminator fill the 260-byte buffer exactly; "Longer" has one character
  // more.
  const std::string fits(259, 'f');
  const std::string file =
      temp_.WriteFile("settings.ini", "[Log]\nFits=" + fits + "\nLonger=" + fits + "g\nEmpty=\n");
  char buffer[260];
  // A known byte in every place lets the test see any write, also behind a terminator.
  std::memset(buffer, '#', sizeof(buffer));
  ASSERT_EQ(xnOSReadStringFromINI(file.c_str(), "Log", "Fits", buffer, sizeof(buffer)), StatusOk);
  EXPECT_EQ(std::string(buffer), fits);

  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(xnOSReadStringFromINI(file.c_str(), "Log", "Longer", buffer, sizeof(buffer)),
            StatusBufferTooSmall);
  // The size is passed because the untouched buffer holds no terminator; a plain conversion would
  // read past its end.
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '#'))
      << "a value that does not fit leaves the buffer untouched";

  // Even an empty value needs one byte for its terminator, so capacity 0 is too small and 1 is
  // enough.
  EXPECT_EQ(xnOSReadStringFromINI(file.c_str(), "Log", "Empty", buffer, 0), StatusBufferTooSmall);
  ASSERT_EQ(xnOSReadStringFromINI(file.c_str(), "Log", "Empty", buffer, 1), StatusOk);
  EXPECT_STREQ(buffer, "");
}

TEST_F(IniFileTest, RefusesNullArguments) {
  // The key exists, so every refusal below comes from the null argument and not from a failed
  // lookup.
  const std::string file = temp_.WriteFile("settings.ini", "[Log]\nOn=1\n");
  const char* f = file.c_str();
  uint32_t value = kUntouched;
  char text[8];
  EXPECT_EQ(xnOSReadIntFromINI(nullptr, "Log", "On", &value), StatusNullArgument);
  EXPECT_EQ(xnOSReadIntFromINI(f, nullptr, "On", &value), StatusNullArgument);
  EXPECT_EQ(xnOSReadIntFromINI(f, "Log", nullptr, &value), StatusNullArgument);
  EXPECT_EQ(xnOSReadIntFromINI(f, "Log", "On", nullptr), StatusNullArgument);
  EXPECT_EQ(value, kUntouched);
  EXPECT_EQ(xnOSReadStringFromINI(nullptr, "Log", "On", text, sizeof(text)), StatusNullArgument);
  EXPECT_EQ(xnOSReadStringFromINI(f, nullptr, "On", text, sizeof(text)), StatusNullArgument);
  EXPECT_EQ(xnOSReadStringFromINI(f, "Log", nullptr, text, sizeof(text)), StatusNullArgument);
  EXPECT_EQ(xnOSReadStringFromINI(f, "Log", "On", nullptr, sizeof(text)), StatusNullArgument);
}

TEST_F(IniFileTest, RefusesWhatIsNotARegularFile) {
  const std::string folder = temp_.path().string();
  const std::string fifo = (temp_.path() / "fifo.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both paths exist, which is why the status is StatusOsFileReadFailed and not
  // StatusOsFileNotFound.
  for (const std::string& path : {folder, fifo}) {
    uint32_t value = kUntouched;
    // A FIFO without a writer would block a plain open: this must return.
    EXPECT_EQ(xnOSReadIntFromINI(path.c_str(), "Log", "On", &value), StatusOsFileReadFailed)
        << path;
    EXPECT_EQ(value, kUntouched);
  }
}

TEST_F(IniFileTest, ReadsUpToTheSizeCapAndRefusesLargerFiles) {
  // Mostly NUL bytes: that first "line" is unusable, the settings after it count.
  const std::string tail = "\n[Log]\nOn=7\n";
  // The tail's leading newline ends the line of NUL bytes, so "[Log]" stands on a line of its own.
  const std::string atCap = WriteSparseFile("at-cap.ini", telvaro::kMaxIniFileSize, tail);
  // One byte above the cap is refused as a whole: the setting is there at the end, but no value is
  // returned from it.
  const std::string overCap = WriteSparseFile("over-cap.ini", telvaro::kMaxIniFileSize + 1, tail);
  uint32_t value = kUntouched;
  ASSERT_EQ(xnOSReadIntFromINI(atCap.c_str(), "Log", "On", &value), StatusOk);
  EXPECT_EQ(value, 7u);
  value = kUntouched;
  EXPECT_EQ(xnOSReadIntFromINI(overCap.c_str(), "Log", "On", &value), StatusOsFileReadFailed);
  EXPECT_EQ(value, kUntouched);
}

TEST_F(IniFileTest, GarbageBeforeTheSettingsDoesNotHideThem) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(42);
  std::string garbage(256 * 1024, '\0');
  // The cast keeps the low 8 bits, so every byte value can occur, among them newlines, '[', '='
  // and NUL.
  for (char& c : garbage) c = static_cast<char>(random());
  // The newline before "[Counters]" ends the last garbage line, so the header starts a line. The
  // same garbage follows the setting and must not disturb it either.
  const std::string file =
      temp_.WriteFile("settings.ini", garbage + "\n[Counters]\nConsequtiveErrors=5\n" + garbage);
  uint32_t value = kUntouched;
  ASSERT_EQ(xnOSReadIntFromINI(file.c_str(), "Counters", "ConsequtiveErrors", &value), StatusOk);
  EXPECT_EQ(value, 5u);
}

// Every usable key line, in file order, with the section it stands in as the
// lookups see it: repeated keys, lines outside or under a broken header, and
// what a lookup skips (comments, lines without "=", NUL bytes) not at all.
TEST_F(IniFileTest, ListsEveryKeyLineInFileOrder) {
  // The byte order mark is a literal of its own because "\xBF" followed by "ea" would be read as
  // one longer hex escape. The `s` suffix keeps the text behind the NUL byte, where a plain C
  // string would end.
  const std::string file =
      temp_.WriteFile("settings.ini",
                      "\xEF\xBB\xBF"
                      "early=0\n[Log]\n; On=9\nOn = 1 ; one\nno equals\non=2\n[bad\nx=y\n"
                      "[Timeouts]\r\nNul=\0\r\nNoClientsExit=\r\n"s);
  std::vector<std::string> entries;
  // The callback captures nothing and gets the vector through the cookie. It copies the three
  // strings at once, so they need not stay valid after it returns.
  ASSERT_EQ(xnOSForEachINIEntry(
                file.c_str(),
                [](const char* section, const char* key, const char* value, void* cookie) {
                  static_cast<std::vector<std::string>*>(cookie)->push_back(
                      std::string(section) + "|" + key + "|" + value);
                },
                &entries),
            StatusOk);
  // "early" stands before any header and "x" under the broken "[bad", so both get an empty
  // section. "On" and "on" are listed separately with their own spelling, and an empty value is
  // kept, while the line with the NUL byte is left out.
  EXPECT_EQ(entries, (std::vector<std::string>{"|early|0", "Log|On|1 ; one", "Log|on|2", "|x|y",
                                               "Timeouts|NoClientsExit|"}));
  const std::string missing = (temp_.path() / "missing.ini").string();
  // For a missing file the callback must not be called at all; FAIL() would report it.
  EXPECT_EQ(
      xnOSForEachINIEntry(
          missing.c_str(), [](const char*, const char*, const char*, void*) { FAIL(); }, nullptr),
      StatusOsFileNotFound);
}

}  // namespace
