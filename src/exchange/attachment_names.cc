/*
 * Decides whether a mail attachment may be stored in the data directory, and under which name. The
 * presented name is cut to its last path component, then checked in turn for being empty or a dot
 * name, for control bytes, for length and for a table extension. The first check that fails gives
 * the refusal text.
 */
#include "exchange/attachment_names.h"

#include <algorithm>

#include "mail/message/ascii.h"

namespace dz::mail {

namespace {

constexpr std::size_t kMaxFileName = 255;

// Comparing sizes first keeps `substr` from being called with an offset past the end.
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ascii::equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

bool hasTableExtension(std::string_view name) {
  return endsWithIgnoringCase(name, ".db") || endsWithIgnoringCase(name, ".mb");
}

AttachmentTarget attachmentTarget(std::string_view presentedName) {
  // Both separators count, so "..\\x/cv.db" becomes "cv.db".
  const std::size_t separator = presentedName.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? presentedName : presentedName.substr(separator + 1);
  if (name.empty() || name == "." || name == "..") return {{}, "no usable file name"};
  const bool hasControl = std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // 0x7F is DEL, which also counts as a control byte.
    return byte < 0x20 || byte == 0x7F;
  });
  if (hasControl) return {{}, "the file name holds control characters"};
  if (name.size() > kMaxFileName) return {{}, "the file name is longer than 255 bytes"};
  if (!hasTableExtension(name)) return {{}, "not a CV table file (.db or .mb)"};
  return {std::string(name), {}};
}

}  // namespace dz::mail
