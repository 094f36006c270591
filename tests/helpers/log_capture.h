// The framework log switched on, writing to a file in a temporary directory
// of its own, for tests that check log records.
#pragma once

#include <string>

namespace corvessa::test {

// Sets TELVARO_LOG_DIR to a new directory and switches the log on with file
// output; on destruction closes the log and removes the directory.
class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  // Everything written to the log so far.
  std::string Text() const;

 private:
  std::string directory_;
};

}  // namespace corvessa::test
