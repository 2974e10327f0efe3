/*
 * Tests header encoding end to end: choosing a header charset from the system language, turning
 * header text into encoded words (Q, B or unencoded "8"), folding long runs, CP932 to ISO-2022-JP
 * conversion, the charset converter's failure modes and address encoding. The fixtures kWestern
 * and kJapanese are built once from chooseHeaderCharset and shared by the encoding tests. Several
 * tests decode each produced word with a local base64 decoder to prove every word stands alone.
 */
#include "mail/message/header_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/message/charset.h"

namespace dz::mail {
namespace {

// Per the table below, Western gives UTF-8 words in Q encoding with CP1252 as the local code page,
// and Japanese gives ISO-2022-JP in B with an empty fourth field.
const HeaderCharset kWestern = chooseHeaderCharset(SystemLanguage::Western);
const HeaderCharset kJapanese = chooseHeaderCharset(SystemLanguage::Japanese);

TEST(HeaderCharsetChoice, FollowsTheSystemLanguage) {
  struct Case {
    const char* locale;
    SystemLanguage language;
    HeaderCharset choice;
    const char* codePage;
  };
  // Each row checks three mappings in turn: locale to language, language to header charset,
  // language to code page. Locales without a codeset, such as "C", "POSIX" or "zh_SG", still map
  // to a language. Only the UTF-8 locales give UTF-8 as the code page.
  const Case cases[] = {
      {"de_DE.ISO-8859-15", SystemLanguage::Western, {TransferHeader::Utf8, "Q", "UTF-8", "CP1252"}, "CP1252"},
      {"de_DE.UTF-8", SystemLanguage::Utf8, {TransferHeader::Utf8, "Q", "UTF-8", "UTF-8"}, "UTF-8"},
      {"ja_JP.UTF-8", SystemLanguage::Utf8, {TransferHeader::Utf8, "Q", "UTF-8", "UTF-8"}, "UTF-8"},
      {"C.utf8", SystemLanguage::Utf8, {TransferHeader::Utf8, "Q", "UTF-8", "UTF-8"}, "UTF-8"},
      {"C", SystemLanguage::Western, {TransferHeader::Utf8, "Q", "UTF-8", "CP1252"}, "CP1252"},
      {"POSIX", SystemLanguage::Western, {TransferHeader::Utf8, "Q", "UTF-8", "CP1252"}, "CP1252"},
      {"ja_JP.SJIS", SystemLanguage::Japanese, {TransferHeader::Iso2022Jp, "B", "ISO-2022-JP", ""}, "CP932"},
      {"zh_CN.GB18030", SystemLanguage::ChineseSimplified, {TransferHeader::Utf8, "B", "UTF-8", "CP936"}, "CP936"},
      {"zh_SG", SystemLanguage::ChineseSimplified, {TransferHeader::Utf8, "B", "UTF-8", "CP936"}, "CP936"},
      {"zh_TW.Big5", SystemLanguage::ChineseTraditional, {TransferHeader::Utf8, "B", "UTF-8", "CP950"}, "CP950"},
      {"zh_HK.BIG5-HKSCS", SystemLanguage::ChineseTraditional, {TransferHeader::Utf8, "B", "UTF-8", "CP950"}, "CP950"},
      {"ko_KR.EUC-KR", SystemLanguage::Korean, {TransferHeader::Utf8, "B", "UTF-8", "CP949"}, "CP949"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(languageOfLocale(c.locale), c.language);
    EXPECT_EQ(chooseHeaderCharset(c.language), c.choice);
    EXPECT_STREQ(codePageOf(c.language), c.codePage);
  }
  // The overload without arguments takes the language from the ScopedSystemLanguage object here,
  // so it must give the same value as the Japanese fixture.
  const ScopedSystemLanguage japanese(SystemLanguage::Japanese);
  EXPECT_EQ(chooseHeaderCharset(), kJapanese);
}

TEST(EncodeHeaderText, Western) {
  struct Case {
    std::string text;
    std::string specials;
    std::string encoded;
  };
  // Only words with 8-bit bytes are encoded. Two such words split by one space merge into one
  // encoded word with "_" for the space, but a plain word between them keeps them apart.
  // Whitespace around words is copied unchanged. A special character passed in, here ",", or "_"
  // inside an encoded word becomes a hex escape (=2C, =5F).
  const Case cases[] = {
      {"Your Application", "", "Your Application"},
      {"", "", ""},
      {"Gr\xFC\xDF"
       "e aus K\xF6ln",
       "", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus =?UTF-8?Q?K=C3=B6ln?="},
      {"Gr\xFC\xDF"
       "e K\xF6ln",
       "", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_K=C3=B6ln?="},
      {"  \xE4  b", "", "  =?UTF-8?Q?=C3=A4?=  b"},
      {"M\xFCller, Hans", std::string(kAddressSpecials), "=?UTF-8?Q?M=C3=BCller=2C?= Hans"},
      {"a=b? \xE4_", "", "a=b? =?UTF-8?Q?=C3=A4=5F?="},
      {"x\t\xE4", "", "x\t=?UTF-8?Q?=C3=A4?="},
      // Windows-1252 characters that ISO-8859-1 lacks, and a byte that is no character at all.
      {"5 \x80 \x84Zitat\x93", "", "5 =?UTF-8?Q?=E2=82=AC_=E2=80=9EZitat=E2=80=9C?="},
      {"a\x81", "", "=?UTF-8?Q?a=3F?="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encodeHeaderText(c.text, c.specials, kWestern), c.encoded);
  }
}

TEST(EncodeHeaderText, LongRunsContinueOnNewLinesWithinColumn75) {
  const std::string text(60, '\xE4');
  const std::string encoded = encodeHeaderText(text, "", kWestern);
  const std::string open = "=?UTF-8?Q?";
  // Opening (10) + 2 gives 12; each "=C3=A4" takes 6, so 10 fit before 75 would be passed.
  std::string expected;
  // The expected text is built 10 characters per word, giving 6 words joined by CR LF tab. Each
  // word takes 10 + 60 + 2 = 72 columns; an eleventh character would make 78.
  for (int done = 0; done < 60;) {
    const int n = std::min(10, 60 - done);
    if (done > 0) expected += "?=\r\n\t";
    expected += open;
    for (int i = 0; i < n; ++i) expected += "=C3=A4";
    done += n;
  }
  expected += "?=";
  EXPECT_EQ(encoded, expected);
}

TEST(EncodeHeaderText, Base64AndUnencoded) {
  // With "B", the bytes are taken as already UTF-8 and base64-encoded as they are: "café" is 63 61
  // 66 C3 A9, which gives "Y2Fmw6k=".
  const HeaderCharset b{TransferHeader::Bit8, "B", "UTF-8", ""};
  EXPECT_EQ(encodeHeaderText("caf\xC3\xA9", "", b), "=?UTF-8?B?Y2Fmw6k=?=");
  // The "8" style leaves the text unencoded, so the 8-bit bytes go into the header raw.
  const HeaderCharset eight{TransferHeader::Bit8, "8", "ISO-8859-1", ""};
  EXPECT_EQ(encodeHeaderText("Gr\xFC\xDF"
                             "e",
                             "", eight),
            "Gr\xFC\xDF"
            "e");
}

TEST(EncodeHeaderText, JapaneseIsConvertedToIso2022JpThenBase64) {
  // "tesuto" in katakana, CP932.
  EXPECT_EQ(encodeHeaderText("\x83"
                             "e\x83X\x83g",
                             "", kJapanese),
            "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=");
  // Pure ASCII needs no conversion and stays plain even with the Japanese charset.
  EXPECT_EQ(encodeHeaderText("abc", "", kJapanese), "abc");
  // In Q form, the ESC bytes of the JIS shift sequences become =1B; "$", "B", "%", "F", "(" are
  // printable and stay as they are.
  const HeaderCharset japaneseQ{TransferHeader::Iso2022Jp, "Q", "ISO-2022-JP", ""};
  EXPECT_EQ(encodeHeaderText("\x83"
                             "e a",
                             "", japaneseQ),
            "=?ISO-2022-JP?Q?=1B$B%F=1B(B?= a");
  // The "8" form still converts to ISO-2022-JP but writes the JIS bytes raw.
  const HeaderCharset japanese8{TransferHeader::Iso2022Jp, "8", "ISO-2022-JP", ""};
  EXPECT_EQ(encodeHeaderText("\x83"
                             "e a",
                             "", japanese8),
            "\x1b$B%F\x1b(B a");
}

// Each alphabet character adds 6 bits, and a byte is output whenever 8 or more are pending, so
// "Y2Fm" (24 bits) gives "caf". Decoding stops at the first character outside the alphabet, which
// is how "=" padding ends it.
std::string decodeBase64(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    const std::size_t v =
        std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
    if (v == std::string_view::npos) break;
    value = value << 6 | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(value >> bits & 0xFF);
    }
  }
  return out;
}

// Thirty repeats make a run too long for one word. The check is that every word opens and closes
// its own JIS shift and fits in 75 columns, so a cut never falls inside a shifted sequence.
TEST(EncodeHeaderText, LongJapaneseTextGivesWordsThatDecodeOnTheirOwn) {
  std::string text;
  for (int i = 0; i < 30; ++i)
    text +=
        "\x83"
        "e\x83X\x83g";      // "tesuto" in katakana
  text += " abc \xB6\xDE";  // ASCII word, half-width "ga"
  const std::string encoded = encodeHeaderText(text, "", kJapanese);
  std::string roundTrip;
  std::size_t words = 0;
  // Setting start to end inside the body makes the next search begin after this word's "?=" rather
  // than inside it.
  for (std::size_t start = encoded.find("=?"); start != std::string::npos;
       start = encoded.find("=?", start + 1)) {
    const std::size_t open = std::string_view("=?ISO-2022-JP?B?").size();
    ASSERT_EQ(encoded.compare(start, open, "=?ISO-2022-JP?B?"), 0);
    const std::size_t end = encoded.find("?=", start + open);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end + 2 - start, 75u);
    const std::string jis = decodeBase64(std::string_view(encoded).substr(start + open, end - start - open));
    EXPECT_TRUE(jis.starts_with("\x1b$B")) << jis;
    EXPECT_TRUE(jis.ends_with("\x1b(B")) << jis;
    roundTrip += iso2022JpToCp932(jis);
    ++words;
    start = end;
  }
  EXPECT_GT(words, 3u);
  EXPECT_TRUE(encoded.find("?=\r\n\t=?ISO-2022-JP?B?") != std::string::npos);
  // The ASCII word "abc" between the Japanese runs stays unencoded, set off by single spaces.
  EXPECT_TRUE(encoded.find("?= abc =?ISO-2022-JP?B?") != std::string::npos);
  std::string expected;
  for (int i = 0; i < 30; ++i)
    expected +=
        "\x83"
        "e\x83X\x83g";
  // The half-width "ga" comes back as the full-width character, because the conversion to
  // ISO-2022-JP widens half-width katakana.
  EXPECT_EQ(roundTrip, expected + "\x83K");  // full-width "ga"
}

// Chinese and Korean text goes out as UTF-8 in base64 words; a long run is cut between
// characters, so that every word is valid UTF-8 by itself.
TEST(EncodeHeaderText, ChineseAndKoreanAreConvertedToUtf8WordsThatDecodeOnTheirOwn) {
  const HeaderCharset chinese = chooseHeaderCharset(SystemLanguage::ChineseSimplified);
  EXPECT_EQ(encodeHeaderText("\xD6\xD0\xCE\xC4 ok", "", chinese), "=?UTF-8?B?5Lit5paH?= ok");
  EXPECT_EQ(encodeHeaderText("\xB0\xA1", "", chooseHeaderCharset(SystemLanguage::Korean)), "=?UTF-8?B?6rCA?=");
  // The "8" style with this charset converts CP936 to UTF-8 but writes the bytes unencoded.
  EXPECT_EQ(encodeHeaderText("\xD6\xD0", "", {TransferHeader::Utf8, "8", "UTF-8", "CP936"}), "\xE4\xB8\xAD");

  std::string text;
  // 40 characters make 120 UTF-8 bytes, more than one word holds, so the run must be split.
  for (int i = 0; i < 40; ++i) text += "\xD6\xD0";  // 40 times U+4E2D, 3 bytes each in UTF-8
  const std::string encoded = encodeHeaderText(text, "", chinese);
  std::string roundTrip;
  std::size_t words = 0;
  const std::string open = "=?UTF-8?B?";
  for (std::size_t start = encoded.find("=?"); start != std::string::npos; start = encoded.find("=?", start + 1)) {
    ASSERT_EQ(encoded.compare(start, open.size(), open), 0);
    const std::size_t end = encoded.find("?=", start + open.size());
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end + 2 - start, 75u);
    const std::string bytes = decodeBase64(std::string_view(encoded).substr(start + open.size(), end - start - open.size()));
    // Each character here is 3 bytes, so a word length that is not a multiple of 3 would mean a
    // cut inside a character.
    EXPECT_EQ(bytes.size() % 3, 0u) << "a word holds whole characters";
    // Conversion from UTF-8 throws CharsetError on invalid bytes (see the converter test), so not
    // throwing shows the word is valid UTF-8 by itself.
    EXPECT_NO_THROW(convertCharset(bytes, "UTF-8", "UTF-16LE"));
    roundTrip += bytes;
    ++words;
    start = end;
  }
  EXPECT_GT(words, 1u);
  EXPECT_EQ(roundTrip, convertCharset(text, "CP936", "UTF-8"));
}

// A half-width kana followed by a voiced or semi-voiced mark becomes one full-width character, so
// six input bytes give three JIS characters.
TEST(Iso2022Jp, HalfWidthKatakanaBecomeFullWidth) {
  // ka + voiced mark, ha + semi-voiced mark, u + voiced mark.
  EXPECT_EQ(cp932ToIso2022Jp("\xB6\xDE\xCA\xDF\xB3\xDE"), "\x1b$B%,%Q%t\x1b(B");
  EXPECT_EQ(cp932ToIso2022Jp("\xC3\xBD\xC4"), "\x1b$B%F%9%H\x1b(B");
  EXPECT_EQ(cp932ToIso2022Jp("a\x83"
                             "eb"),
            "a\x1b$B%F\x1b(Bb");
  EXPECT_EQ(iso2022JpToCp932("a\x1b$B%F\x1b(Bb"),
            "a\x83"
            "eb");
  // Invalid input does not throw; a lone lead byte at the end is dropped.
  EXPECT_EQ(cp932ToIso2022Jp("x\x83"), "x");
}

// By default, invalid input and unknown charset names throw CharsetError. With OnInvalid::Replace,
// each invalid sequence becomes the given replacement instead.
TEST(CharsetConverter, ConvertsAndReportsFailures) {
  EXPECT_EQ(convertCharset("Gr\xFC\xDF"
                           "e \x80",
                           "CP1252", "UTF-8"),
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC");
  EXPECT_THROW(convertCharset("\xFF", "UTF-8", "CP1252"), CharsetError);
  EXPECT_THROW(CharsetConverter("NO-SUCH-CHARSET", "UTF-8"), CharsetError);
  const CharsetConverter lenient("UTF-8", "CP1252", CharsetConverter::OnInvalid::Replace, "?");
  EXPECT_EQ(lenient.convert("a\xFF"
                            "b"),
            "a?b");
  EXPECT_EQ(lenient.convert("\xE2\x82\xAC"), "\x80");  // each call starts afresh
}

// A bare address has no name. A name with specials is quoted, with inner quotes backslash-escaped.
// An 8-bit name goes into encoded words, with its comma escaped. An address without "@" passes
// through unchanged, and an empty list gives an empty string.
TEST(EncodeAddressForHeader, Forms) {
  EmailAddressList list;
  list.add(EmailAddress("a@b.c", ""));
  list.add(EmailAddress("hm@x.org", "Meier, \"Hans\""));
  list.add(EmailAddress("m@x.org", "M\xFCller, Hans"));
  EXPECT_EQ(encodeAddressListForHeader(list, kWestern),
            "a@b.c, \"Meier, \\\"Hans\\\"\" <hm@x.org>, =?UTF-8?Q?M=C3=BCller=2C?= Hans <m@x.org>");
  EXPECT_EQ(encodeAddressForHeader(EmailAddress("nodomain", ""), kWestern), "nodomain");
  EXPECT_EQ(encodeAddressListForHeader(EmailAddressList(), kWestern), "");
}

}  // namespace
}  // namespace dz::mail
