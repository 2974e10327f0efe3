/*
 * Checks the mail message model by observing its results. It covers header lookup and replacement,
 * folding at a given width, what `clearAll` resets, encoder choice, part tallies, the boundary
 * stack, attachment files on disk and the header block that `buildHeaders` produces.
 * `AttachmentFiles` gives each test its own directory and removes it afterwards. `BuildHeaders`
 * installs a fixed clock and language for each test, and `letter` resets a message to one baseline
 * before each case changes a field.
 */
#include "mail/message/message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dz::mail {
namespace {

using namespace std::chrono;
using Lines = std::vector<std::string>;

// Adds each line as its own entry, so a continuation line stays a separate element, as the size of
// 2 checked further down shows.
HeaderList listOf(const Lines& lines) {
  HeaderList list;
  for (const std::string& line : lines) list.add(line);
  return list;
}

TEST(HeaderListValue, Lookup) {
  const HeaderList list = listOf({"Subject: Hello", "content-type: multipart/mixed;", "\tboundary=\"x\"",
                                  " charset=\"y\"", "To:  a@b.c  ", "X-Empty:", "Cc: one", "", " two"});
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"Subject", "Hello"},
      {"SUBJECT", "Hello"},
      {"Content-Type", "multipart/mixed; boundary=\"x\" charset=\"y\""},
      {"To", "a@b.c"},
      {"X-Empty", ""},
      {"Cc", "one"},  // an empty line ends the joining
      {"Missing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.value(c.name), c.value);
  }

  // The settings are changed on a copy so that the cases above keep the default behaviour.
  HeaderList exact = list;
  exact.matchCase = true;
  EXPECT_EQ(exact.value("SUBJECT"), "");
  exact.joinContinuations = false;
  // Lowercase "content-type" still matches under `matchCase`, because the stored line spells the
  // name that way. Without joining, only the first line's value is returned.
  EXPECT_EQ(exact.value("content-type"), "multipart/mixed;");
}

TEST(HeaderListSetValue, ReplacesDeletesAndAdds) {
  HeaderList list = listOf({"From: a", "Subject: old", " old continuation", "\tmore", "To: b"});
  // The whole field, with both continuation lines, becomes one line that uses the caller's
  // spelling of the name.
  list.setValue("subject", "new");
  EXPECT_EQ(list.lines(), (Lines{"From: a", "subject: new", "To: b"}));

  // An empty value deletes the field, and deleting a field that is absent leaves the list
  // unchanged.
  list.setValue("Cc", "");
  EXPECT_EQ(list.lines(), (Lines{"From: a", "subject: new", "To: b"}));

  // A name not present is appended at the end.
  list.setValue("Date", "today");
  EXPECT_EQ(list.lines(), (Lines{"From: a", "subject: new", "To: b", "Date: today"}));

  HeaderList withContinuation = listOf({"A: 1", "B: 2", " 2b", "", " not mine", "C: 3"});
  // Deleting removes " 2b" but stops at the empty line, so " not mine" survives even though it
  // begins with a blank.
  withContinuation.setValue("B", "");
  EXPECT_EQ(withContinuation.lines(), (Lines{"A: 1", "", " not mine", "C: 3"}));

  HeaderList unfolded = listOf({"A: 1", " 1b"});
  // With `foldOnWrite` off, the 102-character value stays on one line. Only the name line is
  // rewritten, and the old continuation " 1b" is kept as entry 1.
  unfolded.foldOnWrite = false;
  unfolded.setValue("A", std::string(100, 'x') + " y");
  EXPECT_EQ(unfolded.size(), 2u);
  EXPECT_EQ(unfolded[1], " 1b");
}

