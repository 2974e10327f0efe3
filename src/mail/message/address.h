#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message/net_error.h"

namespace dz::mail {

/// Raised when an address text cannot be parsed: an "@" after the closing angle bracket of the
/// address being parsed. `what()` is "@ Outside-Adresse".
class EmailParseError : public NetError {
 public:
  explicit EmailParseError(const std::string& message) : NetError(message) {}
};

/// One e-mail address: the address proper (local part, "@", domain) and a display name.
///
/// A plain value type; copying copies both fields. Not thread-safe.
class EmailAddress {
 public:
  EmailAddress() = default;
  EmailAddress(std::string address_, std::string name_)
      : address(std::move(address_)), name(std::move(name_)) {}

  /// The address proper, e.g. `meier@example.org`.
  std::string address;
  /// The display name, e.g. `Hans Meier`; empty when there is none.
  std::string name;

  /// The written form: the display name (quoted when it holds characters outside the plain set),
  /// a blank and the address in angle brackets; the bare address when there is no name or the
  /// name equals the upper-cased address. An address without "@" contributes nothing, so such
  /// an item reads as "" (no name) or as name + " <>".
  std::string text() const;

  /// Parses `text` into `address` and `name` (both emptied first). Empty or blank input leaves
  /// both empty; input without "(", double quote, "<", blank, "@" and tab becomes `address`
  /// unchanged. Comments in parentheses are dropped.
  /// Throws EmailParseError("@ Outside-Adresse") for an "@" after the closing angle bracket; the
  /// fields then hold what was parsed before the failure.
  void setText(std::string_view text);

  friend bool operator==(const EmailAddress&, const EmailAddress&) = default;
};

/// An ordered list of e-mail addresses (the recipients of a message, its reply addresses, ...).
///
/// Owns its items. Item references stay valid until the list is changed. Not thread-safe.
class EmailAddressList {
 public:
  /// Appends an empty item and returns it.
  EmailAddress& add();
  /// Appends a copy of `item` and returns the stored item.
  EmailAddress& add(const EmailAddress& item);
  /// Removes the item at `index`. Precondition: index < size().
  void remove(std::size_t index);
  void clear() { items_.clear(); }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  /// Precondition: index < size().
  EmailAddress& operator[](std::size_t index) { return items_[index]; }
  const EmailAddress& operator[](std::size_t index) const { return items_[index]; }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  /// Replaces the list by the addresses of a comma-separated list text. Quoted display names and
  /// comments may hold commas; a group name ("name:") is dropped and ";" ends an entry; entries
  /// that read back as empty or as "<>" (for example an entry without "@" and without a name) are
  /// dropped. Trimmed-empty input gives an empty list; input without ":", ";", "(", double quote,
  /// ",", blank and tab gives one item with that text.
  /// Throws EmailParseError as EmailAddress::setText; the items parsed before the failure stay.
  void setAddressListText(std::string_view text);

  friend bool operator==(const EmailAddressList&, const EmailAddressList&) = default;

 private:
  std::vector<EmailAddress> items_;
};

}  // namespace dz::mail
