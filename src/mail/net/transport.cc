/*
 * The default startTls: a transport without encryption always throws TlsError and leaves the
 * socket as it is.
 */
#include "mail/net/transport.h"

namespace dz::mail {

void Transport::startTls(const std::string& host, int) {
  throw TlsError(host, "diese Verbindung kann nicht verschlüsselt werden");
}

}  // namespace dz::mail