TEST(HeaderFolding, Lines) {
  const std::string word70(70, 'w');
  struct Case {
    std::string line;
    Lines lines;
  };
  // The break goes after the last blank, tab or comma met before column 78 was passed, which
  // for a long first word is the blank after the name.
  const Case cases[] = {
      {"Subject: short", {"Subject: short"}},
      {std::string(77, 'x') + " y", {std::string(77, 'x'), " y"}},   // 79 do not
      {std::string(76, 'x') + " y", {std::string(76, 'x') + " y"}},  // 78 columns fit
      {"Subject: a " + word70 + " tail", {"Subject: a", " " + word70 + " tail"}},
      {"Subject: " + word70 + " tail", {"Subject:", " " + word70 + " tail"}},
      {"To: " + std::string(60, 'a') + ", " + std::string(20, 'b') + ", c",
       {"To: " + std::string(60, 'a') + ",", " " + std::string(20, 'b') + ", c"}},
      // Nothing inside double quotes is broken, not even far past the width.
      {"From: \"" + word70 + " " + word70 + "\" <a@b.c>",
       {"From:", " \"" + word70 + " " + word70 + "\"", " <a@b.c>"}},
      {"X-Long:" + std::string(120, 'z'), {"X-Long:" + std::string(120, 'z')}},
      {"A: one\r\n two", {"A: one", " two"}},
      {"Content-Type: text/plain;\r\n\tcharset=\"x\"", {"Content-Type: text/plain;", "\tcharset=\"x\""}},
      {"Subject: x " + word70 + " a b c d e f g h i j k l m n o p q r s t u v w x y z " + word70,
       {"Subject: x", " " + word70 + " a b c", " d e f g h i j k l m n o p q r s t u v w x y z",
        " " + word70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Width 78 is the same width that the header-building tests below rely on.
    const Lines folded = foldHeaderLine(c.line, 78, SystemLanguage::Western);
    EXPECT_EQ(folded, c.lines);
    // No output line may carry a CR or LF byte, whatever the input held.
    for (const std::string& line : folded) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  }
}

TEST(MessageModel, ClearAllResetsHeaderFieldsAndContentButKeepsSettings) {
  Message m;
  m.from.setText("Hans <h@x.org>");
  m.recipients.setAddressListText("a@b.c");
  m.subject = "s";
  m.priority = MessagePriority::Lowest;
  m.date = LocalTime{};
  m.headerLines.add("X: 1");
  m.boundaryStack.push("B");
  m.body.push_back("line");
  m.parts.addText();
  m.messageId = "<id@x>";
  m.noEncode = true;
  m.setEncoding(MessageEncoding::UU);
  m.mailFlags = kMailFlagSeen;

  // After this, header and content fields must be back at their defaults, while `messageId`,
  // `noEncode` and the encoding choice survive.
  m.clearAll();
  EXPECT_EQ(m.from, EmailAddress());
  EXPECT_TRUE(m.recipients.empty());
  EXPECT_EQ(m.subject, "");
  EXPECT_EQ(m.priority, MessagePriority::Normal);
  // A cleared date means the send time is taken from the clock.
  EXPECT_TRUE(m.useNowForDate());
  EXPECT_TRUE(m.headerLines.empty());
  EXPECT_EQ(m.boundaryStack.current(), "");
  EXPECT_TRUE(m.body.empty());
  EXPECT_TRUE(m.parts.empty());
  EXPECT_EQ(m.mailFlags, 0u);
  EXPECT_EQ(m.messageId, "<id@x>");
  EXPECT_TRUE(m.noEncode);
  EXPECT_EQ(m.encoding(), MessageEncoding::UU);
  // The UU message encoding maps to the "UUE" attachment encoder name.
  EXPECT_EQ(m.attachmentEncoding(), "UUE");
}

TEST(MessageModel, EncodingSelectsTheAttachmentEncoder) {
  Message m;
  EXPECT_EQ(m.attachmentEncoding(), "MIME");
  // The name is matched without regard to case and stored in upper case.
  m.setAttachmentEncoding("xxe");
  EXPECT_EQ(m.attachmentEncoding(), "XXE");
  try {
    // An unknown encoder name throws `NetError`, and the earlier choice "XXE" stays in place.
    m.setAttachmentEncoding("YENC");
    FAIL() << "no error";
  } catch (const NetError& e) {
    EXPECT_STREQ(e.what(), "YENC: Botschafts-Encoder nicht gefunden");
  }
  EXPECT_EQ(m.attachmentEncoding(), "XXE");
  // Choosing the MIME message encoding switches the attachment encoder back to "MIME".
  m.setEncoding(MessageEncoding::Mime);
  EXPECT_EQ(m.attachmentEncoding(), "MIME");
}

TEST(MessageModel, PartsTallyAndAssignment) {
  MessageParts parts;
  parts.addText().body = {"hi"};
  Attachment& related = parts.addAttachment("/tmp/dir/photo.bmp");
  related.partHeaders.setValue("Content-ID", "<p1>");
  parts.addAttachment("/tmp/cv.db");
  // Counts are recomputed here. The attachment carrying a Content-ID counts both as an attachment
  // and as related, giving 2 and 1.
  parts.tallyParts();
  EXPECT_EQ(parts.textPartTally(), 1);
  EXPECT_EQ(parts.attachmentTally(), 2);
  EXPECT_EQ(parts.relatedTally(), 1);
  // The file name is the last component of the given path, while `storedPath` keeps the full path.
  EXPECT_EQ(related.attachmentFileName, "photo.bmp");
  EXPECT_EQ(related.storedPath(), "/tmp/dir/photo.bmp");
  // `textAt` indexes text parts only, so with one text part index 1 gives null.
  EXPECT_EQ(parts.textAt(1), nullptr);
  ASSERT_NE(parts.textAt(0), nullptr);

  related.setContentType("image/bmp");
  related.setContentDisposition("inline");
  related.extraHeaders.add("X-A: 1");
  related.setTempFile(true);
  Attachment copy;
  // `assignFrom` copies the descriptive fields but not the stored path or the temporary-file flag,
  // so the copy owns no file.
  copy.assignFrom(related);
  EXPECT_EQ(copy.contentType(), "image/bmp");
  EXPECT_EQ(copy.contentDisposition(), "inline");
  EXPECT_EQ(copy.attachmentFileName, "photo.bmp");
  EXPECT_EQ(copy.extraHeaders.lines(), Lines{"X-A: 1"});
  EXPECT_EQ(copy.storedPath(), "");
  EXPECT_FALSE(copy.isTempFile());
  // Clears the flag again so that `/tmp/dir/photo.bmp` is not treated as a temporary file when the
  // parts go away. The later test shows that adopted temporary files are deleted with their
  // message.
  related.setTempFile(false);
}

TEST(MessageModel, BoundaryStack) {
  MimeBoundaryStack stack;
  // Pushing an empty boundary is ignored.
  stack.push("");
  EXPECT_EQ(stack.size(), 0u);
  stack.push("OUTER");
  stack.push("outer");  // equal to the top without regard to case
  stack.push("INNER");
  EXPECT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack.current(), "INNER");
  stack.pop();
  EXPECT_EQ(stack.current(), "OUTER");
  stack.pop();
  // Popping an empty stack is harmless, and `current` is then empty.
  stack.pop();
  EXPECT_EQ(stack.current(), "");
}

class AttachmentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep directories apart when tests run in parallel.
    dir_ = std::filesystem::temp_directory_path() /
           ("dz_attachment_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The unnamed stream is flushed and closed at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

TEST_F(AttachmentFiles, TemporaryFileIsRemovedWithTheAttachmentAfterStoring) {
  // The explicit length of 11 keeps the NUL byte. NUL, CR LF and a lone dot check that storing
  // copies bytes exactly.
  const std::string bytes("cv\0table\r\n.", 11);
  const std::string temp = file("Vel1.tmp", bytes);
  const std::string kept = file("kept.db", "x");
  {
    Message m;
    Attachment& attachment = m.parts.addAttachment();
    attachment.attachmentFileName = "cv.db";
    // Adopting marks the file as owned by the attachment, unlike `notOwned`, which only refers to
    // an existing path.
    attachment.adoptTemporaryFile(temp);
    Attachment& notOwned = m.parts.addAttachment(kept);
    EXPECT_FALSE(notOwned.isTempFile());

    // `storeAs` copies the adopted file to the target name and returns true.
    EXPECT_TRUE(attachment.storeAs((dir_ / "cv.db").string()));
    EXPECT_EQ(read((dir_ / "cv.db").string()), bytes);
    m.clearAll();
    // `clearAll` deletes the adopted temporary file, while the merely referenced `kept.db` must
    // still exist after the message is gone.
    EXPECT_FALSE(std::filesystem::exists(temp));
  }
  EXPECT_TRUE(std::filesystem::exists(kept));

  const std::string temp2 = file("Vel2.tmp", "y");
  {
    Message m;
    // Destroying the message without `clearAll` deletes an adopted file too.
    m.parts.addAttachment().adoptTemporaryFile(temp2);
  }
  EXPECT_FALSE(std::filesystem::exists(temp2));
}

TEST_F(AttachmentFiles, StoreAsNeverOverwrites) {
  Attachment attachment(file("source.db", "new bytes"));
  const std::string existing = file("cv.db", "old");
  try {
    // An existing target is never replaced: `storeAs` throws `AttachmentStoreError` and the old
    // bytes stay.
    attachment.storeAs(existing);
    FAIL() << "no error";
  } catch (const AttachmentStoreError& e) {
    EXPECT_STREQ(e.what(), "Fehler beim Speichern der Anlage.");
  }
  EXPECT_EQ(read(existing), "old");

  Attachment missing((dir_ / "gone.tmp").string());
  // A missing source also throws and leaves no partial output file behind.
  EXPECT_THROW(missing.storeAs((dir_ / "out.db").string()), AttachmentStoreError);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.db"));
}

// Header blocks are built on a fixed clock one hour east of UTC, Western system language.
class BuildHeaders : public ::testing::Test {
 protected:
  // The clock reads 13:05:09 UTC with a 60-minute offset, which gives the "14:05:09 +0100" in the
  // expected Date header.
  BuildHeaders()
      : clock_(sys_days{year{2026} / 12 / 7} + hours{13} + minutes{5} + seconds{9}, minutes{60}),
        scopedClock_(clock_),
        language_(SystemLanguage::Western) {}

  static Message& letter(Message& m) {
    // `clearAll` keeps the message id, so the id is set again here to give every case the same
    // baseline.
    m.clearAll();
    // A plain name in the address field is written to From unchanged.
    m.from.address = "Personal Office";
    m.recipients.setAddressListText("anna@example.org");
    m.subject = "Your Application";
    m.body = {"Dear Ms X", "Thank you."};
    m.messageId = "<4f1c@example.org>";
    return m;
  }

  FixedClock clock_;
  ScopedClock scopedClock_;
  ScopedSystemLanguage language_;
};

TEST_F(BuildHeaders, PlainLetterDeclaresItsTextAndHasAnId) {
  Message m;
  // ASCII-only body lines of at most 998 characters give "7bit". The default priority gives
  // "X-Priority: 3".
  EXPECT_EQ(letter(m).buildHeaders().lines(),
            (Lines{"From: Personal Office", "Subject: Your Application", "To: anna@example.org",
                   "Content-Type: text/plain; charset=UTF-8", "MIME-Version: 1.0",
                   "Content-Transfer-Encoding: 7bit", "Date: Mon, 7 Dec 2026 14:05:09 +0100",
                   "Message-ID: <4f1c@example.org>", "X-Priority: 3", "X-Library: direzavuzedidoz 1.0"}));
  // A byte above 127 switches the body to quoted-printable.
  m.body = {"Gr\xFC\xDF" "e"};
  EXPECT_EQ(m.buildHeaders().value("Content-Transfer-Encoding"), "quoted-printable");
  // A 999-character line also forces quoted-printable, while 998 still counts as 7bit.
  m.body = {std::string(999, 'a')};
  EXPECT_EQ(m.buildHeaders().value("Content-Transfer-Encoding"), "quoted-printable");
  m.body = {std::string(998, 'a')};
  EXPECT_EQ(m.buildHeaders().value("Content-Transfer-Encoding"), "7bit");
}

TEST_F(BuildHeaders, NewMessageIdsAreRandomAtTheSendersDomain) {
  const std::string id = newMessageId("hr@Example-1.org");
  // The expected form is "<", 32 lowercase hex digits, "@", the 13-character domain and ">", 47
  // characters in all. The hex run ends at index 33, and the domain keeps its case.
  EXPECT_EQ(id.size(), 1 + 32 + 1 + 13 + 1) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 1), 33u) << id;
  EXPECT_TRUE(id.starts_with("<") && id.ends_with("@Example-1.org>")) << id;
  EXPECT_NE(newMessageId("hr@example.org"), newMessageId("hr@example.org"));
  for (const char* sender : {"Personal Office", "", "a@", "a@b c", "a@x.org>", "a@.org", "a@x..org", "a@x\r\n"}) {
    SCOPED_TRACE(sender);
    // A sender that is not a well-formed address without blanks or control bytes falls back to the
    // localhost domain.
    EXPECT_TRUE(newMessageId(sender).ends_with("@localhost>"));
  }
  Message m;
  // An empty `messageId` makes `buildHeaders` generate one from the From domain.
  letter(m).messageId.clear();
  m.from.address = "hr@example.org";
  const std::string built = m.buildHeaders().value("Message-ID");
  EXPECT_TRUE(built.starts_with("<") && built.ends_with("@example.org>")) << built;
}

