/*
 * Decides the final period of an error box's text by comparing the last byte with '.'.
 */
#include "app/error_text.h"

namespace dz::app {

std::string withFinalPeriod(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
  return text;
}

}  // namespace dz::app
