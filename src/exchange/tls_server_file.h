#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "mail/net/tls_offers.h"

namespace dz::mail {

/// The servers that offered STARTTLS (STLS for POP3) to an account, kept in the file
/// `tls-servers.txt` of the data directory beside the account settings, so that the offer is
/// remembered from run to run.
///
/// Plain text, one server per line, lines ended by LF; four fields separated by one blank:
///
/// | field | content                                                    |
/// |-------|------------------------------------------------------------|
/// | 1     | the protocol: "pop3" or "smtp"                              |
/// | 2     | the host as typed, in lower case                           |
/// | 3     | the port, a whole number                                   |
/// | 4     | the login name, in lower case                              |
///
/// In the host and the login name, every byte below "!" and the bytes "%" and DEL are written as
/// "%" and two upper-case hexadecimal digits, so a field never holds a blank or a line end. Lines
/// that do not have this form are ignored and kept as they are.
///
/// A missing or unreadable file remembers nothing. `rememberOffer` reads the file anew, adds the
/// line and replaces the file whole (a temporary file, flushed to disk, renamed over it), so a
/// crash leaves the old list or the new one. Not thread-safe; two programs writing at the same
/// moment may lose one line (the next connection notes it again).
class TlsServerFile final : public TlsOffers {
 public:
  static constexpr const char* kFileName = "tls-servers.txt";
  /// Most bytes read; a longer file is taken as unreadable.
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  explicit TlsServerFile(std::filesystem::path path) : path_(std::move(path)) {}
  /// The file in `dataDir`.
  static TlsServerFile inDataDirectory(const std::filesystem::path& dataDir) { return TlsServerFile(dataDir / kFileName); }

  const std::filesystem::path& path() const { return path_; }

  bool offeredBefore(const TlsServer& server) override;
  /// Throws FileCreateError ("Datei "<path>" kann nicht erstellt werden. <reason>") when the file
  /// cannot be written, and FileReadError ("The list of servers that offered encryption <path>
  /// cannot be read: <reason>") when it exists but cannot be read (writing it anew would forget
  /// the servers in it); the file is then unchanged.
  void rememberOffer(const TlsServer& server) override;

  /// The line of `server` (without its LF).
  static std::string lineOf(const TlsServer& server);
  /// The servers of the file's text; lines of another form are left out.
  static std::set<TlsServer> parse(std::string_view text);

 private:
  std::filesystem::path path_;
};

}  // namespace dz::mail
