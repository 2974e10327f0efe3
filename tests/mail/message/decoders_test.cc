#include "mail/message/decoders.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "mail/message/encoders.h"

namespace dz::mail {
namespace {

struct LineCase {
  std::string input;
  std::string expected;
};

TEST(DecodersTest, Base64LinesFollowRfc4648Vectors) {
  const LineCase cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"/+7dzLuqmYh3ZlVEMyIRAA==",
       "\xff\xee\xdd\xcc\xbb\xaa\x99\x88\x77\x66\x55\x44\x33\x22\x11" + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out = "prefix:";
    decodeBase64Line(c.input, out);
    EXPECT_EQ(out, "prefix:" + c.expected);
  }
}

TEST(DecodersTest, Base64LineOfUnevenLengthIsRefusedAndLeavesOutputAlone) {
  for (const std::string line : {"Zm9", "Zm9vY", "Zm9vYmF", "A"}) {
    SCOPED_TRACE(line);
    std::string out = "kept";
    try {
      decodeBase64Line(line, out);
      FAIL() << "no error";
    } catch (const UnevenSizeError& e) {
      EXPECT_STREQ(e.what(), "Ungleichmäßige Größe in DecodeToStream.");
    }
    EXPECT_EQ(out, "kept");
  }
}

// Base64 wrapped at any width, with blanks and stray bytes, padded or not, gives the same bytes.
TEST(DecodersTest, Base64StreamAcrossLinesOfAnyLength) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<char>(i * 7));
  const std::string encoded = encodeBase64(bytes);  // ends in "=="
  for (const std::size_t width : {1, 2, 3, 4, 5, 7, 70, 75, 76, 77, 1000}) {
    for (const std::string noise : {"", " ", "\t*"}) {
      SCOPED_TRACE(std::to_string(width) + " [" + noise + "]");
      Base64StreamDecoder decoder;
      std::string out;
      for (std::size_t i = 0; i < encoded.size(); i += width)
        decoder.decode(encoded.substr(i, width) + noise, out);
      decoder.finish(out);
      EXPECT_EQ(out, bytes);
    }
  }
  // Without padding the last group still gives its bytes; a lone last character gives none.
  const std::string cases[][2] = {
      {"QQ", "A"}, {"QUI", "AB"}, {"QUJD", "ABC"}, {"QUJDR", "ABC"}, {"QQ==QQ==", "AA"}};
  for (const auto& [text, expected] : cases) {
    Base64StreamDecoder decoder;
    std::string out;
    decoder.decode(text, out);
    decoder.finish(out);
    EXPECT_EQ(out, expected) << text;
  }
}

// The one-pass decoding of well-formed lines must agree with reading character by character
// (skip what is outside the alphabet; "=" completes a group of two or three, else drops it), for
// every text of up to eight characters over letters, "/", "=", a blank and a stray byte, whole or
// split into two lines. The damage check must agree with the definition of well-formed base64:
// blanks only at line ends, then whole groups of alphabet characters, the last one padded or not.
TEST(DecodersTest, Base64StreamFastPathAgreesWithCharacterWiseReading) {
  const auto reference = [](std::string_view text) {
    const Decoder4to3& decoder = base64Decoder();
    std::string out;
    unsigned bits = 0;
    int count = 0;
    const auto flush = [&] {
      if (count >= 2) out.push_back(static_cast<char>(bits >> 16));
      if (count >= 3) out.push_back(static_cast<char>(bits >> 8 & 0xFF));
      if (count == 4) out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    };
    for (char c : text) {
      if (c == '=') {
        flush();
      } else if (c == 'A' || decoder.value(c) != 0) {
        bits |= unsigned{decoder.value(c)} << (18 - 6 * count);
        if (++count == 4) flush();
      }
    }
    flush();
    return out;
  };
  const auto wellFormed = [](std::string_view first, std::string_view second) {
    std::string joined;
    for (std::string_view line : {first, second}) {
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      joined.append(line);
    }
    if (joined.find_first_not_of("Q/=") != std::string::npos || joined.size() % 4 != 0) return false;
    const std::size_t fill = joined.find('=');
    if (fill == std::string::npos) return true;
    // Only the last group may hold "=": "xx==" or "xxx=".
    return fill + 4 > joined.size() && fill >= joined.size() - 2 &&
           joined.find_first_not_of('=', fill) == std::string::npos;
  };
  const char symbols[] = {'Q', '/', '=', '*', ' '};
  for (std::size_t length : {4, 8}) {
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < length; ++i) combinations *= std::size(symbols);
    for (std::size_t n = 0; n < combinations; ++n) {
      std::string text;
      for (std::size_t rest = n, i = 0; i < length; ++i, rest /= std::size(symbols)) {
        text.push_back(symbols[rest % std::size(symbols)]);
      }
      const std::string expected = reference(text);
      for (std::size_t split : {std::size_t{0}, std::size_t{4}}) {
        const std::string_view first = std::string_view(text).substr(0, split);
        const std::string_view second = std::string_view(text).substr(split);
        Base64StreamDecoder decoder;
        std::string out;
        decoder.decode(first, out);
        decoder.decode(second, out);
        decoder.finish(out);
        ASSERT_EQ(out, expected) << text << " split at " << split;
        ASSERT_EQ(decoder.damage() == nullptr, wellFormed(first, second))
            << "[" << text << "] split at " << split << ": " << (decoder.damage() ? decoder.damage() : "");
      }
    }
  }
}

