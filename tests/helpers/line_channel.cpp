// send(2) with MSG_NOSIGNAL, continued after short writes, interruptions and
// a full socket buffer.
#include "tests/helpers/line_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace corvessa::test {

bool SendLine(int fd, std::string_view line) {
  if (fd < 0) return false;
  std::string text(line);
  text += '\n';
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t count = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) {
      pollfd writable = {fd, POLLOUT, 0};
      ::poll(&writable, 1, 1000);
      continue;
    }
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace corvessa::test
