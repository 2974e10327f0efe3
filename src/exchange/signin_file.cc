/*
 * Reads and writes the account's sign-in settings as "key=value" lines. load and save share
 * textFields, which pairs each key with a SigninSettings member, so one table drives both
 * directions. "method" is handled on its own because it is stored as a word, not text.
 */
#include "exchange/signin_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "exchange/account_file.h"
#include "exchange/errors.h"

namespace dz::mail {

namespace {

using signin::SigninSettings;

// The settings' fields by key, in the order they are written.
std::vector<std::pair<const char*, std::string SigninSettings::*>> textFields() {
  // Pointers to members let load assign and save read a field by its key without a branch per
  // field.
  return {{"client-id", &SigninSettings::clientId},   {"client-secret", &SigninSettings::clientSecret},
          {"tenant", &SigninSettings::tenant},        {"authorize-url", &SigninSettings::authorizeUrl},
          {"token-url", &SigninSettings::tokenUrl},   {"device-url", &SigninSettings::deviceUrl},
          {"revoke-url", &SigninSettings::revokeUrl}, {"scope", &SigninSettings::scope}};
}

}  // namespace

SigninSettings SigninFile::load() const {
  SigninSettings settings;
  std::error_code ec;
  // exists with an error code gives false also when the check fails, so both that and a missing
  // file yield default settings.
  if (!std::filesystem::exists(path_, ec)) return settings;
  const SmallFile file = readSmallFile(path_, kMaxFileBytes);
  if (!file.opened) throw FileOpenError(path_.string(), std::strerror(file.error));
  if (!file.text) {
    throw FileReadError("The mail sign-in file " + path_.string() +
                        " cannot be read: " + std::strerror(file.error));
  }
  std::string_view text = *file.text;
  const auto fields = textFields();
  while (!text.empty()) {
    // The last line may lack its LF, and a CR before the LF is dropped, so CRLF files read the
    // same.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    // The value is everything after the first "=", so it may itself hold "="; a later line with
    // the same key overwrites an earlier one.
    const std::string value(line.substr(equals + 1));
    if (key == "method") {
      // An unknown method word leaves the method as the default settings have it.
      if (const auto method = signin::parseMethod(value)) settings.method = *method;
      continue;
    }
    for (const auto& [name, member] : fields) {
      if (key == name) settings.*member = value;
    }
  }
  return settings;
}

void SigninFile::save(const SigninSettings& settings) const {
  std::string text = "method=" + std::string(signin::methodWord(settings.method)) + "\n";
  for (const auto& [name, member] : textFields()) {
    std::string value = settings.*member;
    // A value ends at its line: a line break would start a setting of its own.
    std::erase_if(value, [](char c) { return c == '\n' || c == '\r'; });
    text += std::string(name) + "=" + value + "\n";
  }
  // The whole text is written at once, so the file always holds all keys, even empty ones.
  replaceFileWhole(path_, text);
}

}  // namespace dz::mail
