#include "mail/message/header_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace dz::mail {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(HeaderDecodingTest, EncodedWords) {
  const Case cases[] = {
      {"=?ISO-8859-1?Q?Bewerbung_M=FCller?=", "Bewerbung M\xfcller"},
      {"=?iso-8859-1?q?a=3d=3Db?=", "a==b"},  // hex digits in either case
      {"=?ISO-8859-1?B?TfxsbGVy?=", "M\xfcller"},
      {"=?iso-8859-15?b?QQ==?=", "A"},  // padding NULs removed
      {"=?ISO-8859-1?B?QQ?=", "A"},     // short last group
      {"=?windows-1252?Q?=80_sign?=", "\x80 sign"},
      {"Re: =?ISO-8859-1?Q?Gr=FC=DFe?= aus =?ISO-8859-1?Q?K=F6ln?=",
       "Re: Gr\xfc\xdf"
       "e aus K\xf6ln"},
      {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "a b"},    // blanks between words remain
      {"=?windows-1252?Q?x?= =?ISO-8859-1?Q?y?=", "x y"},  // both kinds, in any order
      {"=?ISO-8859-1?Q?x?==?windows-1252?Q?y?=", "xy"},
      {"=?ISO-8859-1?X?QQ==?=", "A"},     // any other letter reads as B
      {"=?ISO-8859-1?Q?a=zz?=", "a=zz"},  // bad escape copied
      {"=?ISO-8859-1?Q?a=F?=", "a=F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decodeHeaderText(c.input), c.expected);
  }
}

TEST(HeaderDecodingTest, TextThatIsNotADecodableWordStays) {
  const Case cases[] = {
      {"", ""},
      {"Velmo application", "Velmo application"},
      {"=?UTF-8?Q?x?=", "=?UTF-8?Q?x?="},  // other charsets stay encoded
      {"=?UTF-8?B?w7w=?= =?ISO-8859-1?Q?=FC?=", "=?UTF-8?B?w7w=?= \xfc"},
      {"=?ISO-8859-1?Q?unclosed", "=?ISO-8859-1?Q?unclosed"},
      {"=?ISO-8859-1", "=?ISO-8859-1"},
      {"=?ISO-8859-1?Q", "=?ISO-8859-1?Q"},
      {"a=?iso?", "a=?iso?"},
      {std::string("a\0b", 3), "ab"},  // NUL bytes go anyway
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decodeHeaderText(c.input), c.expected);
  }
}

TEST(HeaderDecodingTest, DecodedTextIsNotDecodedAgain) {
  // "=?ISO-8859-1?Q?x?=" encoded as a Q word
  EXPECT_EQ(decodeHeaderText("=?ISO-8859-1?Q?=3D=3FISO-8859-1=3FQ=3Fx=3F=3D?="), "=?ISO-8859-1?Q?x?=");
}

TEST(HeaderDecodingTest, Iso2022JpIsConvertedToTheJapaneseCodePage) {
  // "日本" in ISO-2022-JP is ESC $ B F| K\ ESC ( B, in CP932 93 FA 96 7B.
  EXPECT_EQ(decodeHeaderText("=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?="), "\x93\xfa\x96\x7b");
  EXPECT_EQ(decodeHeaderText("=?iso-2022-jp?Q?=1B$BF|K\\=1B(B?="), "\x93\xfa\x96\x7b");
}

}  // namespace
}  // namespace dz::mail
