#pragma once

#include <stdexcept>
#include <string>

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

}  // namespace dz::mail
