// Bounded whole-file reads.
#include "platform/os/file_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os/unique_fd.h"

namespace telvaro {

namespace {

constexpr size_t kReadStep = 64 * 1024;

XnStatus OpenFailureStatus(int error) {
  return (error == ENOENT || error == ENOTDIR) ? StatusOsFileNotFound : StatusOsFileReadFailed;
}

}  // namespace

XnStatus ReadFileContents(const char* path, size_t maxSize, std::string* contents) {
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open;
  // it is refused below as not regular.
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return OpenFailureStatus(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return StatusOsFileReadFailed;
  const auto reportedSize = static_cast<size_t>(std::max<off_t>(info.st_size, 0));
  if (reportedSize > maxSize) return StatusOsFileReadFailed;

  // The reported size is a hint only: the file may grow or shrink while it is
  // read, so the loop reads until end of file and stops one byte past the cap.
  contents->clear();
  contents->resize(reportedSize + 1);
  size_t used = 0;
  for (;;) {
    if (used == contents->size()) {
      if (used > maxSize) return StatusOsFileReadFailed;
      contents->resize(std::min(maxSize + 1, used + kReadStep));
    }
    const ssize_t got = ::read(fd.get(), contents->data() + used, contents->size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return StatusOsFileReadFailed;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  contents->resize(used);
  return StatusOk;
}

}  // namespace telvaro
