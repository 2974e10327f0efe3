/*
 * Tests EmailAddress and EmailAddressList: writing an address with its display name as header
 * text, parsing such text back, and round trips between the two. Each table test starts from an
 * object holding stale values, showing that parsing replaces them completely. The error tests
 * check what was already stored when EmailParseError is thrown. The last test runs malformed and
 * very long inputs through both parsers and bounds the length of the written text.
 */
#include "mail/message/address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dz::mail {
namespace {

TEST(EmailAddressText, WrittenForm) {
  struct Case {
    const char* address;
    const char* name;
    const char* text;
  };
  // A name containing a comma, a quote or a backslash is quoted with escapes. A local part
  // containing a space, a quote or an "@" is quoted and the address is put in angle brackets.
  // Without an "@" the text is empty, or "<>" after a name.
  const Case cases[] = {
      {"a@b.c", "", "a@b.c"},
      {"a@b.c", "Hans Meier", "Hans Meier <a@b.c>"},
      {"a@b.c", "Meier, Hans", "\"Meier, Hans\" <a@b.c>"},
      {"a@b.c", "Sa\"m\\", "\"Sa\\\"m\\\\\" <a@b.c>"},
      {"first.last@b.c", "", "first.last@b.c"},
      {"x y@b.c", "", "<\"x y\"@b.c>"},
      {"a\"b@c.d", "Al", "Al <\"a\\\"b\"@c.d>"},
      {"a@b@c.d", "", "<\"a@b\"@c.d>"},  // split at the last "@"
      {"nodomain", "", ""},
      {"nodomain", "Hans", "Hans <>"},
      {"", "Hans", "Hans <>"},
      {"", "", ""},
      {"a@b.c", "A@B.C", "<a@b.c>"},  // the name equals the upper-cased address
      {"a@b.c", "a@b.c", "\"a@b.c\" <a@b.c>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + c.name);
    EXPECT_EQ(EmailAddress(c.address, c.name).text(), c.text);
  }
}

TEST(EmailAddressText, Parsing) {
  struct Case {
    const char* input;
    const char* address;
    const char* name;
  };
  // Runs of whitespace in names collapse to one space, parenthesised comments (also nested ones)
  // are dropped, and a space inside angle brackets is removed, as in "mail. x.org".
  const Case cases[] = {
      {"a@b.c", "a@b.c", ""},
      {"  a@b.c\t", "a@b.c", ""},
      {"plainword", "plainword", ""},
      {"", "", ""},
      {" \t ", "", ""},
      {"Hans Meier <hm@x.org>", "hm@x.org", "Hans Meier"},
      {"Hans   Meier <hm@x.org>", "hm@x.org", "Hans Meier"},
      {"\"Meier, Hans\" <hm@x.org>", "hm@x.org", "Meier, Hans"},
      {"\"Sa\\\"m\" <s@x.org>", "s@x.org", "Sa\"m"},
      {"<hm@x.org>", "hm@x.org", ""},
      {"<hm@mail. x.org>", "hm@mail.x.org", ""},
      {"hm@x.org (Hans Meier)", "hm@x.org", ""},
      {"Hans (the boss) <hm@x.org>", "hm@x.org", "Hans"},
      {"(a (nested) comment) hm@x.org", "hm@x.org", ""},
      {"<\"x y\"@b.c>", "x y@b.c", ""},
      {"Anna <a\\@b@c.d>", "a\\@b@c.d", "Anna"},  // no escapes outside quotes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Starts from non-empty values, so the empty inputs prove that setText clears both fields.
    EmailAddress item("old@x", "old");
    item.setText(c.input);
    EXPECT_EQ(item.address, c.address);
    EXPECT_EQ(item.name, c.name);
  }
}

// Each written form must parse back to an equal object, including the quoted and escaped names.
TEST(EmailAddressText, WrittenFormReadsBack) {
  const EmailAddress items[] = {
      {"a@b.c", ""}, {"hm@x.org", "Hans Meier"}, {"hm@x.org", "Meier, Hans"}, {"s@x.org", "Sa\"m"}};
  for (const EmailAddress& item : items) {
    SCOPED_TRACE(item.text());
    EmailAddress parsed;
    parsed.setText(item.text());
    EXPECT_EQ(parsed, item);
  }
}

TEST(EmailAddressText, AtSignAfterTheAddressIsAnError) {
  EmailAddress item;
  try {
    item.setText("<a@b.c> x@y.z");
    FAIL() << "no error";
  } catch (const EmailParseError& e) {
    EXPECT_STREQ(e.what(), "@ Outside-Adresse");
  }
  // The address from the angle brackets was stored before the stray "@" raised the error.
  EXPECT_EQ(item.address, "a@b.c");  // what was parsed before the failure
}

TEST(EmailAddressList, Parsing) {
  struct Case {
    const char* input;
    std::vector<std::string> texts;
  };
  // Groups are flattened into their members, a group with no members adds nothing, commas inside
  // comments or quotes do not split entries, and empty entries are skipped.
  const Case cases[] = {
      {"a@b.c", {"a@b.c"}},
      {"a@b.c, \"Meier, Hans\" <hm@x.org>", {"a@b.c", "\"Meier, Hans\" <hm@x.org>"}},
      {"a@b.c,c@d.e", {"a@b.c", "c@d.e"}},
      {"undisclosed-recipients:;", {}},
      {",,", {}},
      {"   ", {}},
      {"", {}},
      {"a@b.c, nodomain", {"a@b.c"}},  // an entry without "@" and name reads as empty
      {"group: a@b.c, c@d.e;", {"a@b.c", "c@d.e"}},
      {"a@b.c (x, y), c@d.e", {"a@b.c", "c@d.e"}},
      {"Hans Meier <hm@x.org>, Anna <a@b.c>", {"Hans Meier <hm@x.org>", "Anna <a@b.c>"}},
      {"\"a\\\"b, c\" <q@x.org>", {"\"a\\\"b, c\" <q@x.org>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EmailAddressList list;
    // The stale entry must be gone after parsing, which shows that setAddressListText replaces the
    // list instead of appending to it.
    list.add(EmailAddress("stale@x.org", ""));
    list.setAddressListText(c.input);
    std::vector<std::string> texts;
    for (const EmailAddress& item : list) texts.push_back(item.text());
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(EmailAddressList, TextWithoutSpecialCharactersIsOneItemUnchanged) {
  EmailAddressList list;
  list.setAddressListText("nodomain");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].address, "nodomain");
  EXPECT_EQ(list[0].text(), "");
}

TEST(EmailAddressList, ParseErrorKeepsTheItemsBefore) {
  EmailAddressList list;
  // The first entry parses, the second fails, so only the first remains and the third is never
  // read.
  EXPECT_THROW(list.setAddressListText("a@b.c, <d@e.f> x@y.z, g@h.i"), EmailParseError);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].address, "a@b.c");
}

// Inputs like those the fuzz targets feed: unbalanced quotes, brackets and comments, escapes at the
// very end, empty parts. Each must parse (or fail with the parse error) and write back.
TEST(EmailAddressHostileInput, ParsesOrFailsCleanly) {
  const std::string inputs[] = {
      "\\",
      "\"",
      "\"\\",
      "(",
      "((((a",
      ")",
      "<",
      ">",
      "<<<>>>",
      "@",
      "@@@",
      "a@",
      "<@>",
      "a@b(",
      "\"a@b",
      "<a@b",
      "a@b.",
      "..@..",
      "<a@b>>",
      "a <b <c@d>>",
      "x\\",
      "(\\",
      ":;,",
      "\t@\t",
      std::string("a\0@b\0", 6),
      std::string(5000, '(') + "a@b",
      std::string(5000, '\\') + "@",
      "\"" + std::string(3000, ',') + "\" <a@b>",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 40));
    EmailAddress item;
    // Only the absence of crashes and hangs and the size limit below matter here, so parse errors
    // are swallowed.
    try {
      item.setText(input);
    } catch (const EmailParseError&) {
    }
    (void)item.text();
    EmailAddressList list;
    try {
      list.setAddressListText(input);
    } catch (const EmailParseError&) {
    }
    // Written text may at most double the input plus 8 characters; for the one-character input
    // "\\", each entry's text may be at most 10 characters long.
    for (const EmailAddress& entry : list) EXPECT_LE(entry.text().size(), 2 * input.size() + 8);
  }
}

}  // namespace
}  // namespace dz::mail
