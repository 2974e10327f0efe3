#include "data/codepage.h"

#include <gtest/gtest.h>

namespace dz::data {
namespace {

TEST(CodePage, Windows1252RoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const auto utf8 = toUtf8(all, CodePage::Windows1252);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(fromUtf8(*utf8, CodePage::Windows1252), all);
  EXPECT_EQ(*toUtf8("M\xFC\x80", CodePage::Windows1252), "M\xC3\xBC\xE2\x82\xAC");
}

TEST(CodePage, UnrepresentableTextIsReportedOrReplaced) {
  EXPECT_FALSE(fromUtf8("\xE4\xB8\xAD", CodePage::Windows1252));  // a Chinese character
  EXPECT_EQ(fromUtf8Lossy("a\xE4\xB8\xAD" "b", CodePage::Windows1252), "a?b");
  EXPECT_FALSE(fromUtf8("\xFF", CodePage::Windows1252)) << "invalid UTF-8";
  EXPECT_EQ(fromUtf8("\xE4\xB8\xAD", CodePage::Cp936), std::string("\xD6\xD0"));
  EXPECT_FALSE(toUtf8("\xD6", CodePage::Cp936)) << "a lone lead byte";
}

TEST(CodePage, FollowsTheLocaleCharacterSetThenItsLanguage) {
  struct Case {
    const char* locale;
    CodePage expected;
  };
  const Case cases[] = {{"C", CodePage::Windows1252},          {"POSIX", CodePage::Windows1252},
                        {"C.UTF-8", CodePage::Utf8},           {"de_DE.UTF-8", CodePage::Utf8},
                        {"ja_JP.UTF-8", CodePage::Utf8},       {"tr_TR.utf8@euro", CodePage::Utf8},
                        {"de_DE.ISO-8859-1", CodePage::Windows1252}, {"ja_JP.SJIS", CodePage::Cp932},
                        {"zh_CN.GB18030", CodePage::Cp936},    {"zh_TW.Big5", CodePage::Cp950},
                        {"ko_KR.EUC-KR", CodePage::Cp949},     {"ja_JP", CodePage::Cp932}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(codePageForLocale(c.locale), c.expected);
  }
  EXPECT_EQ(codePageForSetting("UTF-8"), CodePage::Utf8);
  EXPECT_EQ(codePageForSetting("utf8"), CodePage::Utf8);
  EXPECT_EQ(codePageForSetting("1252"), CodePage::Windows1252);
  EXPECT_EQ(codePageForSetting("950"), CodePage::Cp950);
  EXPECT_EQ(codePageForSetting("1250"), std::nullopt);
  EXPECT_EQ(codePageForSetting(""), std::nullopt);
}

// Names in several scripts, one outside the Basic Multilingual Plane.
const char* const kNames[] = {"Wa\xC5\x82\xC4\x99sa", "Y\xC4\xB1lmaz", "Nguy\xE1\xBB\x85n",
                              "\xD0\x82\xD0\xBE\xD1\x80\xD1\x92\xD0\xB5\xD0\xB2\xD0\xB8\xD1\x9B",
                              "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82",
                              "\xE5\xB1\xB1\xE7\x94\xB0", "Ana \xF0\x9F\x98\x80"};

TEST(CodePage, Utf8HoldsEveryCharacterAndRefusesBrokenText) {
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(toUtf8(name, CodePage::Utf8), std::string(name));
    EXPECT_EQ(fromUtf8(name, CodePage::Utf8), std::string(name));
    EXPECT_EQ(fromUtf8Lossy(name, CodePage::Utf8), name);
    // Under the legacy code page the same names lose their letters, as before.
    EXPECT_NE(fromUtf8Lossy(name, CodePage::Windows1252).find('?'), std::string::npos);
  }
  EXPECT_FALSE(toUtf8("M\xFCller", CodePage::Utf8)) << "a Windows-1252 byte";
  EXPECT_FALSE(fromUtf8("\xED\xA0\x80", CodePage::Utf8)) << "a surrogate";
  EXPECT_EQ(toUtf8Lossy("M\xFCller \xC3", CodePage::Utf8), "M?ller ?");
  EXPECT_EQ(codePageNumber(CodePage::Utf8), 65001);
}

TEST(CodePage, Utf8CountsCharactersAndNeverCutsOne) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t maxChars;
    std::size_t bytes;
  };
  std::string emoji30;
  for (int i = 0; i < 30; ++i) emoji30 += "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"ASCII", "abcdef", 4, 4},
      {"two-byte letters", "\xC5\x82\xC4\x99x", 2, 4},
      {"30 four-byte characters fit 30", emoji30, 30, 120},
      {"31 four-byte characters cut to 30", emoji30 + "\xF0\x9F\x98\x80", 30, 120},
      {"mixed runs", "ab\xE5\xB1\xB1" "cd\xE7\x94\xB0", 4, 6},
      {"a character cut short at the end counts as none", "ab\xE5\xB1", 3, 2},
      {"a stray byte counts as one", "\xFF" "ab", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bytesOfCharacters(c.text, c.maxChars, CodePage::Utf8), c.bytes);
  }
}

TEST(CodePage, TablesConvertFromTheirCodePageIntoUtf8WithoutLoss) {
  struct Case {
    int codePage;
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {1250, "Wa\xB3\xEAsa", "Wa\xC5\x82\xC4\x99sa"},
      {1254, "Y\xFDlmaz", "Y\xC4\xB1lmaz"},
      {1251, "\x80\xEE\xF0\x90\xE5\xE2\xE8\x9E", "\xD0\x82\xD0\xBE\xD1\x80\xD1\x92\xD0\xB5\xD0\xB2\xD0\xB8\xD1\x9B"},
      {1253, "\xD0\xE1", "\xCE\xA0\xCE\xB1"},
      {852, "Wa\x88\xA9sa", "Wa\xC5\x82\xC4\x99sa"},
      {866, "\x8F\xA5", "\xD0\x9F\xD0\xB5"},
      {932, "\x8E\x52\x93\x63", "\xE5\xB1\xB1\xE7\x94\xB0"},
      {65001, "Ana \xF0\x9F\x98\x80", "Ana \xF0\x9F\x98\x80"},
      {1252, "M\xFCller", "M\xC3\xBCller"},
      {0, "M\xFCller", "M\xC3\xBCller"},     // none recorded: read as 1252
      {4242, "M\xFCller", "M\xC3\xBCller"},  // unknown: read as 1252
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(convertLossy(c.bytes, c.codePage, CodePage::Utf8), c.utf8);
  }
  EXPECT_TRUE(isKnownCodePage(1250));
  EXPECT_FALSE(isKnownCodePage(0));
  EXPECT_FALSE(isKnownCodePage(4242));
  EXPECT_EQ(fallbackCodePage(CodePage::Utf8), 1252);
  EXPECT_EQ(fallbackCodePage(CodePage::Cp932), 932);
}

}  // namespace
}  // namespace dz::data
