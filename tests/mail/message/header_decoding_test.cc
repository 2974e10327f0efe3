#include "mail/message/header_decoding.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/message/charset.h"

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
      {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},  // blanks between two words go
      {"=?windows-1252?Q?x?=\r\n\t =?ISO-8859-1?Q?y?=", "xy"},
      {"=?ISO-8859-1?Q?a?= b =?ISO-8859-1?Q?c?=", "a b c"},  // other text between them stays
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
      {"=?X-NOBODY-KNOWS?Q?x?=", "=?X-NOBODY-KNOWS?Q?x?="},  // charsets iconv lacks stay encoded
      {"=?bad name?Q?x?= =?ISO-8859-1?Q?=FC?=", "=?bad name?Q?x?= \xfc"},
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

// Mail programs today write UTF-8 and other charsets; the text arrives in the system code page,
// each character it lacks as one "?".
TEST(HeaderDecodingTest, OtherCharsetsAreConvertedToTheSystemCodePage) {
  const Case western[] = {
      {"=?UTF-8?Q?Bewerbung_M=C3=BCller?=", "Bewerbung M\xfcller"},
      {"=?utf-8?B?TcO8bGxlcg==?=", "M\xfcller"},
      {"=?UTF-8?Q?=E2=82=AC?=", "\x80"},                    // the euro sign of CP1252
      {"=?UTF-8?Q?=C5=81=C3=B3d=C5=BA?=", "?\xf3" "d?"},       // one "?" per missing character
      {"=?UTF-8?B?w7w=?= =?UTF-8?B?w7w=?=", "\xfc\xfc"},   // adjacent words join
      {"=?UTF-8?Q?=C3?= =?UTF-8?Q?=BC?=", "\xfc"},          // even inside a character
      {"=?UTF-8*de?Q?=C3=A4?=", "\xe4"},                    // language after the charset
      {"=?us-ascii?Q?plain?=", "plain"},
      {"=?KOI8-R?B?8NLJ18XU?=", "??????"},                  // Cyrillic: nothing fits
      {"=?UTF-8?Q?a=FFb?=", "a?b"},                         // invalid UTF-8
  };
  for (const auto& c : western) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decodeHeaderText(c.input), c.expected);
  }
  const ScopedSystemLanguage japanese(SystemLanguage::Japanese);
  EXPECT_EQ(decodeHeaderText("=?UTF-8?B?5pel5pys?="), "\x93\xfa\x96\x7b");  // "日本" in CP932
}

// Mail programs that write raw 8-bit header text without declaring a character set mostly write
// UTF-8; older ones wrote the sender's code page.
TEST(HeaderDecodingTest, RawEightBitTextIsReadAsUtf8WhenItIsValidUtf8) {
  const Case western[] = {
      {"Bewerbung M\xc3\xbcller", "Bewerbung M\xfcller"},
      {"Bewerbung M\xfcller", "Bewerbung M\xfcller"},  // Windows-1252 stays as it is
      {"\xe2\x82\xac 5", "\x80 5"},
      {"\xc5\x81\xc3\xb3w \xc5\xba", "?\xf3w ?"},  // one "?" per character the code page lacks
      {"M\xc3\xbcller =?ISO-8859-1?Q?K=F6ln?= Gr\xc3\xbc\xc3\x9f", "M\xfcller K\xf6ln Gr\xfc\xdf"},
      // Not UTF-8: overlong forms, surrogates, truncated and stray sequences keep their bytes.
      {"\xc0\xbc", "\xc0\xbc"},
      {"\xed\xa0\x80", "\xed\xa0\x80"},
      {"M\xc3", "M\xc3"},
      {"\xbc\xc3\xbc", "\xbc\xc3\xbc"},
      {"\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
  };
  for (const auto& c : western) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decodeHeaderText(c.input), c.expected);
  }
  const ScopedSystemLanguage japanese(SystemLanguage::Japanese);
  EXPECT_EQ(decodeHeaderText("\xe6\x97\xa5\xe6\x9c\xac.db"), "\x93\xfa\x96\x7b.db");  // "日本" in UTF-8
  EXPECT_EQ(decodeHeaderText("\x93\xfa\x96\x7b.db"), "\x93\xfa\x96\x7b.db");          // ... and in CP932
}

// On a UTF-8 system every declared character set converts without loss, raw UTF-8 stays, and raw
// bytes that are not UTF-8 are read as Windows-1252, so that only UTF-8 enters.
TEST(HeaderDecodingTest, Utf8SystemKeepsEveryCharacter) {
  const ScopedSystemLanguage utf8(SystemLanguage::Utf8);
  const Case cases[] = {
      {"=?UTF-8?B?V2HFgsSZc2E=?=", "Wa\xC5\x82\xC4\x99sa"},
      {"=?ISO-8859-2?Q?Wa=B3=EAsa?=", "Wa\xC5\x82\xC4\x99sa"},
      {"=?windows-1251?B?gO7wkOXi6J4=?=", "\xD0\x82\xD0\xBE\xD1\x80\xD1\x92\xD0\xB5\xD0\xB2\xD0\xB8\xD1\x9B"},
      {"=?ISO-8859-9?Q?Y=FDlmaz?=", "Y\xC4\xB1lmaz"},
      {"=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"=?UTF-8?Q?Ana_=F0=9F=98=80?=", "Ana \xF0\x9F\x98\x80"},
      {"Nguy\xE1\xBB\x85n.db", "Nguy\xE1\xBB\x85n.db"},  // raw UTF-8, as some mailers send names
      {"M\xFCller.db", "M\xC3\xBCller.db"},              // raw Windows-1252
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decodeHeaderText(c.input), c.expected);
  }
  // Parameter values (RFC 2231) in a declared character set, and without one.
  EXPECT_EQ(textInSystemCodePage("Wa\xB3\xEAsa.db", "ISO-8859-2"), "Wa\xC5\x82\xC4\x99sa.db");
  EXPECT_EQ(textInSystemCodePage("\xE5\xB1\xB1.db", "utf-8*ja"), "\xE5\xB1\xB1.db");
  EXPECT_EQ(textInSystemCodePage("M\xFC.db", "x-unknown"), "M\xC3\xBC.db");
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
