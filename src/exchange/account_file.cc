/*
 * Reads and writes the mail account settings file as lines ended by CR LF, and checks typed port
 * numbers. `load` reads the file through `readSmallFile`, which bounds its size, splits it into
 * lines and copies them into the settings. `save` and `reset` build a list of lines and hand it to
 * `writeLines`, which joins the lines and replaces the file through `replaceFileWhole`. That
 * function writes a temporary file and renames it over the old one. `reset` writes its defaults
 * first and then reads them back through `load`.
 */
#include "exchange/account_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "data/codepage.h"
#include "data/text_list.h"
#include "exchange/errors.h"
#include "mail/net/reply.h"

namespace dz::mail {

namespace {

// An index past the end gives empty text, so a short file clears the missing fields instead of
// failing: with a three-line file, `smtpPort` becomes "".
std::string lineOrEmpty(const std::vector<std::string>& lines, std::size_t index) {
  return index < lines.size() ? lines[index] : std::string();
}

std::string reasonOf(int error) { return std::strerror(error); }

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool writeAll(int fd, std::string_view bytes) {
  // `write` may accept fewer bytes than asked. The loop drops the written prefix and tries again,
  // and an interrupted call is retried without losing bytes.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void AccountFile::load(AccountSettings& settings) const {
  std::error_code ec;
  // With an error code passed, `exists` returns false on failure, so a file that cannot even be
  // checked is treated as absent and leaves `settings` untouched.
  if (!std::filesystem::exists(path_, ec)) return;
  const SmallFile file = readSmallFile(path_, kMaxFileBytes);
  if (!file.opened) throw FileOpenError(path_.string(), reasonOf(file.error));
  if (!file.text) throw FileReadError("The mail account file " + path_.string() + " cannot be read: " + reasonOf(file.error));
  const std::vector<std::string> lines = data::text_list::split(*file.text);
  settings.pop3Host = lineOrEmpty(lines, 0);
  settings.smtpHost = lineOrEmpty(lines, 1);
  settings.pop3Port = lineOrEmpty(lines, 2);
  settings.smtpPort = lineOrEmpty(lines, 3);
  if (lineOrEmpty(lines, 4) == kDeleteWord) settings.deleteAfterReception = true;
}

void AccountFile::save(const AccountSettings& settings) const {
  writeLines({settings.pop3Host, settings.smtpHost, settings.pop3Port, settings.smtpPort,
              settings.deleteAfterReception ? kDeleteWord : ""});
}

void AccountFile::reset(AccountSettings& settings) const {
  writeLines({"", "", "110", "25", "", ""});
  load(settings);
  settings.deleteAfterReception = false;
}

void AccountFile::writeLines(const std::vector<std::string>& lines) const {
  std::string text;
  for (const auto& line : lines) {
    // Every line gets CR LF, including the last, so five lines produce ten line-end bytes.
    text += line;
    text += "\r\n";
  }
  replaceFileWhole(path_, text);
}

SmallFile readSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
  SmallFile file;
  // Non-blocking, so that a FIFO in the file's place cannot hold the program at the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  // Set before reading, so a failed read can be told apart from a failed open. `load` throws a
  // different error for each.
  file.opened = true;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.error = errno;
      break;
    }
    // Only a clean end of file fills `text`, so a read error or an oversize file leaves it empty.
    if (n == 0) {
      file.text = std::move(text);
      break;
    }
    // The limit is checked before appending, so exactly `maxBytes` bytes are accepted. With the 1
    // MiB limit, a 1048577-byte file ends with EFBIG.
    if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
      file.error = EFBIG;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return file;
}

void replaceFileWhole(const std::filesystem::path& path, std::string_view text) {
  // A temporary file beside the file, renamed over it once complete: a crash leaves the old file
  // or the new one. Its name ends in ".tmp", which a receive run clears away.
  const std::string shown = path.string();
  std::string temp = (path.parent_path() / (path.stem().string() + ".XXXXXX.tmp")).string();
  // The 4 tells `mkstemps` to keep the ".tmp" suffix after the XXXXXX it replaces.
  const int fd = ::mkstemps(temp.data(), 4);
  if (fd < 0) throw FileCreateError(shown, reasonOf(errno));
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  // Saved before `close`, which may overwrite errno.
  const int writeError = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    // If the data was written, the failure came from `rename`, and errno still holds its reason.
    const int error = written ? errno : writeError;
    ::unlink(temp.c_str());
    throw FileCreateError(shown, reasonOf(error));
  }
  // Flushing the directory makes the rename itself durable. A failure here is ignored because the
  // file has already been replaced.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool isValidPort(std::string_view port) {
  const std::optional<int> number = parseInteger(port);
  // An empty optional means the text is not a number.
  return number && *number >= 1 && *number <= 65535;
}

void checkPort(std::string_view protocol, std::string_view port) {
  if (isValidPort(port)) return;
  throw InvalidPort("The " + std::string(protocol) + " port '" + data::forMessage(port) +
                    "' is not a port number: type a whole number from 1 to 65535.");
}

void checkPorts(const AccountSettings& settings) {
  checkPort("POP3", settings.pop3Port);
  checkPort("SMTP", settings.smtpPort);
}

}  // namespace dz::mail
