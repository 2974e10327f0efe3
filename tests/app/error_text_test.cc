#include "app/error_text.h"

#include <gtest/gtest.h>

namespace dz::app {
namespace {

TEST(ErrorTextTest, PeriodIsAppendedAfterCharactersSortingAfterThePeriod) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Bitmap ist ungültig", "Bitmap ist ungültig."},  // ends with a letter (UTF-8 too)
      {"Socket-Fehler # 10061", "Socket-Fehler # 10061."},
      {"Are you sure?", "Are you sure?."},
      {"Feld 'X' nicht gefunden.", "Feld 'X' nicht gefunden."},
      {"Abbruch!", "Abbruch!"},
      {"(siehe oben)", "(siehe oben)"},
      {"Path /", "Path /."},  // '/' is the character right after '.'
      {"Zeile\r\n", "Zeile\r\n"},
      {"trailing blank ", "trailing blank "},
      {"", ""},
      {"\xE4", "\xE4."},  // a code page byte above 0x7F
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(withFinalPeriod(c.message), c.shown);
  }
}

}  // namespace
}  // namespace dz::app
