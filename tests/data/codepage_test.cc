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

TEST(CodePage, FollowsTheLocaleLanguage) {
  struct Case {
    const char* locale;
    CodePage expected;
  };
  const Case cases[] = {{"C", CodePage::Windows1252},         {"de_DE.UTF-8", CodePage::Windows1252},
                        {"ja_JP.UTF-8", CodePage::Cp932},     {"zh_CN.UTF-8", CodePage::Cp936},
                        {"zh_TW.UTF-8", CodePage::Cp950},     {"ko_KR.EUC-KR", CodePage::Cp949}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(codePageForLocale(c.locale), c.expected);
  }
}

}  // namespace
}  // namespace dz::data
