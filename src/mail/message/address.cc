/*
 * Writes and parses e-mail address texts and comma-separated lists of them. EmailAddress::text
 * builds the written form from the address and display name, quoting a local part or name that
 * holds characters outside the plain set. setText scans its input with a search set chosen by its
 * current state (comment, quoted text, angle brackets or domain), sending each piece before a
 * delimiter to the name or the address. EmailAddressList::setAddressListText cuts a list into
 * entries at commas and semicolons outside quotes and comments. It keeps quotes, comments and
 * escapes in each entry so that setText sees them, and adds one item per entry.
 */
#include "mail/message/address.h"

#include <algorithm>
#include "mail/message/ascii.h"

namespace dz::mail {
namespace {

using ascii::trim;

// Together with letters and digits, these form the plain set: a local part or display name made
// only of them is written unquoted.
constexpr std::string_view kPlainPunctuation = "!#$%&'*+-/=?_{}|~`";

bool isPlain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kPlainPunctuation.find(c) != std::string_view::npos;
}

// Removes bytes up to and including the blank from both ends (control bytes count as blanks).

std::string_view stripBlanksAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view trimmedAndStripped(std::string_view s) { return stripBlanksAndTabs(trim(s)); }

std::string_view leadingBlanksRemoved(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// Backslashes and double quotes get a backslash put before them, and the whole is put in double
// quotes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string EmailAddress::text() const {
  std::string addressPart;
  if (address.empty()) {
    if (!name.empty()) addressPart = "<>";
  } else {
    std::string_view local;
    std::string_view domain;
    // Splits at the last "@", with the "@" kept in domain. An address without one leaves both
    // parts empty, so it adds nothing here.
    const std::size_t at = address.rfind('@');
    if (at != std::string::npos) {
      local = std::string_view(address).substr(0, at);
      domain = std::string_view(address).substr(at);
    }
    const auto odd = std::find_if(local.begin(), local.end(), [](char c) { return !isPlain(c); });
    if (odd != local.end() && *odd != '.') {
      addressPart = '<';
      addressPart += quoted(local);
      addressPart += domain;
      addressPart += '>';
    } else {
      // Without a name the address is written bare; with a name it goes in angle brackets.
      if (!name.empty()) addressPart += '<';
      addressPart += local;
      addressPart += domain;
      if (!name.empty()) addressPart += '>';
    }
  }

  if (name.empty() || name == upperAscii(address)) return addressPart;
  // Dots are not plain, so a name such as J. Doe is quoted, while Hans Meier is not.
  if (std::all_of(name.begin(), name.end(), [](char c) { return c == ' ' || isPlain(c); }))
    return name + " " + addressPart;
  return quoted(name) + " " + addressPart;
}

void EmailAddress::setText(std::string_view input) {
  address.clear();
  name.clear();
  const std::string_view trimmed = trim(input);
  if (trimmed.empty()) return;
  // With none of the delimiters present, the whole trimmed text is taken as the address.
  if (trimmed.find_first_of("(\"< @\t") == std::string_view::npos) {
    address = std::string(trimmed);
    return;
  }

  // The text still to be consumed is `carry` followed by rest[pos..]. An escape outside quotes
  // drops its two bytes: the text before it moves to `carry` and is consumed with the next piece,
  // so no byte is copied more than once.
  const std::string_view rest = trimmed;
  std::string carry;
  std::size_t pos = 0;
  bool inQuotes = false;
  bool inAddress = false;
  bool inBrackets = false;
  bool afterAt = false;
  int commentDepth = 0;

  while (pos < rest.size()) {
    std::string_view searchSet;
    // Inside a comment only nesting and escapes matter. After "@", a dot or blank ends a domain
    // label, and inside brackets ">" ends the address.
    if (commentDepth > 0) {
      searchSet = "()\\";
    } else if (inQuotes) {
      searchSet = "\"\\";
    } else if (afterAt && inBrackets) {
      searchSet = ".>(";
    } else if (afterAt) {
      searchSet = ".( ";
    } else if (inAddress) {
      searchSet = "\"(@>";
    } else {
      searchSet = "(\"< @\t";
    }
    const std::size_t found = rest.find_first_of(searchSet, pos);
    if (found == std::string_view::npos) break;
    // atStart is true when the delimiter directly follows the previous one with nothing carried,
    // so no empty piece is added.
    const bool atStart = found == pos && carry.empty();
    std::string_view before = rest.substr(pos, found - pos);
    if (!carry.empty()) {
      carry += before;
      before = carry;
    }
    const char c = rest[found];

    switch (c) {
      case ' ':
      case '\t':
        // Outside the domain, the words before a blank stay in the name together with the blank
        // found. After "@", a blank ends the domain piece, which is trimmed.
        if (!atStart) {
          if (afterAt) {
            address += trim(before);
          } else {
            name += before;
            name += c;
          }
        }
        pos = found + 1;
        break;
      case '"':
        if (inQuotes) {
          (inBrackets ? address : name) += trim(before);
          inQuotes = false;
        } else {
          // A quote in the middle keeps the text before it where it would have gone.
          if (!atStart) (inAddress ? address : name) += before;
          inQuotes = true;
        }
        pos = found + 1;
        break;
      case '(':
        // Outside an address, text before an opening parenthesis goes to the name only at depth 0,
        // so text inside a comment before a nested one is dropped.
        if (!atStart) {
          if (inAddress) {
            address += trim(before);
          } else if (commentDepth == 0) {
            name += before;
          }
        }
        pos = found + 1;
        ++commentDepth;
        break;
      case ')':
        // The text inside the comment is dropped: pos moves past it without adding it anywhere.
        pos = found + 1;
        --commentDepth;
        break;
      case '.':
        // Inside brackets, blanks on both sides of a dot are dropped, so "example . org>" becomes
        // example.org.
        if (inBrackets) {
          address += trimmedAndStripped(before);
          address += '.';
          pos = found + 1;
          while (pos < rest.size() && rest[pos] == ' ') ++pos;
        } else {
          address += before;
          address += '.';
          pos = found + 1;
        }
        break;
      case '<':
        name += before;
        // Whatever was gathered before "<" is the display name, now trimmed of outer blanks and
        // tabs.
        name = std::string(trimmedAndStripped(name));
        inBrackets = true;
        inAddress = true;
        pos = found + 1;
        break;
      case '>':
        // afterAt is cleared along with inAddress, so a later "@" finds inBrackets still set and
        // throws.
        inAddress = false;
        afterAt = false;
        address += trimmedAndStripped(before);
        pos = found + 1;
        break;
      case '@':
        // An "@" outside brackets starts a bare address, and the text before it becomes its local
        // part.
        afterAt = true;
        if (!inAddress) {
          if (inBrackets) throw EmailParseError("@ Outside-Adresse");
          inAddress = true;
        }
        address += before;
        address += '@';
        pos = found + 1;
        break;
      case '\\': {
        const bool hasNext = found + 1 < rest.size();
        if (inQuotes) {
          std::string& target = inAddress ? address : name;
          target += before;
          if (hasNext) target += rest[found + 1];
          pos = found + (hasNext ? 2 : 1);
        } else {
          // The escaped byte and its backslash are both dropped: pos skips them, and continue
          // keeps carry from being cleared, so the text before them joins the next piece. A
          // backslash at the very end drops only itself.
          if (carry.empty()) carry = before;
          pos = found + (hasNext ? 2 : 1);
          continue;  // the carried text belongs to the next piece
        }
        break;
      }
      default:
        pos = found + 1;
        break;
    }
    carry.clear();
  }

  carry += rest.substr(std::min(pos, rest.size()));
  if (inAddress && !inBrackets && !carry.empty()) address += trimmedAndStripped(carry);
}

EmailAddress& EmailAddressList::add() { return items_.emplace_back(); }

EmailAddress& EmailAddressList::add(const EmailAddress& item) { return items_.emplace_back(item); }

void EmailAddressList::remove(std::size_t index) {
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void EmailAddressList::setAddressListText(std::string_view input) {
  items_.clear();
  if (trim(input).empty()) return;

  // Adds an item parsed from `text`; with `dropEmpty`, an item that reads back as empty or "<>"
  // is not kept.
  auto addParsed = [this](std::string_view text, bool dropEmpty) {
    EmailAddress item;
    item.setText(text);
    if (dropEmpty) {
      const std::string written = item.text();
      if (trim(written).empty() || written == "<>") return;
    }
    items_.push_back(std::move(item));
  };

  // Without list delimiters the input is one address. Leading blanks are removed, and setText
  // trims the rest again.
  if (input.find_first_of(":;(\", \t") == std::string_view::npos) {
    addParsed(leadingBlanksRemoved(input), false);
    return;
  }

  std::string pending;
  bool inQuotes = false;
  int commentDepth = 0;
  std::size_t pos = 0;
  // pending collects the current entry, with quotes, parentheses, blanks and escapes copied in so
  // that setText parses the entry as written. inQuotes and commentDepth only decide which
  // delimiters can end an entry.
  while (pos < input.size()) {
    std::string_view searchSet;
    if (commentDepth > 0) {
      searchSet = "()\\";
    } else if (inQuotes) {
      searchSet = "\"\\";
    } else {
      searchSet = ":;(\", \t";
    }
    const std::size_t found = input.find_first_of(searchSet, pos);
    if (found == std::string_view::npos) break;
    const std::string_view before = input.substr(pos, found - pos);
    const char c = input[found];
    pos = found + 1;
    switch (c) {
      case ' ':
      case '\t':
        pending += before;
        pending += c;
        break;
      case '"':
        pending += before;
        pending += c;
        inQuotes = !inQuotes;
        break;
      case '(':
        pending += before;
        pending += c;
        ++commentDepth;
        break;
      case ')':
        pending += before;
        pending += c;
        --commentDepth;
        break;
      // A comma outside quotes and comments ends an entry; an empty one, as in "a@x,,b@y", is
      // dropped.
      case ',':
        pending += before;
        addParsed(pending, true);
        pending.clear();
        break;
      // The text before ":" is not added, so a group name and anything pending before it are lost.
      // Example: "Team: a@x, b@y;" gives the two items a@x and b@y.
      case ':':
        pending.clear();  // a group name
        break;
      case ';':
        pending += before;
        // An entry ended by ";" is kept unless it is blank, even if it would read back as "<>".
        if (!trim(pending).empty()) addParsed(leadingBlanksRemoved(pending), false);
        pending.clear();
        break;
      case '\\':
        pending += before;
        pending += c;
        // The escaped byte is copied without being looked at, so an escaped quote or comma neither
        // toggles quoting nor ends the entry.
        if (pos < input.size()) pending += input[pos++];
        break;
      default:
        break;
    }
  }

  const std::string_view rest = input.substr(std::min(pos, input.size()));
  // Input that ends in a delimiter leaves nothing more to add.
  if (trim(pending).empty() && trim(rest).empty()) return;
  pending += rest;
  addParsed(leadingBlanksRemoved(pending), true);
}

}  // namespace dz::mail
