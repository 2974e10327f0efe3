#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dz::mail {

/// The account settings the mail window edits: the servers, their ports as typed, and whether
/// fetched application mails are deleted on the server. User name and password are not part of
/// them; they live only in the window for the run.
struct AccountSettings {
  std::string pop3Host;             ///< `Edit3`
  std::string smtpHost;             ///< `Edit4`
  std::string pop3Port = "110";     ///< `Edit5`, as typed
  std::string smtpPort = "25";      ///< `Edit6`, as typed
  bool deleteAfterReception = false;  ///< `CheckBox1`

  friend bool operator==(const AccountSettings&, const AccountSettings&) = default;
};

/// The settings file `mailaccount.txt` in the data directory: plain single-byte text, one value
/// per line, each line ended by CR LF, no header, quoting or comments.
///
/// | line | content                                   |
/// |------|-------------------------------------------|
/// | 1    | POP3 server, as typed                     |
/// | 2    | SMTP server, as typed                     |
/// | 3    | POP3 port, as typed                       |
/// | 4    | SMTP port, as typed                       |
/// | 5    | "loeschen" when mails are deleted, else empty |
/// | 6    | written empty by `reset` only; never read |
///
/// Values are written and read verbatim (no trimming, no validation). Not thread-safe.
class AccountFile {
 public:
  static constexpr const char* kFileName = "mailaccount.txt";
  static constexpr const char* kDeleteWord = "loeschen";
  /// Most bytes `load` reads; the file's five short lines never come near it.
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  explicit AccountFile(std::filesystem::path path) : path_(std::move(path)) {}
  /// The file in `dataDir`.
  static AccountFile inDataDirectory(const std::filesystem::path& dataDir) { return AccountFile(dataDir / kFileName); }

  const std::filesystem::path& path() const { return path_; }

  /// Loads the file into `settings`: nothing when the file does not exist; otherwise the servers
  /// and ports become lines 1 to 4 (a line the file lacks reads as empty text), and the box is
  /// ticked when line 5 is exactly "loeschen" (never unticked here). Lines split at CR LF, lone CR
  /// or lone LF. Throws FileOpenError ("Datei %s kann nicht geöffnet werden. %s") when the file
  /// exists but cannot be opened, and FileReadError ("The mail account file <path> cannot be read:
  /// <reason>") when reading it fails (a directory in its place, an I/O error, more than
  /// `kMaxFileBytes`); `settings` is then unchanged.
  void load(AccountSettings& settings) const;

  /// Writes the five lines of `settings`, replacing the file whole (through a temporary file and
  /// a rename, so a crash leaves the old or the new file). Throws FileCreateError ("Datei "%s" kann
  /// nicht erstellt werden. %s") when the file cannot be written; the old file is then unchanged.
  void save(const AccountSettings& settings) const;

  /// Writes the six lines empty, empty, "110", "25", empty, empty, reads them back into `settings`
  /// and unticks the box. Fails as `save` and `load` do.
  void reset(AccountSettings& settings) const;

 private:
  void writeLines(const std::vector<std::string>& lines) const;

  std::filesystem::path path_;
};

/// A port typed into the account settings that is no port number, e.g. "The SMTP port '99999' is
/// not a port number: type a whole number from 1 to 65535."
class InvalidPort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// True when `port` as typed is a port number: a whole decimal number from 1 to 65535.
bool isValidPort(std::string_view port);

/// Throws InvalidPort when `port`, typed as the port of `protocol` ("POP3", "SMTP"), is no port
/// number.
void checkPort(std::string_view protocol, std::string_view port);

/// Checks the two ports of `settings` where they are typed, before they are saved: throws
/// InvalidPort naming the first that is no port number (POP3, then SMTP).
void checkPorts(const AccountSettings& settings);
/// What `readSmallFile` found.
struct SmallFile {
  bool opened = false;              ///< the open succeeded
  std::optional<std::string> text;  ///< the whole content; empty when opening or reading failed
  int error = 0;                    ///< errno of the failure (EFBIG: more than the limit); 0 on success
};

/// Reads the whole of a small file of the data directory: at most `maxBytes` bytes, without
/// blocking at the open (a FIFO in its place reads as empty). Never throws.
SmallFile readSmallFile(const std::filesystem::path& path, std::size_t maxBytes);

/// Replaces the file at `path` with `text` whole: a temporary file "<stem>.XXXXXX.tmp" beside it,
/// written, flushed to disk and renamed over it, then the directory flushed, so a crash leaves the
/// old file or the new one. Throws FileCreateError ("Datei "<path>" kann nicht erstellt werden.
/// <reason>") when that fails; the old file is then unchanged and no temporary file is left.
void replaceFileWhole(const std::filesystem::path& path, std::string_view text);

}  // namespace dz::mail
