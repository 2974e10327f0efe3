/*
 * Makes the lower-cased copy of a server that TLS offer stores keep and compare.
 */
#include "mail/net/tls_offers.h"

namespace dz::mail {

TlsServer TlsServer::normalized() const {
  TlsServer copy = *this;
  for (std::string* text : {&copy.host, &copy.account}) {
    for (char& c : *text) {
      // Only ASCII A to Z are lowered; other bytes stay as they are, so "POP.Host" becomes
      // "pop.host".
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return copy;
}

}  // namespace dz::mail
