/*
 * Checks that MessageFileChannel hands out a message file line by line, the way a server sends it.
 * Line ends may be CR LF or LF, lines beginning with "." are dot-stuffed, and a "." line closes
 * the message. Reading past that line throws NetError. A line longer than the limit given to the
 * constructor throws, naming its line number and the limit.
 */
#include "mail/message/file_line_channel.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mail/message/net_error.h"

namespace dz::mail {
namespace {

using Lines = std::vector<std::string>;

// Every line up to and including the terminating ".".
Lines allLines(MessageFileChannel& channel) {
  // Content lines beginning with "." arrive stuffed, so a file line "." reads as ".." and cannot
  // end this loop early.
  Lines lines;
  for (;;) {
    lines.push_back(channel.readLine());
    if (lines.back() == ".") return lines;
  }
}

TEST(MessageFileChannelTest, LinesAsAServerSendsThem) {
  struct Case {
    std::string name;
    std::string file;
    Lines lines;
  };
  // Only one CR before LF is removed, so "a\rb\r\r\n" yields "a\rb\r"; a lone CR mid-line stays,
  // while a CR at the very end of the file is dropped.
  const Case cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b", "."}},
      {"LF", "a\nb\n", {"a", "b", "."}},
      {"mixed, last line without a line end", "a\nb\r\nc", {"a", "b", "c", "."}},
      {"empty lines", "\r\n\n\r\n", {"", "", "", "."}},
      {"empty file", "", {"."}},
      {"dot-stuffed", ".\r\n..x\r\n.hidden\n", {"..", "...x", "..hidden", "."}},
      {"lone CR and CR CR LF", "a\rb\r\r\nc\r", {"a\rb\r", "c", "."}},
      {"binary bytes", std::string("\0\xff\n\x80", 4), {std::string(1, '\0') + "\xff", "\x80", "."}},
      {"a line across the read buffer",
       std::string(70000, 'x') + "\n" + std::string(100000 - 70001, 'y'),
       {std::string(70000, 'x'), std::string(100000 - 70001, 'y'), "."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.file);
    // The limit of 80000 admits the 70000-byte line of the last case.
    MessageFileChannel channel(in, 80000);
    EXPECT_EQ(allLines(channel), c.lines);
    try {
      channel.readLine();
      ADD_FAILURE() << "no error after the terminating line";
    } catch (const NetError& error) {
      EXPECT_STREQ(error.what(), "Die Datei ist zu Ende.");
    }
  }
}

TEST(MessageFileChannelTest, OverlongLineFailsNamingIt) {
  for (const std::string& file :
       {"ok\n" + std::string(101, 'x') + "\nnext\n", "ok\r\n" + std::string(101, 'x')}) {
    std::istringstream in(file);
    MessageFileChannel channel(in, 100);
    EXPECT_EQ(channel.readLine(), "ok");
    try {
      channel.readLine();
      ADD_FAILURE() << "no error";
    } catch (const NetError& error) {
      EXPECT_STREQ(error.what(), "Line 2 of the message file is longer than 100 bytes.");
    }
  }
  // A line of the maximum length with its CR LF is fine.
  std::istringstream in(std::string(100, 'x') + "\r\n");
  MessageFileChannel channel(in, 100);
  EXPECT_EQ(channel.readLine(), std::string(100, 'x'));
}

}  // namespace
}  // namespace dz::mail