TEST_F(BuildHeaders, AllFieldsInOrder) {
  Message m;
  letter(m);
  m.from.name = "M\xFCller, Hans";
  m.from.address = "hm@x.org";
  m.recipients.setAddressListText("a@b.c, Anna <anna@example.org>");
  m.ccList.add(EmailAddress("c@d.e", ""));
  m.bccList.add(EmailAddress("secret@x.org", ""));
  m.newsGroups = {"de.test", "de.misc"};
  m.contentTransferEncoding = "8bit";
  m.sender.setText("s@x.org");
  m.replyTo.add(EmailAddress("r@x.org", "Reply Desk"));
  m.organization = "K\xF6ln GmbH";
  m.receiptRecipient.address = "rr@x.org";
  m.references = "<ref@x>";
  m.date = LocalTime{local_days{year{2026} / 1 / 2}} + hours{3};
  m.priority = MessagePriority::Highest;
  m.messageId = "<never@written>";
  m.headerLines.add("Return-Path: <hm@x.org>");
  m.headerLines.add("Subject: replaced in place");
  m.extraHeaders.add("X-Mailer: agent");
  // Raw `headerLines` come first, and their Subject line is replaced in place by the message
  // subject. Bcc is never written, and newsgroups are joined without blanks. The non-ASCII name is
  // Q-encoded in UTF-8, with its comma escaped as =2C. The given local date is shown with the
  // clock's offset, and `extraHeaders` follow X-Library.
  EXPECT_EQ(m.buildHeaders().lines(),
            (Lines{"Return-Path: <hm@x.org>", "Subject: Your Application",
                   "From: =?UTF-8?Q?M=C3=BCller=2C?= Hans <hm@x.org>",
                   "To: a@b.c, \"Anna\" <anna@example.org>", "Cc: c@d.e", "Newsgroups: de.test,de.misc",
                   "Content-Transfer-Encoding: 8bit", "Sender: s@x.org", "Reply-To: \"Reply Desk\" <r@x.org>",
                   "Organization: =?UTF-8?Q?K=C3=B6ln?= GmbH", "Disposition-Notification-To: rr@x.org",
                   "References: <ref@x>", "Date: Fri, 2 Jan 2026 03:00:00 +0100",
                   "Message-ID: <never@written>", "X-Priority: 1",
                   "X-Library: direzavuzedidoz 1.0", "X-Mailer: agent"}));
}

