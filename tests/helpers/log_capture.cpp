// Log capture through TELVARO_LOG_DIR and the framework's log operations.
#include "tests/helpers/log_capture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <gtest/gtest.h>

#include "framework/telvaro.h"

namespace corvessa::test {

LogCapture::LogCapture() {
  // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
  // X's.
  char pattern[] = "/tmp/corvessa-log-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  directory_ = pattern;
  ::setenv("TELVARO_LOG_DIR", directory_.c_str(), 1);
  EXPECT_EQ(xnLogInitSystem(), StatusOk);
  EXPECT_EQ(xnLogSetFileOutput(1), StatusOk);
}

LogCapture::~LogCapture() {
  // Closed first, so that the log is no longer in use when its directory goes. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  xnLogClose();
  std::error_code error;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, error);
}

std::string LogCapture::Text() const {
  std::string text;
  std::error_code error;
  // Joins the contents of the files in directory order, which is unspecified. A directory that
  // cannot be opened gives an empty text.
  for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
    std::ifstream file(entry.path());
    text.append(std::istreambuf_iterator<char>(file), {});
  }
  return text;
}

}  // namespace corvessa::test
