#pragma once

#include <stdexcept>
#include <string>

namespace dz::import {

// A Paradox table (or its blob file) that cannot be read: missing, unreadable, cut short, inconsistent,
// password-protected, an index file instead of a table, or a value that cannot be shown as text.
// The message names the file and what is wrong, e.g. "MEIER.DB: block 3 points outside the file".
class ParadoxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A field asked for by name that the table does not have. The table itself is sound.
// The message names the table and the field: "MEIER.DB: field 'Code' not found".
class ParadoxFieldNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dz::import
