/*
 * Builds PKCE values: random tokens from OpenSSL's RAND_bytes and S256 challenges from SHA-256,
 * both encoded with base64Url. newPkce draws the verifier first and derives the challenge from it,
 * so the two always belong together.
 */
#include "signin/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace dz::signin {

std::string base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Reserves four characters per three bytes, rounded up: 32 bytes give (128 + 2) / 3 = 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each full group of three bytes forms 24 bits, which are read out as four 6-bit characters.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // Leftover bytes give two characters for one byte and three for two, with no '=' padding; 32
  // bytes make 10 full groups plus 2, which is 43 characters.
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    if (rest == 2) out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

std::string randomToken(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // RAND_bytes returns 1 only on success; any other result throws before a token is used.
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("The sign-in could not start: the system's random source failed.");
  }
  return base64Url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string s256Challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64Url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Pkce newPkce() {
  Pkce pair;
  // 32 bytes give a 43-character verifier, the shortest that RFC 7636 allows.
  pair.verifier = randomToken(32);
  pair.challenge = s256Challenge(pair.verifier);
  return pair;
}

}  // namespace dz::signin
