#include "mail/message/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dz::mail {
namespace {

// Lines whose lengths sit on both sides of every change in the size of the length in front of
// them, with bytes a separator scheme would trip over, more of them than one index step holds.
std::vector<std::string> sampleLines() {
  std::vector<std::string> lines;
  for (std::size_t length : {0, 1, 127, 128, 129, 16383, 16384, 16385, 2097151, 2097152}) {
    lines.push_back(std::string(length, 'a'));
  }
  lines.push_back(std::string("nul\0cr\rlf\n\x80\xff", 13));
  for (int i = 0; i < 200; ++i) lines.push_back(i % 3 == 0 ? std::string() : std::to_string(i));
  return lines;
}

TEST(TextLinesTest, KeepsEveryLineWhetherAddedWholeOrPieceByPiece) {
  const std::vector<std::string> expected = sampleLines();
  TextLines whole;
  TextLines pieces;
  for (const std::string& line : expected) {
    whole.push_back(line);
    pieces.openLine();
    for (std::size_t at = 0; at < line.size(); at += 1000) pieces.appendToOpenLine(std::string_view(line).substr(at, 1000));
    pieces.closeLine();
  }
  for (const TextLines* lines : {&whole, &pieces}) {
    EXPECT_EQ(*lines, expected);
    ASSERT_EQ(lines->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ((*lines)[i], expected[i]) << i;
    EXPECT_EQ(lines->front(), expected.front());
    EXPECT_EQ(lines->back(), expected.back());
    EXPECT_EQ(lines->toVector(), expected);
  }
  EXPECT_TRUE(whole == pieces);

  whole.clear();
  EXPECT_TRUE(whole.empty());
  EXPECT_EQ(whole.begin(), whole.end());
  whole = {"a", "", "b"};
  EXPECT_EQ(whole, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_FALSE(whole == (std::vector<std::string>{"a", ""}));
}

}  // namespace
}  // namespace dz::mail
