#include "evaluation/tagged_lines.h"

#include <gtest/gtest.h>

#include "evaluation/errors.h"
#include "evaluation/integer_text.h"

namespace dz::evaluation {
namespace {

struct ExtractionCase {
  std::string_view line;
  std::string_view marker;  // empty: the education rule
  std::string_view value;
};

TEST(TaggedLines, ValueByPositionArithmetic) {
  const ExtractionCase cases[] = {
      {"1998-2002 #a4#Diploma#a5# University", "", "Diploma"},
      {"#a4#MBA#a5#", "", "MBA"},
      {"#a4##a5#", "", ""},            // markers touch
      {"#a4#MBA", "", ""},             // no end marker
      {"xyzMBA#a5#", "", "MBA"},       // no start marker: from position 4
      {"xyz#a5#", "", ""},             // end marker at position 4
      {"ab#a5#", "", ""},              // end marker at position 3: negative length
      {"#a5#x#a4#", "", ""},           // end before start
      {"#a4#A#a5##a4#B#a5#", "", "A"},  // first occurrences
      {"#a4#a5#", "", ""},             // overlapping markers
      {"no markers", "", ""},
      {"", "", ""},
      {"Excel#e1#good", "#e1#", "Excel"},
      {"Excel", "#e1#", ""},
      {"#e1#Excel", "#e1#", ""},
      {" Excel#e1#", "#e1#", " Excel"},
      {"a#e1#b#e1#", "#e1#", "a"},
      {"english#f1#fluent", "#f1#", "english"},
      {"Spain#g1#1999", "#g1#", "Spain"},
      {"Spain#f1#1999", "#g1#", ""},  // another criterion's marker
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    const auto value =
        c.marker.empty() ? tagged_lines::educationValue(c.line) : tagged_lines::valueBefore(c.line, c.marker);
    EXPECT_EQ(value, c.value);
  }
}

TEST(IntegerText, WholeNumbersOnly) {
  const std::pair<std::string_view, int> good[] = {
      {"25", 25}, {"0", 0}, {"-3", -3}, {"+7", 7}, {"007", 7}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}};
  for (const auto& [text, value] : good) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(toInteger(text), value);
  }
  for (const std::string_view text : {"", " 25", "25 ", "abc", "2.5", "+", "-", "+-1", "2147483648", "0x19",
                                      "99999999999999999999"}) {
    SCOPED_TRACE(std::string(text));
    try {
      toInteger(text);
      ADD_FAILURE() << "no error";
    } catch (const NotAnInteger& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' ist kein gültiger Integerwert");
    }
  }
}

}  // namespace
}  // namespace dz::evaluation
