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
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  const std::string& name() const override { return name_; }
  std::uint64_t size() const override { return size_; }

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

std::unique_ptr<ByteSource> openFileSource(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ParadoxError(name + ": cannot open (" + std::strerror(errno) + ")");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw ParadoxError(name + ": cannot open (" + std::strerror(err) + ")");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ParadoxError(name + ": cannot open (not a regular file)");
  }
  return std::make_unique<FileSource>(std::move(name), fd, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<ByteSource> memorySource(std::string name, std::string bytes) {
  return std::make_unique<MemorySource>(std::move(name), std::move(bytes));
}

}  // namespace dz::import