TEST_F(BuildHeaders, Priorities) {
  const std::pair<MessagePriority, const char*> cases[] = {{MessagePriority::Highest, "1"},
                                                           {MessagePriority::High, "2"},
                                                           {MessagePriority::Normal, "3"},
                                                           {MessagePriority::Low, "4"},
                                                           {MessagePriority::Lowest, "5"}};
  // Highest to Lowest map to X-Priority 1 through 5.
  for (const auto& [priority, text] : cases) {
    Message m;
    letter(m).priority = priority;
    EXPECT_EQ(m.buildHeaders().value("X-Priority"), text);
  }
}

TEST_F(BuildHeaders, ContentTypeFromPartsAndCharset) {
  Message m;
  letter(m).charSet = "ISO-8859-1";
  m.contentType = "text/plain";
  const HeaderList plain = m.buildHeaders();
  ASSERT_TRUE(plain.indexOfName("Content-Type"));
  const std::size_t at = *plain.indexOfName("Content-Type");
  // With a charset, the Content-Type is written as two lines with the charset quoted, and no
  // MIME-Version appears for a single text body.
  EXPECT_EQ(plain[at], "Content-Type: text/plain;");
  EXPECT_EQ(plain[at + 1], "\tcharset=\"ISO-8859-1\"");
  EXPECT_FALSE(plain.indexOfName("MIME-Version"));
  // Building twice gives the same block: the message is not changed.
  EXPECT_EQ(m.buildHeaders().lines(), plain.lines());
  EXPECT_EQ(m.contentType, "text/plain");

  m.charSet.clear();
  // Parts take precedence over `contentType`: one attachment gives multipart/mixed with a fixed
  // boundary and a MIME-Version.
  m.parts.addAttachment("/tmp/cv.db");
  HeaderList mixed = m.buildHeaders();
  EXPECT_EQ(mixed.value("Content-Type"), "multipart/mixed; boundary=\"=_NextPart_2rfkdrzvsadvnqw3nerasdf\"");
  EXPECT_EQ(mixed.value("MIME-Version"), "1.0");

  // A Content-ID on a part changes the outer type to multipart/related with a different fixed
  // boundary.
  m.parts[0].partHeaders.setValue("Content-ID", "<x>");
  EXPECT_EQ(m.buildHeaders().value("Content-Type"),
            "multipart/related; type=\"multipart/alternative\"; "
            "boundary=\"=_NextPart_2relrfksadvnqdrzvw3nerasdf\"");

  Message texts;
  // A body plus an added text part and no attachments gives multipart/alternative.
  letter(texts).parts.addText();
  EXPECT_EQ(texts.buildHeaders().value("Content-Type"),
            "multipart/alternative; boundary=\"=_NextPart_2rfkdrzvsadvnqw3nerasdf\"");

  Message charsetOnly;
  letter(charsetOnly).charSet = "UTF-8";
  // With no content type, only the charset parameter is written.
  EXPECT_EQ(charsetOnly.buildHeaders().value("Content-Type"), "charset=\"UTF-8\"");
}

