#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace dz::mail {

/// A file of the mail exchange (the settings file) exists but cannot be read:
/// "Datei <path> kann nicht geöffnet werden. <reason>".
class FileOpenError : public std::runtime_error {
 public:
  FileOpenError(const std::string& path, const std::string& reason)
      : std::runtime_error("Datei " + path + " kann nicht geöffnet werden. " + reason) {}
};

/// A file of the mail exchange was opened but reading it failed. `what()` names the file and the
/// system's reason, e.g. "The mail account file <path> cannot be read: Is a directory".
class FileReadError : public std::runtime_error {
 public:
  explicit FileReadError(const std::string& message) : std::runtime_error(message) {}
};

/// A file of the mail exchange cannot be created or written:
/// "Datei "<path>" kann nicht erstellt werden. <reason>".
class FileCreateError : public std::runtime_error {
 public:
  FileCreateError(const std::string& path, const std::string& reason)
      : std::runtime_error("Datei \"" + path + "\" kann nicht erstellt werden. " + reason) {}
};

/// The user cancelled a receive or send run. `what()` says what the run did before.
class RunCancelled : public std::runtime_error {
 public:
  explicit RunCancelled(const std::string& message) : std::runtime_error(message) {}
};

/// `message` (UTF-8, as error messages are) with the server it concerns on a line of its own:
/// message, CR LF, "(POP3 server mail.example.org:995)". `host` and `port` are UTF-8 as well.
inline std::string withServer(std::string_view message, std::string_view protocol, std::string_view host,
                              std::string_view port) {
  return std::string(message) + "\r\n(" + std::string(protocol) + " server " + std::string(host) + ":" +
         std::string(port) + ")";
}

}  // namespace dz::mail
