/*
 * Implements ByteSource over an open file descriptor and over an in-memory string, plus the checks
 * openFileSource makes before handing out a file. openFileSource stats the path, opens it without
 * blocking, re-checks the type on the descriptor and fixes the size from that fstat. The resulting
 * FileSource owns the descriptor and reads only with pread/preadv, so no read depends on or moves
 * a file position.
 */
#include "import/paradox_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "import/paradox_error.h"

namespace dz::import {
namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(std::string name, int fd, std::uint64_t size) : name_(std::move(name)), fd_(fd), size_(size) {}
  // The source owns fd_ and closes it here; copying is deleted so it is closed once.
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  const std::string& name() const override { return name_; }
  std::uint64_t size() const override { return size_; }

  // pread may return fewer bytes than asked, so the loop continues from where it stopped and
  // retries on EINTR. A return of 0 (end of file before out is full) means the file shrank since
  // it was opened.
  void readAt(std::uint64_t offset, std::span<char> out) const override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t got =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw ParadoxError(name_ + ": read error (" + std::strerror(errno) + ")");
      }
      if (got == 0) throw ParadoxError(name_ + ": the file ends before its expected size");
      done += static_cast<std::size_t>(got);
    }
  }

  void readAt(std::uint64_t offset, std::span<char> head, std::span<char> body) const override {
    iovec parts[2] = {{head.data(), head.size()}, {body.data(), body.size()}};
    // One vectored read fills head, then body. On an error or a short count the fallback rereads
    // both parts from `offset` with the looping readAt.
    const ssize_t got = ::preadv(fd_, parts, 2, static_cast<off_t>(offset));
    if (got >= 0 && static_cast<std::size_t>(got) == head.size() + body.size()) return;
    // A short or interrupted read: finish with plain reads.
    ByteSource::readAt(offset, head, body);
  }

 private:
  std::string name_;
  int fd_;
  std::uint64_t size_;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string name, std::string bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {}
  using ByteSource::readAt;
  const std::string& name() const override { return name_; }
  std::uint64_t size() const override { return bytes_.size(); }
  // Defining this overload hides the base's two-part readAt, which the using declaration above
  // keeps callable. The bound compares against size - offset only after offset <= size is known,
  // so it cannot overflow.
  void readAt(std::uint64_t offset, std::span<char> out) const override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
      throw ParadoxError(name_ + ": read past the end of the file");
    }
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
  }

 private:
  std::string name_;
  std::string bytes_;
};

}  // namespace

std::string fileTypeProblem(unsigned mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "is a directory";
  return "not a regular file";
}

std::unique_ptr<ByteSource> openFileSource(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  const auto fail = [&name](const std::string& why) { throw ParadoxError(name + ": " + why); };
  // The type is checked before opening, so that a FIFO or a device is never opened (that could
  // block or act on the device), and again on the open file, in case the name changed meanwhile.
  struct stat st {};
  // stat follows a symbolic link, so the target's type is what is checked.
  if (::stat(path.c_str(), &st) != 0) fail(std::string("cannot open (") + std::strerror(errno) + ")");
  if (auto problem = fileTypeProblem(st.st_mode); !problem.empty()) fail(problem);
  // O_NONBLOCK keeps open from waiting should a FIFO take the name's place after the stat;
  // O_NOCTTY keeps a terminal from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) fail(std::string("cannot open (") + std::strerror(errno) + ")");
  if (::fstat(fd, &st) != 0) {
    // errno is saved first, since close may change it.
    const int err = errno;
    ::close(fd);
    fail(std::string("cannot open (") + std::strerror(err) + ")");
  }
  if (auto problem = fileTypeProblem(st.st_mode); !problem.empty()) {
    ::close(fd);
    fail(problem);
  }
  // The size recorded is that of the opened descriptor's file, not of the earlier stat.
  return std::make_unique<FileSource>(std::move(name), fd, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<ByteSource> memorySource(std::string name, std::string bytes) {
  return std::make_unique<MemorySource>(std::move(name), std::move(bytes));
}

}  // namespace dz::import
