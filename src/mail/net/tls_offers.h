#pragma once

#include <set>
#include <string>
#include <tuple>

namespace dz::mail {

/// A server as one account meets it: the protocol ("pop3", "smtp"), the login name, the host as
/// typed and the port. Hosts and login names compare without regard to ASCII letter case (a login
/// typed another way is the same mailbox on the servers this program meets).
struct TlsServer {
  std::string protocol;
  std::string account;
  std::string host;
  int port = 0;

  /// The same server with host and login name in lower case, the form stores keep.
  TlsServer normalized() const;

  friend bool operator<(const TlsServer& a, const TlsServer& b) {
    return std::tie(a.protocol, a.account, a.host, a.port) < std::tie(b.protocol, b.account, b.host, b.port);
  }
  friend bool operator==(const TlsServer&, const TlsServer&) = default;
};

/// Which servers have offered an upgrade to TLS (STARTTLS, STLS) to which account. A client whose
/// server offered it once never sends that account's password to it in the clear again: when the
/// offer is missing later, the server (or someone between) is taken to have withdrawn it.
///
/// Implementations: `MemoryTlsOffers` below, and a file in the data directory beside the account
/// settings (exchange/tls_server_file.h). Not thread-safe.
class TlsOffers {
 public:
  virtual ~TlsOffers() = default;

  /// Whether `server` offered TLS before. A store that cannot be read answers false.
  virtual bool offeredBefore(const TlsServer& server) = 0;

  /// Notes that `server` offers TLS; nothing when it is noted already. Throws when the note cannot
  /// be kept (the store's own error), before anything secret was sent.
  virtual void rememberOffer(const TlsServer& server) = 0;
};

/// A `TlsOffers` in memory, for tests and for callers that keep nothing between runs.
class MemoryTlsOffers final : public TlsOffers {
 public:
  bool offeredBefore(const TlsServer& server) override { return servers_.contains(server.normalized()); }
  void rememberOffer(const TlsServer& server) override { servers_.insert(server.normalized()); }
  const std::set<TlsServer>& servers() const { return servers_; }

 private:
  std::set<TlsServer> servers_;
};

}  // namespace dz::mail
