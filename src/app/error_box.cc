/*
 * Turns handler errors into a modal error box. runHandler catches whatever the body throws and
 * passes its message, or kUnknownError, to showErrorBox.
 */
#include "app/error_box.h"

#include <exception>

#include "app/error_text.h"
#include "app/message_box.h"
#include "app/text_conversion.h"

namespace dz::app {

void showErrorBox(std::string_view message) {
  showBox(BoxKind::Error, fromMessage(withFinalPeriod(message)));
}

void runHandler(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    showErrorBox(e.what());
  } catch (...) {
    showErrorBox(kUnknownError);
  }
}

}  // namespace dz::app
