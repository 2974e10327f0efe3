/*
 * Wraps OpenSSL's one-shot digest and base64 encoding. It gives lower-case hex SHA-256 of a buffer
 * or of a whole file read into memory, and unwrapped base64 of a buffer.
 */
#include "privacy/digest.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dz::privacy {

std::string sha256Of(std::string_view bytes) {
  // EVP_MAX_MD_SIZE fits any digest; for SHA-256, `length` comes back as 32.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot compute a SHA-256 digest");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    // The high nibble comes first, so byte 0xAB becomes "ab".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 0xF];
  }
  return out;
}

std::string sha256OfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + " cannot be read");
  // The whole file is read into memory before hashing.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error during reading is caught here, not only a failed open.
  if (in.bad()) throw std::runtime_error(file.string() + " cannot be read");
  return sha256Of(bytes);
}

std::string base64Of(std::string_view bytes) {
  // Four characters per started three bytes, plus one for the terminating NUL that EVP_EncodeBlock
  // writes: 5 bytes need 8 + 1.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // Cuts the string to the returned count, dropping the NUL.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace dz::privacy
