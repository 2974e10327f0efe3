#pragma once

#include <stdexcept>
#include <string>

namespace dz::data {

/// A failure of the table engine: a table file that is missing, locked or damaged, an operation in
/// the wrong state, a field the table lacks. `what()` is the text shown in the error box.
///
/// Every error message of the program, these included, is UTF-8; a message that quotes a text of
/// the core (system code page bytes) converts it with `forMessage` (codepage.h). Error boxes and
/// the command-line tool show messages as UTF-8 without looking at their bytes.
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
