#include "mail/message/decoders.h"

#include <gtest/gtest.h>

#include <string>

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
// every text of up to eight characters over letters, "/", "=" and a stray byte, whole or split.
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
  const char symbols[] = {'Q', '/', '=', '*'};
  for (std::size_t length : {4, 8}) {
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < length; ++i) combinations *= 4;
    for (std::size_t n = 0; n < combinations; ++n) {
      std::string text;
      for (std::size_t rest = n, i = 0; i < length; ++i, rest /= 4) text.push_back(symbols[rest % 4]);
      const std::string expected = reference(text);
      for (std::size_t split : {std::size_t{0}, std::size_t{4}}) {
        Base64StreamDecoder decoder;
        std::string out;
        decoder.decode(std::string_view(text).substr(0, split), out);
        decoder.decode(std::string_view(text).substr(split), out);
        decoder.finish(out);
        ASSERT_EQ(out, expected) << text << " split at " << split;
      }
    }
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
  const LineCase cases[] = {
      {"a=3Db\r\n", "a=b\r\n"},
      {"x=20\r\n", "x \r\n"},
      {"=E4=e4\r\n", "\xe4\xe4\r\n"},
      {"soft line=\r\n", "soft line"},        // soft break: no line end
      {"trailing  \t \r\n", "trailing\r\n"},  // trailing white space dropped
      {"keep=20  \r\n", "keep \r\n"},         // ... but an encoded blank stays
      {"=A x\r\n", "\n x\r\n"},               // one hex digit is enough
      {"=xy\r\n", "xy\r\n"},                  // "=" without digits vanishes
      {"end=", "end"},
      {"", ""},
      {"\r\n", "\r\n"},
      {"a=3D=3D=\n", "a=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    decodeQuotedPrintable(c.input, out);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace dz::mail
