/*
 * Computes the size and SHA-256 of files, and records in a side table of the candidate table which
 * CV table pairs were imported. digestOfFile streams a file through OpenSSL and gives its digest
 * as lower-case hex. PairContent::key joins a pair's digests into one text. ImportedContent::load
 * builds a set of such keys from side-table entries that are marked erased or whose candidate row
 * still exists. record adds one entry to both the table and the set.
 */
#include "import/content_record.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace dz::import {

namespace {

constexpr std::string_view kSideTable = "imported_content";

// Two lower-case digits per byte, high nibble first: the byte 0x3a gives "3a".
std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Size first, then the hex digest, so a 4096-byte file gives "4096:" followed by its 64 digits.
std::string digestKey(const ContentDigest& digest) { return std::to_string(digest.size) + ":" + digest.sha256; }

}  // namespace

std::string PairContent::key() const { return digestKey(table) + ":" + (blob ? digestKey(*blob) : "-"); }

ContentDigest digestOfFile(const std::filesystem::path& path) {
  const auto fail = [&path](int error) {
    return std::runtime_error(path.string() + " cannot be read: " + std::strerror(error));
  };
  // Non-blocking, so that a FIFO put in a file's place cannot stop the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) throw fail(errno);
  struct stat st {};
  // Anything but a regular file is refused; the descriptor has no guard, so each exit closes it by
  // hand.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error(path.string() + " is no regular file");
  }
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    throw std::runtime_error(path.string() + ": cannot compute a digest");
  }
  ContentDigest digest;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // An interrupted read is retried instead of being reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw fail(error);
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
    // The size counts the bytes actually hashed, so it always belongs to the same bytes as the
    // digest.
    digest.size += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), bytes, &length);
  digest.sha256 = hex(bytes, length);
  return digest;
}

ImportedContent ImportedContent::load(const data::Table& candidates) {
  const std::vector<std::int64_t> rows = candidates.rowIds();
  const std::set<std::int64_t> live(rows.begin(), rows.end());
  ImportedContent content;
  for (const std::string& entry : candidates.sideKeys(kSideTable)) {
    // "<content key> <row id>", or "<content key> erased" once its candidate was erased
    const std::size_t blank = entry.rfind(' ');
    if (blank == std::string::npos) continue;
    // Erased entries count whether or not their row is still in the table.
    if (std::string_view(entry).substr(blank + 1) == "erased") {
      content.keys_.insert(entry.substr(0, blank));
      continue;
    }
    std::int64_t row = 0;
    try {
      // A row id that does not parse skips the entry instead of failing the load.
      row = std::stoll(entry.substr(blank + 1));
    } catch (const std::exception&) {
      continue;
    }
    // An entry whose candidate row is gone is not loaded, which lets that content be imported
    // again.
    if (live.contains(row)) content.keys_.insert(entry.substr(0, blank));
  }
  return content;
}

void ImportedContent::record(data::Table& candidates, const PairContent& content, std::int64_t rowId) {
  // The side table is written before the set, so if addSideKey throws, the snapshot stays as it
  // was.
  candidates.addSideKey(kSideTable, content.key() + " " + std::to_string(rowId));
  keys_.insert(content.key());
}

}  // namespace dz::import
