#pragma once

#include <stdexcept>
#include <string>

namespace dz::data {

/// A failure of the table engine: a table file that is missing, locked or damaged, an operation in
/// the wrong state, a field the table lacks. `what()` is the text shown in the error box.
class TableError : public std::runtime_error {
 public:
  explicit TableError(const std::string& message) : std::runtime_error(message) {}
};

/// A field name that the table does not have ("Feld 'X' nicht gefunden.").
class FieldNotFound : public TableError {
 public:
  explicit FieldNotFound(const std::string& field) : TableError("Feld '" + field + "' nicht gefunden.") {}
};

/// A text that does not convert to the field's type, e.g. "'31.02.' ist kein gültiges Datum".
class ConversionError : public TableError {
 public:
  explicit ConversionError(const std::string& message) : TableError(message) {}
};

}  // namespace dz::data
