/*
 * Tests how values are taken from tagged memo lines, the word-wise byte searches beneath that, and
 * toInteger. An education value lies between the first #a4# and the first #a5#, found with 1-based
 * position arithmetic; other fields take the text before the first occurrence of their marker. A
 * randomised test compares the fast searches with plain string_view searches. toInteger must
 * accept only signed 32-bit whole numbers and throw NotAnInteger with a fixed message otherwise.
 */
#include "evaluation/tagged_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "evaluation/byte_search.h"
#include "evaluation/errors.h"
#include "evaluation/integer_text.h"

namespace dz::evaluation {
namespace {

// A line, the marker to cut before, and the value expected.
struct ExtractionCase {
  std::string_view line;
  std::string_view marker;  // empty: the education rule
  std::string_view value;
};

TEST(TaggedLines, ValueByPositionArithmetic) {
  // Positions are 1-based with 0 for not found, and the value is the piece from start+4 of length
  // end−start−4. For "xyzMBA#a5#", start 0 and end 7 give bytes 4 to 6, MBA. For "ab#a5#" the
  // length is 3−0−4 = −1, so the value is empty.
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

// The searches look at eight bytes at a time: compare them with plain searches on generated
// lines, so that markers, line ends and high bytes fall on every offset of a word.
TEST(TaggedLines, WordwiseSearchesAgreeWithPlainOnes) {
  // Reference search: the 1-based position of the first match, or 0 when there is none.
  const auto position = [](std::string_view line, std::string_view marker) -> std::int64_t {
    const auto found = line.find(marker);
    return found == std::string_view::npos ? 0 : static_cast<std::int64_t>(found) + 1;
  };
  // Reference substring: a start below 1 is raised to 1, a non-positive length or a start past the
  // end gives empty text, and the length is clipped at the end.
  const auto piece = [](std::string_view line, std::int64_t start, std::int64_t length) -> std::string_view {
    start = std::max<std::int64_t>(start, 1);
    const auto size = static_cast<std::int64_t>(line.size());
    if (length <= 0 || start > size) return {};
    return line.substr(static_cast<std::size_t>(start - 1),
                       static_cast<std::size_t>(std::min(length, size - start + 1)));
  };
  // Partial markers, line ends, a tab and high bytes make matches and near-misses fall on every
  // offset inside an eight-byte word.
  const std::string_view pieces[] = {"#a4#", "#a5#", "#e1#", "#a", "4#", "#", "e1", "x", "Diploma",
                                     "\r",   "\n",   "\t",   "\x80", "\xe9", "\xff"};
  std::uint32_t seed = 12345;
  // A fixed seed makes the 20000 lines the same on every run; only the upper bits of each step are
  // used.
  const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    // Zero to 11 pieces per line, so lines range from empty to a few dozen bytes.
    for (std::uint32_t n = next() % 12; n > 0; --n) line += pieces[next() % std::size(pieces)];
    SCOPED_TRACE(line);
    const std::int64_t a = position(line, tagged_lines::kEducationStart);
    const std::int64_t b = position(line, tagged_lines::kEducationEnd);
    ASSERT_EQ(tagged_lines::educationValue(line), piece(line, a + 4, b - a - 4));
    ASSERT_EQ(tagged_lines::valueBefore(line, tagged_lines::kComputerMarker),
              piece(line, 1, position(line, tagged_lines::kComputerMarker) - 1));
    // Every start offset, the end included, must give the same first CR or LF and the same first
    // 0xE9 byte, or the line's size when none follows.
    for (std::size_t from = 0; from <= line.size(); ++from) {
      ASSERT_EQ(byte_search::findLineEnd(line, from), std::min(line.find_first_of("\r\n", from), line.size()));
      ASSERT_EQ(byte_search::findByte(line, from, '\xe9'), std::min(line.find('\xe9', from), line.size()));
    }
  }
}

TEST(IntegerText, WholeNumbersOnly) {
  // Accepted texts cover signs, leading zeros and both ends of the 32-bit range.
  const std::pair<std::string_view, int> good[] = {
      {"25", 25}, {"0", 0}, {"-3", -3}, {"+7", 7}, {"007", 7}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}};
  for (const auto& [text, value] : good) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(toInteger(text), value);
  }
  // Blanks, a lone sign, two signs, hex, a decimal point and values past the 32-bit range are all
  // refused.
  for (const std::string_view text : {"", " 25", "25 ", "abc", "2.5", "+", "-", "+-1", "2147483648", "0x19",
                                      "99999999999999999999"}) {
    SCOPED_TRACE(std::string(text));
    try {
      toInteger(text);
      ADD_FAILURE() << "no error";
    } catch (const NotAnInteger& e) {
      // The message quotes the text unchanged.
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' ist kein gültiger Integerwert");
    }
  }
}

}  // namespace
}  // namespace dz::evaluation
