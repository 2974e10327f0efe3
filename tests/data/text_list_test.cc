/*
 * Tests the text_list helpers that read a string as lines. CR LF, a lone CR and a lone LF each end
 * a line, and a final line end opens no empty line. Fetching one line gives empty text outside the
 * text and cuts long lines, counting a two-byte character as one under an overridden code page.
 * addLine appends CR LF and first closes an open last line.
 */
#include "data/text_list.h"

#include <gtest/gtest.h>

#include "data/codepage.h"

namespace dz::data {
namespace {

struct LineCase {
  const char* name;
  std::string text;
  int count;
  std::vector<std::string> lines;
};

TEST(TextList, SplitsAtEveryKindOfLineEnd) {
  const LineCase cases[] = {
      {"empty", "", 0, {}},
      {"crlf", "a\r\nb", 2, {"a", "b"}},
      {"trailing crlf is not a line", "a\r\nb\r\n", 2, {"a", "b"}},
      {"lone cr and lone lf", "a\rb\nc", 3, {"a", "b", "c"}},
      {"lf cr is two ends", "a\n\rb", 3, {"a", "", "b"}},
      {"empty lines count", "\r\n\r\n", 2, {"", ""}},
      {"only text", "abc", 1, {"abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_list::count(c.text), c.count);
    EXPECT_EQ(text_list::split(c.text), c.lines);
    // line(i) must agree with split at every index below count, so all three walk the text the
    // same way.
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(text_list::line(c.text, i), c.lines[i]);
  }
}

TEST(TextList, LineOutsideTheTextIsEmptyAndLongLinesAreCut) {
  EXPECT_EQ(text_list::line("one\r\ntwo", 2), "");
  EXPECT_EQ(text_list::line("", 0), "");
  EXPECT_EQ(text_list::line("x", -1), "");
  const std::string longLine(5000, 'x');
  // The 5000-byte first line comes back cut to 4096 bytes, and the cut does not move where the
  // next line starts.
  EXPECT_EQ(text_list::line(longLine + "\r\nnext", 0), std::string(4096, 'x'));
  EXPECT_EQ(text_list::line(longLine + "\r\nnext", 1), "next");

  // Under a double-byte code page the limit counts characters and never splits one.
  setSystemCodePageOverride(CodePage::Cp932);
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "\x93\xFA";
  // Under Cp932, 5000 two-byte characters are cut to 4096 characters, which is 8192 bytes.
  EXPECT_EQ(text_list::line(wide, 0), wide.substr(0, 2 * 4096));
  // With one single-byte character first, only 4095 two-byte characters fit: 1 + 2*4095 bytes, so
  // the limit counts characters.
  EXPECT_EQ(text_list::line("x" + wide, 0), "x" + wide.substr(0, 2 * 4095));
  // Clears the override so later tests see the system code page again.
  setSystemCodePageOverride(std::nullopt);
}

TEST(TextList, AddLinePutsTheLineEndWhereItBelongs) {
  std::string text;
  text_list::addLine(text, "Dear Mr Smith");
  EXPECT_EQ(text, "Dear Mr Smith\r\n");
  text_list::addLine(text, "");
  EXPECT_EQ(text, "Dear Mr Smith\r\n\r\n");
  std::string open = "no end";
  // When the last line has no end, CR LF goes before the new line and none after it.
  text_list::addLine(open, "next");
  EXPECT_EQ(open, "no end\r\nnext");
  std::string loneLf = "a\n";
  // A trailing lone LF counts as a line end, so the line goes straight after it and gets CR LF.
  text_list::addLine(loneLf, "b");
  EXPECT_EQ(loneLf, "a\nb\r\n");
}

}  // namespace
}  // namespace dz::data