// Hostile shapes of a base64 body, line by line, and the fault named for each.
TEST(DecodersTest, Base64StreamNamesTheFirstFault) {
  struct Case {
    std::vector<std::string> lines;
    const char* damage;
  };
  using D = Base64StreamDecoder;
  const Case cases[] = {
      {{"QUJD", "QUJD", "QQ=="}, nullptr},
      {{"QUJDQ", "UJDQUI="}, nullptr},   // groups across line ends, "xxx=" padding
      {{"QUJD  \t", "QQ== "}, nullptr},  // blanks and tabs that transports add at line ends
      {{"QQ=", "="}, nullptr},           // the padding split across lines
      {{"QUJD\r\nQUJD"}, nullptr},       // line breaks inside the text
      {{""}, nullptr},
      {{"QUJDQ"}, D::kNotWholeGroups},   // one character over
      {{"QUJDQQ"}, D::kNotWholeGroups},  // two: a group without its padding
      {{"QUJDQUJ"}, D::kNotWholeGroups},
      {{"QQ="}, D::kNotWholeGroups},  // the padding lacks its second "="
      {{"Q=", "=="}, D::kNotWholeGroups},
      {{"QQ==QUJD"}, D::kDataAfterPadding},  // "=" in the middle
      {{"QQ==", "QUJD"}, D::kDataAfterPadding},
      {{"QUJ=", "Q", "QUJ"}, D::kDataAfterPadding},
      {{"QUJD="}, D::kMisplacedPadding},
      {{"QQ===="}, D::kMisplacedPadding},
      {{"=QUJD"}, D::kMisplacedPadding},
      {{"QU*JD"}, D::kOutsideAlphabet},  // junk characters
      {{"QUJD\x80"}, D::kOutsideAlphabet},
      {{"QU JD"}, D::kOutsideAlphabet},  // a blank inside a line
      {{"QUJD", "\tQUJD"}, D::kOutsideAlphabet},
      {{"QUJD-_"}, D::kOutsideAlphabet},  // the URL alphabet is not the mail one
      // With two characters lost in transit the groups no longer come out even.
      {{"QUJDREVG", "R0hJ", "Sks="}, nullptr},
      {{"QUJDREVG", "R0", "Sks="}, D::kNotWholeGroups},
      {{"QUJDREVG", "R0hJ", "Sk"}, D::kNotWholeGroups},
      {{"QUJDREVG", "R0hJSw=="}, nullptr},
      {{"QUJDREVG", "hJSw=="}, D::kMisplacedPadding},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& line : c.lines) trace += "[" + line + "]";
    SCOPED_TRACE(trace);
    Base64StreamDecoder decoder;
    std::string out;
    for (const std::string& line : c.lines) decoder.decode(line, out);
    decoder.finish(out);
    EXPECT_STREQ(decoder.damage(), c.damage);
  }
}

TEST(DecodersTest, CharactersOutsideTheAlphabetCountAsZero) {
  std::string out;
  decodeBase64Line("Zm9v!!!!\x80\xff#*", out);
  EXPECT_EQ(out, std::string("foo") + std::string(3, '\0') + std::string(3, '\0'));
}

TEST(DecodersTest, UuencodeLines) {
  const LineCase cases[] = {
      {"#0V%T", "Cat"},
      {"\"2&D`", "Hi"},                     // short final group padded with the grave accent
      {"\"2&D ", "Hi"},                     // ... or with a blank
      {"!00", "A"},                         // ... or not at all
      {"$        ", std::string(4, '\0')},  // blanks read as graves (value 0)
      {"`", ""},                            // the closing line of a block carries no bytes
      {"", ""},
      {"M  $\" P0%!@<(\"0H+# T.#Q 1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL",
       std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                   "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"
                   " !\"#$%&'()*+,",
                   45)},
      // a line shorter than its count still yields the announced number of bytes
      {"&0V%T", std::string("Cat\0\0\0", 6)},
      // characters past the announced count are ignored
      {"!00xyzxyz", "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    decodeUuencodeLine(c.input, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(DecodersTest, XxencodeLines) {
  const LineCase cases[] = {
      {"1Eq3o", "Cat"}, {"0G4Y+", "Hi"},
      {"-EE++", "A"},   {"8++20+kE3-UQ60E++", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10)},
      {"+", ""},        {"1Eq", std::string("C`\0", 3)},  // short line padded with the value 0 ("+")
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    decodeXxencodeLine(c.input, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(DecodersTest, QuotedPrintable) {
  struct Case {
    std::string input;
    std::string expected;
    bool wellFormed = true;
  };
  const Case cases[] = {
      {"a=3Db\r\n", "a=b\r\n"},
      {"x=20\r\n", "x \r\n"},
      {"=E4=e4\r\n", "\xe4\xe4\r\n"},         // lower-case digits are read too
      {"soft line=\r\n", "soft line"},        // soft break: no line end
      {"soft line=  \t\r\n", "soft line"},    // ... with blanks a transport added after it
      {"trailing  \t \r\n", "trailing\r\n"},  // trailing white space dropped
      {"keep=20  \r\n", "keep \r\n"},         // ... but an encoded blank stays
      {"end=", "end"},
      {"", ""},
      {"\r\n", "\r\n"},
      {"a=3D=3D=\n", "a=="},
      // Broken escapes: the bytes as before, and the fault reported.
      {"=A x\r\n", "\n x\r\n", false},  // one hex digit
      {"=A\r\n", "\n\r\n", false},      // one hex digit at the line end
      {"x=A", "x\n", false},
      {"=xy\r\n", "xy\r\n", false},  // "=" followed by no digit
      {"a=G1\r\n", "aG1\r\n", false},
      {"a= b\r\n", "a b\r\n", false},  // a blank after "=" inside the line
      {"a==\r\n", "a", false},         // "=" followed by "="
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    EXPECT_EQ(decodeQuotedPrintable(c.input, out), c.wellFormed);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace dz::mail
