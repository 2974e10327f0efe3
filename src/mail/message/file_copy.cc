#include "mail/message/file_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace dz::mail {

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool copyThroughBuffer(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!writeAll(to, buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

}  // namespace

bool copyFileBytes(int from, int to) {
  for (;;) {
    // Both offsets move with what was copied, so the buffer goes on from there when the kernel
    // cannot copy between these two files.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;  // the end of `from`
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) return copyThroughBuffer(from, to);
    return false;
  }
}

}  // namespace dz::mail
