/*
 * Reads and writes the list of servers that offered encryption as lines of four blank-separated
 * fields, with host and login name percent-escaped. lineOf normalises a server and escapes its
 * fields. parse splits text into lines and fields, unescapes and checks them, and gathers
 * normalised servers in a set. offeredBefore and rememberOffer both read the whole file through
 * readSmallFile and compare normalised servers. rememberOffer then appends one line and writes the
 * file back whole.
 */
#include "exchange/tls_server_file.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "exchange/account_file.h"
#include "exchange/errors.h"
#include "mail/net/reply.h"

namespace dz::mail {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Blanks, control bytes, '%' and DEL become '%' plus two upper-case hex digits: a blank
    // becomes "%20" and a '%' becomes "%25".
    if (byte <= ' ' || byte == '%' || byte == 0x7f) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

// Only upper-case hex digits are accepted, the form escaped writes, so "%2f" makes unescaped fail.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two more characters: in "a%4" i is 1 and i + 2 is 3, not below the size 3, so
    // the field is rejected.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Splits at every single blank, so two blanks in a row give an empty field and a trailing blank
// one more field; "smtp h 25 u " has five fields and parse skips it.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t blank = line.find(' ');
    out.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) return out;
    line.remove_prefix(blank + 1);
  }
}

}  // namespace

std::string TlsServerFile::lineOf(const TlsServer& server) {
  const TlsServer key = server.normalized();
  return escaped(key.protocol) + " " + escaped(key.host) + " " + std::to_string(key.port) + " " + escaped(key.account);
}

std::set<TlsServer> TlsServerFile::parse(std::string_view text) {
  std::set<TlsServer> servers;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    // A last line without LF is still taken, by consuming the whole rest of the text.
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    const std::vector<std::string_view> parts = fields(line);
    if (parts.size() != 4 || (parts[0] != "pop3" && parts[0] != "smtp")) continue;
    const std::optional<std::string> host = unescaped(parts[1]);
    const std::optional<int> port = parseInteger(parts[2]);
    const std::optional<std::string> account = unescaped(parts[3]);
    // Empty hosts and ports outside 1 to 65535 are dropped, while an empty login name is accepted.
    if (!host || host->empty() || !port || *port <= 0 || *port > 65535 || !account) continue;
    servers.insert(TlsServer{std::string(parts[0]), *account, *host, *port}.normalized());
  }
  return servers;
}

bool TlsServerFile::offeredBefore(const TlsServer& server) {
  const SmallFile file = readSmallFile(path_, kMaxFileBytes);
  // A missing, unreadable or oversized file reads as no servers, so the answer is false.
  return file.text && parse(*file.text).contains(server.normalized());
}

void TlsServerFile::rememberOffer(const TlsServer& server) {
  const SmallFile file = readSmallFile(path_, kMaxFileBytes);
  // Goes on only when the text was read or the file does not exist; any other failure stops before
  // writing, including one after the file was opened.
  if (!file.text && !(!file.opened && file.error == ENOENT)) {
    // Writing anew would drop the servers noted before; better to say so.
    throw FileReadError("The list of servers that offered encryption " + path_.string() +
                        " cannot be read: " + std::strerror(file.error));
  }
  std::string text = file.text.value_or(std::string());
  // A server already listed leaves the file untouched, so the same server is never added twice.
  if (parse(text).contains(server.normalized())) return;
  // A last line lacking its LF is ended first, so the new line does not join it.
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += lineOf(server) + "\n";
  replaceFileWhole(path_, text);
}

}  // namespace dz::mail