TEST_F(BuildHeaders, UuEncodingRefusesTextParts) {
  Message m;
  letter(m).setEncoding(MessageEncoding::UU);
  m.parts.addAttachment("/tmp/cv.db");
  m.contentType = "text/plain";
  // Under UU encoding, no Content-Type field is written even though `contentType` is set.
  EXPECT_FALSE(m.buildHeaders().indexOfName("Content-Type"));
  m.parts.addText();
  // Adding a text part makes `buildHeaders` throw `MessageError`, since UU allows only a body and
  // attachments.
  try {
    m.buildHeaders();
    FAIL() << "no error";
  } catch (const MessageError& e) {
    EXPECT_STREQ(e.what(), "Ungültige Codierung. UU gestattet nur Rumpf und Anlage");
  }
}

TEST_F(BuildHeaders, HeaderChoiceCanBeChangedByTheOwner) {
  Message m;
  letter(m).subject =
      "Gr\xFC\xDF"
      "e";
  // The callback runs during `buildHeaders`. Here it takes the subject bytes as they are and
  // B-encodes them under the windows-1252 label instead of converting them.
  m.onInitializeIso = [](HeaderCharset& charset) {
    charset.transfer = TransferHeader::Bit8;  // the bytes as they are
    charset.charset = "windows-1252";
    charset.encoding = "B";
  };
  EXPECT_EQ(m.buildHeaders().value("Subject"), "=?windows-1252?B?R3L832U=?=");
}

