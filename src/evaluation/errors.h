#pragma once

#include <string>
#include <string_view>

#include "data/codepage.h"
#include "data/errors.h"

namespace dz::evaluation {

/// A text that is no whole number where one is needed (an age bound of a profile):
/// "'<text>' ist kein gültiger Integerwert", the text (system code page) quoted as UTF-8.
class NotAnInteger : public data::ConversionError {
 public:
  explicit NotAnInteger(std::string_view text) : data::ConversionError(message(text)) {}
  /// The same message followed, on a second line, by `where` (e.g. the candidate and the field).
  NotAnInteger(std::string_view text, std::string_view where)
      : data::ConversionError(message(text) + "\n" + std::string(where)) {}

 private:
  static std::string message(std::string_view text) {
    std::string m = "'";
    m.append(data::forMessage(text));
    m.append("' ist kein gültiger Integerwert");
    return m;
  }
};

/// A value typed into an evaluation profile that the profile cannot be saved with, e.g. "The
/// evaluation profile was not saved: the lower age limit (Agefrom) 'abc' is not a whole number."
class InvalidProfileValue : public data::ConversionError {
 public:
  using data::ConversionError::ConversionError;
};

}  // namespace dz::evaluation
