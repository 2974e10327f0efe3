#pragma once

#include <string>
#include <string_view>

#include "data/errors.h"

namespace dz::evaluation {

/// A text that is no whole number where one is needed (an age bound of a profile):
/// "'<text>' ist kein gültiger Integerwert".
class NotAnInteger : public data::ConversionError {
 public:
  explicit NotAnInteger(std::string_view text)
      : data::ConversionError("'" + std::string(text) + "' ist kein gültiger Integerwert") {}
};

}  // namespace dz::evaluation
