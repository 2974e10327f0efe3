/*
 * Checks the byte encoders (base64, uuencode and xxencode groups, quoted-printable) against known
 * outputs and line-width limits. It then checks the message encoders, which read a stream and
 * write lines to a channel. Last, it checks the registry that lists encoders and creates them by
 * name. Message encoders are driven through encodeWith, which captures their output, CR LF line
 * ends included, as one string.
 */
#include "mail/message/encoders.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mail/message/capture_channel.h"

namespace dz::mail {
namespace {

using testing::CaptureChannel;

// Because the stream's position is moved past the first byte and the full input is still expected,
// an encoder that started from the current position would fail every block test.
std::string encodeWith(const MessageEncoder& encoder, const std::string& bytes) {
  std::istringstream source(bytes);
  source.get();  // the encoder rewinds
  CaptureChannel out;
  encoder.encode(source, out);
  return out.text;
}

// Every three input bytes give four characters. One or two leftover bytes are padded with "==" or
// "=", so "f" becomes "Zg==" and "fo" becomes "Zm8=".
TEST(ByteEncoders, Base64KnownVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\0", 3), "//4A"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(encodeBase64(in), out);
  }
}

TEST(ByteEncoders, UuencodeAndXxencodeGroups) {
  // "Cat" is exactly one three-byte group, so each encoding is four characters with no fill.
  EXPECT_EQ(encodeUue("Cat"), "0V%T");
  EXPECT_EQ(encodeXxe("Cat"), "Eq3o");
  EXPECT_EQ(encodeUue(std::string(3, '\0')), "````");  // value 0 is the grave accent
  EXPECT_EQ(encodeUue("C"), "0P``");                   // short group padded with the fill
  EXPECT_EQ(encodeXxe("C"), "Ek++");
}

TEST(ByteEncoders, QuotedPrintable) {
  // 100 'a' then CR LF is split with a soft break after 72 characters, so the first line is 73
  // long including "=". In the last case, 70 'a' plus "=E4" reaches 73, so the soft break follows
  // and "b" starts the next line.
  const std::pair<std::string, std::string> cases[] = {
      {"a=b\r\n", "a=3Db\r\n"},
      {"x \r\n", "x=20\r\n"},
      {"x\t\r\n", "x=09\r\n"},
      {"x ", "x "},  // a blank at the very end stays
      {"a b", "a b"},
      {"\xE4", "=E4"},
      {std::string("\0\x7f~!<>", 6), "=00=7F~!<>"},
      {"Gr\xFC\xDF"
       "e\r\n",
       "Gr=FC=DFe\r\n"},
      {std::string(100, 'a') + "\r\n", std::string(72, 'a') + "=\r\n" + std::string(28, 'a') + "\r\n"},
      {std::string(70, 'a') + "\xE4"
                              "b",
       std::string(70, 'a') + "=E4=\r\nb"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(encodeQuotedPrintable(in), out);
  }
}

// Three rounds of every byte value except CR and LF form one long line. Each encoded line between
// CR LF pairs must stay at or under 75 characters, counting its soft-break "=".
TEST(ByteEncoders, QuotedPrintableLinesStayWithin75Characters) {
  std::string line;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b)
      if (b != '\r' && b != '\n') line += static_cast<char>(b);
  const std::string encoded = encodeQuotedPrintable(line + "\r\n");
  ASSERT_TRUE(encoded.ends_with("\r\n"));
  std::size_t start = 0;
  while (start < encoded.size()) {
    const std::size_t end = encoded.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    // end - start excludes the CR LF itself.
    EXPECT_LE(end - start, 75u);
    start = end + 2;
  }
}

// One text line as quoted-printable lines: at most 76 characters, soft breaks never inside an
// "=XX", trailing blanks and a line-leading "." or "From " encoded.
TEST(ByteEncoders, QuotedPrintableLinesOfText) {
  using Lines = std::vector<std::string>;
  // 75 characters plus one more fill the 76-character limit exactly, so each case built on a75
  // probes the break point.
  const std::string a75(75, 'a');
  const std::pair<std::string, Lines> cases[] = {
      {"", {""}},
      {"plain text", {"plain text"}},
      {"a=b \xE4", {"a=3Db =E4"}},
      {"end \t ", {"end \t=20"}},
      {"tab\t", {"tab=09"}},
      {".", {"=2E"}},
      {"..x.", {"=2E.x."}},
      {"From here", {"=46rom here"}},
      {"From", {"From"}},
      {" From x", {" From x"}},
      {std::string("\0\r\n", 3), {"=00=0D=0A"}},
      {a75 + "b", {a75 + "b"}},                       // 76 characters fit on one line
      {a75 + "bc", {a75 + "=", "bc"}},                // 77 do not
      {std::string(74, 'a') + "\xE4", {std::string(74, 'a') + "=", "=E4"}},  // "=E4" is not cut
      {a75 + ".x", {a75 + "=", "=2Ex"}},              // a period opening the next line
      {a75 + "From x", {a75 + "=", "=46rom x"}},
      {a75 + "  ", {a75 + "=", " =20"}},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    const Lines encoded = quotedPrintableLines(in);
    EXPECT_EQ(encoded, out);
    // Returned lines carry no line end, so size is the full width of the line.
    for (const std::string& line : encoded) EXPECT_LE(line.size(), 76u);
  }
  std::string all;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // All 256 byte values, CR, LF and NUL included, three times over as one input; only the width is
  // checked here.
  for (const std::string& line : quotedPrintableLines(all)) EXPECT_LE(line.size(), 76u);
}

TEST(MessageEncoders, Base64LinesOf57Bytes) {
  Base64MessageEncoder encoder;
  EXPECT_EQ(encodeWith(encoder, ""), "");
  // A full line takes 57 bytes, which encode to 76 characters. The one leftover 'x' then becomes
  // "eA==" on a second line.
  const std::string text58 = encodeWith(encoder, std::string(58, 'x'));
  EXPECT_EQ(text58, encodeBase64(std::string(57, 'x')) + "\r\n" + "eA==\r\n");
  EXPECT_EQ(text58.find("\r\n"), 76u);
  // A file much larger than the read chunk comes out as full lines and one short line.
  std::string big(57 * 600 + 5, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string text = encodeWith(encoder, big);
  std::string joined;
  std::size_t lines = 0;
  // Each pass takes one line; the loop relies on the text ending in CR LF.
  for (std::size_t start = 0; start < text.size(); ++lines) {
    const std::size_t end = text.find("\r\n", start);
    joined += text.substr(start, end - start);
    start = end + 2;
  }
  EXPECT_EQ(lines, 601u);
  EXPECT_EQ(joined, encodeBase64(big.substr(0, 57 * 600)) + encodeBase64(big.substr(57 * 600)));
}

TEST(MessageEncoders, UuencodeAndXxencodeBlocks) {
  UueMessageEncoder uue;
  uue.encodedFileName = "cat.txt";
  // A block is a begin line with mode 660 and the file name, then data lines, then a line
  // announcing zero bytes, then "end".
  EXPECT_EQ(encodeWith(uue, "Cat"), "begin 660 cat.txt\r\n#0V%T\r\n`\r\nend\r\n");
  XxeMessageEncoder xxe;
  xxe.encodedFileName = "cat.txt";
  EXPECT_EQ(encodeWith(xxe, "Cat"), "begin 660 cat.txt\r\n1Eq3o\r\n+\r\nend\r\n");
  EXPECT_EQ(encodeWith(uue, ""), "begin 660 cat.txt\r\n`\r\nend\r\n");

  const std::string text = encodeWith(uue, std::string(46, 'a'));
  // 46 bytes leave 45 for the first data line, whose length character is "M".
  EXPECT_EQ(text.substr(text.find("\r\n") + 2, 1), "M");  // a full line of 45 bytes
}

TEST(MessageEncoders, UuencodeLineBeginningWithPeriodIsStuffed) {
  // 14 bytes give the length character "." in the uuencode alphabet.
  UueMessageEncoder uue;
  uue.encodedFileName = "f";
  // A data line that would start with "." gets that period doubled, so the expected line begins
  // with "..".
  const std::string text = encodeWith(uue, std::string(14, 'z'));
  EXPECT_EQ(text, "begin 660 f\r\n.." + encodeUue(std::string(14, 'z')) + "\r\n`\r\nend\r\n");
}

TEST(MessageEncoderRegistry, NamesAndLookup) {
  // Names come in this order; lookup ignores case and returns the canonical name.
  EXPECT_EQ(messageEncoderNames(), (std::vector<std::string>{"MIME", "UUE", "XXE"}));
  EXPECT_EQ(findMessageEncoder("uue"), "UUE");
  EXPECT_NE(dynamic_cast<XxeMessageEncoder*>(createMessageEncoder("XXE").get()), nullptr);
  EXPECT_NE(dynamic_cast<Base64MessageEncoder*>(createMessageEncoder("MIME").get()), nullptr);
  try {
    // An unknown name throws NetError whose message begins with that name.
    createMessageEncoder("BinHex");
    FAIL() << "no error";
  } catch (const NetError& e) {
    EXPECT_STREQ(e.what(), "BinHex: Botschafts-Encoder nicht gefunden");
  }
}

}  // namespace
}  // namespace dz::mail