TEST_F(BuildHeaders, ControlCharactersInValuesAreRefused) {
  struct Case {
    const char* header;
    void (*spoil)(Message&);
  };
  const Case cases[] = {
      {"Subject", [](Message& m) { m.subject = "Hi\r\nBcc: victim@x.org"; }},
      {"To", [](Message& m) { m.recipients.add(EmailAddress("a@b.c\r\nRCPT TO:<x@y>", "")); }},
      {"From", [](Message& m) { m.from.name = std::string("A\0B", 3); }},
      {"Cc", [](Message& m) { m.ccList.add(EmailAddress("c@d.e", "Eve\n")); }},
      {"Reply-To", [](Message& m) { m.replyTo.add(EmailAddress("r@x.org\r", "")); }},
      {"Organization", [](Message& m) { m.organization = "x\ny"; }},
      {"References", [](Message& m) { m.references = "\r\n"; }},
      {"Sender", [](Message& m) { m.sender.address = "s@x.org\n"; }},
      {"Disposition-Notification-To", [](Message& m) { m.receiptRecipient.address = "\n"; }},
      {"Newsgroups", [](Message& m) { m.newsGroups = {"a\nb"}; }},
      {"Content-Type", [](Message& m) { m.charSet = "x\r\n"; }},
      {"ExtraHeaders", [](Message& m) { m.extraHeaders.add("X-Mailer: a\r\nBcc: b"); }},
      {"HeaderLines", [](Message& m) { m.headerLines.add("X: \n"); }},
  };
  // A CR, LF or NUL in any listed source makes `buildHeaders` throw `HeaderInjectionError`. The
  // message names the field in double quotes and itself contains none of those bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Message m;
    c.spoil(letter(m));
    try {
      m.buildHeaders();
      ADD_FAILURE() << "no error";
    } catch (const HeaderInjectionError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.header + "\""), std::string::npos)
          << e.what();
      EXPECT_EQ(std::string(e.what()).find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    }
  }
}

TEST_F(BuildHeaders, LongValuesAreFolded) {
  Message m;
  letter(m).recipients.setAddressListText(
      "aaaaaaaaaaaaaaaaaaaa@example.org, bbbbbbbbbbbbbbbbbbbb@example.org, cccccccccccccccccccc@example.org");
  // Entry 2 is To, after From and Subject. At width 78 the break falls after the second comma, and
  // the third address moves to a continuation line.
  EXPECT_EQ(m.buildHeaders().lines()[2],
            "To: aaaaaaaaaaaaaaaaaaaa@example.org, bbbbbbbbbbbbbbbbbbbb@example.org,");
  EXPECT_EQ(m.buildHeaders().lines()[3], " cccccccccccccccccccc@example.org");
}

}  // namespace
}  // namespace dz::mail
