/*
 * Handles file work in a data directory: listing entry names, storing a file under a name without
 * replacing what is there, flushing stored files, and deleting files by name ending.
 * storeExclusively writes the bytes to a temporary file made by mkstemps and publishes it with a
 * hard link. Where links are refused, it instead makes an exclusive create and copies the bytes a
 * second time. Once the temporary exists, each path that returns or throws unlinks it.
 * syncStoredFiles flushes after a batch of stores, and deleteFilesWithExtension removes matching
 * entries after scanning the whole directory.
 */
#include "exchange/stored_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "mail/message/file_copy.h"
#include "mail/message/message.h"

namespace dz::mail {

namespace {

// Closes a file descriptor at the end of a scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // A negative value, as open and mkstemps return on failure, is held without closing, so a failed
  // call can be wrapped before valid() is checked.
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that only one owner ever closes the descriptor.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

// Only the 26 ASCII letters change and other bytes pass through, so "Müller.DB" becomes
// "müller.db".
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::vector<std::string> entryNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  // Iteration stops quietly at the first error, including a directory that cannot be opened, so a
  // failure yields the names read so far, possibly none.
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

StoreResult storeExclusively(const std::string& source, const std::filesystem::path& directory,
                             const std::string& name) {
  const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) throw AttachmentStoreError();
  // mkstemps replaces the six Xs, and the 4 passed next keeps the four-character ".tmp" suffix out
  // of the replacement. The temporary sits in the target directory, so link() stays on one file
  // system.
  std::string temp = (directory / "VelXXXXXX.tmp").string();
  const FileDescriptor out(::mkstemps(temp.data(), 4));
  if (!out.valid()) throw AttachmentStoreError();
  if (!copyFileBytes(in.get(), out.get())) {
    ::unlink(temp.c_str());
    throw AttachmentStoreError();
  }
  ::fchmod(out.get(), 0644);
  const std::string target = (directory / name).string();
  // link fails with EEXIST rather than replacing an existing name, which gives the exclusive
  // publish; dropping the temporary name then leaves the data under target alone.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return StoreResult::Stored;
  }
  const int linkError = errno;
  if (linkError == EEXIST) {
    ::unlink(temp.c_str());
    return StoreResult::NameTaken;
  }
  // Only these three errors are read as a file system without hard links; any other link failure
  // is thrown as a store error.
  if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS) {
    ::unlink(temp.c_str());
    throw AttachmentStoreError();
  }
  // No hard links here: create the name exclusively and copy the flushed bytes once more.
  const FileDescriptor copy(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!copy.valid()) {
    const int createError = errno;
    ::unlink(temp.c_str());
    if (createError == EEXIST) return StoreResult::NameTaken;
    throw AttachmentStoreError();
  }
  const FileDescriptor again(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  // The temporary is reopened for reading because out was opened write-only; a failed open counts
  // as a failed copy.
  const bool copied = again.valid() && copyFileBytes(again.get(), copy.get());
  ::unlink(temp.c_str());
  if (!copied) {
    ::unlink(target.c_str());
    throw AttachmentStoreError();
  }
  return StoreResult::Stored;
}

void syncStoredFiles(const std::filesystem::path& directory) {
  // A directory that cannot be opened is skipped without report; otherwise syncfs flushes the file
  // system holding it and fsync on the directory persists its entries.
  const FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return;
  // One flush of the whole file system costs far less than one per stored file.
  ::syncfs(dir.get());
  ::fsync(dir.get());
}

void deleteFilesWithExtension(const std::filesystem::path& directory, std::string_view extension) {
  std::error_code ec;
  std::vector<std::filesystem::path> doomed;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    // Only the name is lowered, so extension must be given in lower case: ".tmp" matches "A.TMP",
    // but ".TMP" matches nothing.
    const std::string name = lowerCase(it->path().filename().string());
    if (name.size() < extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
      continue;
    }
    std::error_code typeError;
    // symlink_status looks at the entry itself, so a link named "x.tmp" is removed even if it
    // points at a directory, while a real directory is kept.
    const auto status = it->symlink_status(typeError);
    if (typeError || std::filesystem::is_directory(status)) continue;
    doomed.push_back(it->path());
  }
  // Deleting after the scan keeps the iterator from seeing entries vanish under it; unlink errors
  // are ignored.
  for (const auto& path : doomed) ::unlink(path.c_str());
}

}  // namespace dz::mail
