/*
 * Unit tests for the message reader, run on CRLF text fed through StringLineChannel. They cover
 * header fields, the body with dot-stuffing undone, nested MIME multiparts, base64,
 * quoted-printable, uuencode and xxencode decoding, and the choice of attachment file names
 * through partKindAndName. They also check errors and size limits, including cleanup of partial
 * files, noDecode mode, and splitTextLines. readMessage calls readHeaderBlock and then readBody
 * only when the header block ended at the empty line, as a POP3 client does. Decoded attachments
 * are written as temporary files under the fixture's tmp_ directory and are removed with their
 * Message.
 */
#include "mail/message/message_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail/message/decoders.h"
#include "mail/message/message_reader_test_util.h"

namespace dz::mail {
namespace {

using testing::crlf;
using testing::ScopedTmpDir;
using testing::StringLineChannel;
using Lines = std::vector<std::string>;

using testing::fileBytes;

// Reads a message the way the POP3 client does: the header block, then the body when the block
// ended with the empty line.
std::string readMessage(Message& message, StringLineChannel& channel) {
  std::string last = readHeaderBlock(message, channel, "");
  // A non-empty return ("." or a delimiter) means the message ended inside its header, so there is
  // no body to read.
  if (last.empty()) readBody(message, channel, ".");
  return last;
}

// The two base64 lines of cvBytes() as kOwnMultipart carries them: one full 76-character line and
// a short final one.
const std::string kCvBase64[] = {
    "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4j", "SA=="};

std::string cvBytes() {
  std::string bytes;
  // 58 bytes, (i·37 + 11) mod 256: the first is 11, the second 48, the last (i = 57) is 72.
  for (int i = 0; i < 58; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) % 256));
  return bytes;
}

// One full uuencoded line; the test comments state it holds the 45 bytes 0 to 44, and the leading
// 'M' is the uuencode count for 45.
const std::string kUuFullLine = "M  $\" P0%!@<(\"0H+# T.#Q 1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL";

// A message with one table attachment as the sending side of this system writes it.
const Lines kOwnMultipart = {
    "From: bewerber@example.org",
    "Subject: Velmo application",
    "To: firma@example.com",
    "Content-Type: multipart/mixed; boundary=\"=_NextPart_2rfkdrzvsadvnqw3nerasdf\"",
    "MIME-Version: 1.0",
    "Date: Mon, 7 Dec 2026 14:05:09 +0100",
    "X-Priority: 3",
    "X-Library: direzavuzedidoz 1.0",
    "",
    "This is a multi-part message in MIME format",
    "",
    "--=_NextPart_2rfkdrzvsadvnqw3nerasdf",
    "Content-Type: text/plain",
    "Content-Transfer-Encoding: 7bit",
    "",
    "Dear Sir or Madam,",
    "..the line began with a period",
    "",
    "--=_NextPart_2rfkdrzvsadvnqw3nerasdf",
    "Content-Type: application/octet-stream;",
    "        name=\"cv.db\"",
    "Content-Transfer-Encoding: base64",
    "Content-Disposition: attachment;",
    "        filename=\"cv.db\"",
    "",
    kCvBase64[0],
    kCvBase64[1],
    "",
    "--=_NextPart_2rfkdrzvsadvnqw3nerasdf--",
    "after the closing line",
    ".",
};

class MessageReaderTest : public ::testing::Test {
 protected:
  // The reader's temporary attachment files land here, and the tests check their location and
  // removal through it.
  ScopedTmpDir tmp_;
  Message message_;
};

TEST_F(MessageReaderTest, PlainMessageKeepsBodyLinesWithDotStuffingUndone) {
  // "..x" must come back as ".x". "next message" after the terminator checks that reading stops at
  // ".". The two encoded words check header decoding in the subject and in a recipient's display
  // name.
  StringLineChannel channel(crlf({"From: \"Hans M\xfcller\" <hans@example.org>",
                                  "To: a@example.com, =?ISO-8859-1?Q?J=FCrgen?= <j@example.com>",
                                  "Subject: =?ISO-8859-1?Q?Bewerbung_M=FCller?=", "X-Priority: 1 (Highest)",
                                  "", "Hello", "..x", "", ".", "next message"}));
  EXPECT_EQ(readMessage(message_, channel), "");
  EXPECT_EQ(message_.body, (Lines{"Hello", ".x", ""}));
  EXPECT_TRUE(message_.parts.empty());
  EXPECT_EQ(message_.subject, "Bewerbung M\xfcller");
  EXPECT_EQ(message_.from.address, "hans@example.org");
  ASSERT_EQ(message_.recipients.size(), 2u);
  EXPECT_EQ(message_.recipients[1].name, "J\xfcrgen");
  EXPECT_EQ(message_.priority, MessagePriority::Highest);
  // Four header lines, without the empty line that ended the block.
  EXPECT_EQ(message_.headerLines.size(), 4u);
  EXPECT_EQ(channel.rest(), "next message\r\n");  // nothing read past the terminating line
}

TEST_F(MessageReaderTest, HeaderBlockEndsAtTheEmptyLineTheTerminatorOrTheDelimiter) {
  {
    StringLineChannel channel(crlf({"Subject: only headers", ".", "rest"}));
    // "." ends the block before any empty line, and it is returned so the caller knows there is no
    // body; the following line is left unread.
    EXPECT_EQ(readHeaderBlock(message_, channel, ""), ".");
    EXPECT_EQ(message_.subject, "only headers");
    EXPECT_EQ(channel.rest(), "rest\r\n");
  }
  {
    Message message;
    StringLineChannel channel(crlf({"Subject: x", "", "END", "rest"}));
    // With a non-empty delimiter the empty line does not end the block. It is kept as a header
    // line, and only "END" ends the block.
    EXPECT_EQ(readHeaderBlock(message, channel, "END"), "END");
    EXPECT_EQ(message.headerLines.lines(), (Lines{"Subject: x", ""}));
  }
}

TEST_F(MessageReaderTest, HeaderFields) {
  // The folded Content-Type checks joining: "text/plain;" plus one blank plus the continuation
  // without its leading tab gives "text/plain; charset=...". The other fields check each header
  // the reader maps into Message.
  StringLineChannel channel(crlf({
      "content-type: text/plain;",
      "\tcharset=\"iso-8859-1\"; format=flowed",
      "Content-Transfer-Encoding: 8bit",
      "Message-Id: <1@example.org>",
      "Newsgroups: a.b, \"c,d\" , ,e",
      "Organization: =?ISO-8859-1?Q?not_decoded?=",
      "Return-Receipt-To: r@example.org",
      "References: <0@example.org>",
      "Reply-To: x@example.org, y@example.org",
      "Date: Mon, 7 Dec 2026 14:05:09 +0100",
      "Sender: s@example.org",
      "Priority: urgent",
      "X-Priority: 5",
      "",
  }));
  // A fixed clock makes the date conversion independent of the clock of the machine running the
  // test.
  const FixedClock clock(std::chrono::sys_days{}, std::chrono::minutes{60});
  const ScopedClock scoped(clock);
  readHeaderBlock(message_, channel, "");
  EXPECT_EQ(message_.contentType, "text/plain; charset=\"iso-8859-1\"; format=flowed");
  // The charset parameter comes back unquoted and in upper case.
  EXPECT_EQ(message_.charSet, "ISO-8859-1");
  EXPECT_EQ(message_.contentTransferEncoding, "8bit");
  EXPECT_EQ(message_.messageId, "<1@example.org>");
  // Split at commas outside quotes, with entries trimmed and empty ones dropped: "a.b, \"c,d\" ,
  // ,e" gives three groups.
  EXPECT_EQ(message_.newsGroups, (Lines{"a.b", "\"c,d\"", "e"}));
  // Organization is kept raw: encoded words in it are not decoded.
  EXPECT_EQ(message_.organization, "=?ISO-8859-1?Q?not_decoded?=");
  EXPECT_EQ(message_.receiptRecipient.address, "r@example.org");
  EXPECT_EQ(message_.references, "<0@example.org>");
  EXPECT_EQ(message_.replyTo.size(), 2u);
  ASSERT_TRUE(message_.date.has_value());
  EXPECT_EQ(*message_.date, std::chrono::local_days{std::chrono::year{2026} / 12 / 7} +
                                std::chrono::hours{14} + std::chrono::minutes{5} + std::chrono::seconds{9});
  EXPECT_EQ(message_.sender.address, "s@example.org");
  // "urgent" maps to High, not Highest.
  EXPECT_EQ(message_.priority, MessagePriority::High);  // "Priority" wins over "X-Priority"
  // A non-multipart Content-Type pushes no boundary.
  EXPECT_EQ(message_.boundaryStack.size(), 0u);
}

TEST_F(MessageReaderTest, PriorityAndCharsetValues) {
  struct Case {
    std::string headers;
    MessagePriority priority;
    std::string charSet;
  };
  // X-Priority is read from its leading number 1 to 5 ("2 (High)" gives High), "Non-Priority"
  // gives Low, and other words or numbers out of range leave Normal. An empty Priority header does
  // not hide X-Priority. The charset parameter name is matched in any case, an unclosed quote
  // still yields the value, and later parameters are not taken in.
  const Case cases[] = {
      {"X-Priority: 5", MessagePriority::Lowest, ""},
      {"X-Priority: 2 (High)", MessagePriority::High, ""},
      {"X-Priority: Non-Priority", MessagePriority::Low, ""},
      {"X-Priority: high", MessagePriority::Normal, ""},
      {"X-Priority: 0", MessagePriority::Normal, ""},  // no priority of the five
      {"X-Priority: 9", MessagePriority::Normal, ""},
      {"Priority:\r\nX-Priority: 4", MessagePriority::Low, ""},
      {"Content-Type: text/plain; charset=utf-8; x=y", MessagePriority::Normal, "UTF-8"},
      {"Content-Type: text/plain; CHARSET=\"windows-1252", MessagePriority::Normal, "WINDOWS-1252"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    Message message;
    // Each case is a header block followed by the empty line that ends it.
    StringLineChannel channel(c.headers + "\r\n\r\n");
    readHeaderBlock(message, channel, "");
    EXPECT_EQ(message.priority, c.priority);
    EXPECT_EQ(message.charSet, c.charSet);
    // None of these cases has a Date header, so date must stay empty.
    EXPECT_FALSE(message.date.has_value());
  }
}

TEST_F(MessageReaderTest, OwnMultipartMessageGivesTextPartAndByteExactAttachment) {
  StringLineChannel channel(crlf(kOwnMultipart));
  readMessage(message_, channel);
  EXPECT_TRUE(channel.atEnd());
  // The top-level body keeps the preamble, its empty line and the epilogue, but no part lines.
  EXPECT_EQ(message_.body,
            (Lines{"This is a multi-part message in MIME format", "", "after the closing line"}));
  ASSERT_EQ(message_.parts.size(), 2u);

  const TextPart* text = message_.parts.textAt(0);
  ASSERT_NE(text, nullptr);
  // The text part's "..the line" comes back with one period, so dot-stuffing is undone inside
  // parts too.
  EXPECT_EQ(text->body, (Lines{"Dear Sir or Madam,", ".the line began with a period", ""}));
  EXPECT_EQ(text->contentType(), "text/plain");
  EXPECT_EQ(text->contentTransfer(), "7bit");

  const Attachment* cv = message_.parts.attachmentAt(1);
  ASSERT_NE(cv, nullptr);
  EXPECT_EQ(cv->attachmentFileName, "cv.db");
  EXPECT_EQ(cv->contentTransfer(), "base64");
  // a continuation line joins as: line, one blank, continuation without its first character
  EXPECT_EQ(cv->contentDisposition(), "attachment;        filename=\"cv.db\"");
  EXPECT_EQ(fileBytes(cv->storedPath()), cvBytes());
  EXPECT_EQ(message_.boundaryStack.size(), 0u);  // the closing line popped the boundary
}

TEST_F(MessageReaderTest, AttachmentFilesAreTemporaryAndGoWithTheMessage) {
  StringLineChannel channel(crlf(kOwnMultipart));
  readMessage(message_, channel);
  // The decoded attachment is a temporary file in tmp_ with a ".tmp" extension, whose name begins
  // with "Vel".
  const std::filesystem::path stored = message_.parts.attachmentAt(1)->storedPath();
  EXPECT_EQ(stored.parent_path(), tmp_.path());
  EXPECT_TRUE(stored.filename().string().starts_with("Vel"));
  EXPECT_EQ(stored.extension(), ".tmp");
  EXPECT_TRUE(message_.parts.attachmentAt(1)->isTempFile());

  const std::filesystem::path kept = tmp_.path() / "kept.db";
  // storeAs puts the bytes at the kept path. clearAll then removes the temporary file, and the
  // kept copy stays with the same bytes.
  message_.parts.attachmentAt(1)->storeAs(kept.string());
  message_.clearAll();
  EXPECT_FALSE(std::filesystem::exists(stored));
  EXPECT_EQ(fileBytes(kept.string()), cvBytes());
}

TEST_F(MessageReaderTest, NestedMultipartAlternativeInsideMixed) {
  // Checks a multipart/alternative inside multipart/mixed, a quoted-printable soft break ("soft="
  // plus " break" gives "a soft break"), dot-stuffing undone inside a nested part, an encoded-word
  // file name in a quoted parameter, and "--OUTER", whose case differs from the declared boundary.
  StringLineChannel channel(crlf({
      "Content-Type: multipart/mixed; boundary=outer",
      "",
      "--outer",
      "Content-Type: multipart/alternative; boundary=\"inner\"",
      "",
      "--inner",
      "Content-Type: text/plain; charset=iso-8859-1",
      "Content-Transfer-Encoding: quoted-printable",
      "",
      "Gr=FC=DFe, a soft=",
      " break",
      "..dot",
      "--inner",
      "Content-Type: text/html",
      "",
      "<p>x</p>",
      "--inner--",
      "",
      "--OUTER",
      "Content-Type: application/octet-stream; name=\"=?ISO-8859-1?Q?Lebenslauf_M=FCller.db?=\"",
      "Content-Transfer-Encoding: base64",
      "",
      "SGVsbG8NCldvcmxkDQo=",
      "--outer--",
      ".",
  }));
  readMessage(message_, channel);
  ASSERT_EQ(message_.parts.size(), 4u);
  // The multipart/alternative part itself is read as a text part holding its (empty) preamble.
  ASSERT_NE(message_.parts.textAt(0), nullptr);
  EXPECT_TRUE(message_.parts.textAt(0)->body.empty());
  ASSERT_NE(message_.parts.textAt(1), nullptr);
  EXPECT_EQ(message_.parts.textAt(1)->body, (Lines{"Gr\xfc\xdf"
                                                   "e, a soft break",
                                                   ".dot"}));
  ASSERT_NE(message_.parts.textAt(2), nullptr);
  EXPECT_EQ(message_.parts.textAt(2)->body, (Lines{"<p>x</p>"}));
  const Attachment* file = message_.parts.attachmentAt(3);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->attachmentFileName, "Lebenslauf M\xfcller.db");
  EXPECT_EQ(fileBytes(file->storedPath()), "Hello\r\nWorld\r\n");
  EXPECT_EQ(message_.body, (Lines{""}));  // the line between the inner closing and "--OUTER"
}

TEST_F(MessageReaderTest, WholeBodyEncodedMessageIsOnePart) {
  {
    // When the whole body is base64 text, it becomes a single decoded text part split at CRLF, and
    // the top-level body is empty. The transfer encoding is reported in its original case.
    StringLineChannel channel(crlf({
        "Content-Type: text/plain",
        "Content-Transfer-Encoding: BASE64",
        "",
        "SGVsbG8NCldvcmxkDQo=",
        "",
        ".",
    }));
    readMessage(message_, channel);
    EXPECT_TRUE(message_.body.empty());
    ASSERT_EQ(message_.parts.size(), 1u);
    ASSERT_NE(message_.parts.textAt(0), nullptr);
    EXPECT_EQ(message_.parts.textAt(0)->body, (Lines{"Hello", "World"}));
    EXPECT_EQ(message_.parts.textAt(0)->contentTransfer(), "BASE64");
  }
  {
    Message message;
    // An application/octet-stream body with a name becomes a single attachment, and the name is
    // taken from the unquoted parameter.
    StringLineChannel channel(crlf({"Content-Type: application/octet-stream; name=x.db",
                                    "Content-Transfer-Encoding: base64", "", "SGVsbG8NCldvcmxkDQo=", "."}));
    readMessage(message, channel);
    const Attachment* file = message.parts.attachmentAt(0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->attachmentFileName, "x.db");
    EXPECT_EQ(file->contentType(), "application/octet-stream; name=x.db");
    EXPECT_EQ(fileBytes(file->storedPath()), "Hello\r\nWorld\r\n");
  }
}

TEST_F(MessageReaderTest, MultipartWithEightBitTopLevelEncodingReadsItsPartHeaders) {
  // An 8bit transfer encoding on the multipart header must not stop the reader from parsing the
  // part headers and decoding the base64 attachment.
  StringLineChannel channel(
      crlf({"Content-Type: multipart/mixed; boundary=\"b\"", "Content-Transfer-Encoding: 8bit", "", "--b",
            "Content-Type: application/octet-stream; name=\"a.db\"", "Content-Transfer-Encoding: base64", "",
            "SGVsbG8NCldvcmxkDQo=", "--b--", "."}));
  readMessage(message_, channel);
  ASSERT_EQ(message_.parts.size(), 1u);
  ASSERT_NE(message_.parts.attachmentAt(0), nullptr);
  EXPECT_EQ(message_.parts.attachmentAt(0)->attachmentFileName, "a.db");
  EXPECT_EQ(fileBytes(message_.parts.attachmentAt(0)->storedPath()), "Hello\r\nWorld\r\n");
}

TEST_F(MessageReaderTest, DoubleDashWithoutBoundaryStartsAPart) {
  // With no boundary declared, a bare "--" line still opens a part. Its header ends at the empty
  // line, and "text" before it stays in the body.
  StringLineChannel channel(crlf({"Subject: x", "", "text", "--", "X-Header: y", "", "part line", "."}));
  readMessage(message_, channel);
  EXPECT_EQ(message_.body, (Lines{"text"}));
  ASSERT_EQ(message_.parts.size(), 1u);
  EXPECT_EQ(message_.parts.textAt(0)->body, (Lines{"part line"}));
}

TEST(PartKindAndNameTest, KindAndPresentedFileName) {
  struct Case {
    std::string contentType;
    std::string disposition;
    PartKind kind;
    std::string fileName;
  };
  // An unquoted filename runs to the end of the line ("a.db; size=10"), while a quoted one stops
  // at its closing quote. The disposition's filename beats the Content-Type name. A name or
  // filename with no value gives an empty name, but the part is still an attachment. Text types
  // and message/partial stay text; message/rfc822 is always a file.
  const Case cases[] = {
      {"text/plain", "", PartKind::Text, ""},
      {"text/plain", "inline", PartKind::Text, ""},
      {"application/octet-stream", "attachment", PartKind::Attachment, ""},
      {"application/octet-stream", "ATTACHMENT ; size=3", PartKind::Attachment, ""},
      {"application/octet-stream", "attachment; filename=a.db; size=10", PartKind::Attachment,
       "a.db; size=10"},
      {"application/octet-stream", "attachment; filename=\"a b.db\"; size=10", PartKind::Attachment,
       "a b.db"},
      {"application/octet-stream; name=\"t.db\"", "inline", PartKind::Attachment, "t.db"},
      {"application/octet-stream; name=\"t.db\"", "attachment; filename=\"d.db\"", PartKind::Attachment,
       "d.db"},
      {"application/octet-stream; NAME=\"unclosed", "", PartKind::Attachment, "unclosed"},
      {"image/png; name=\"=?ISO-8859-1?Q?Foto_M=FCller.png?=\"", "", PartKind::Attachment,
       "Foto M\xfcller.png"},
      {"application/x; name", "", PartKind::Attachment, ""},
      {"application/x", "attachment; filename", PartKind::Attachment, ""},
      // Raw 8-bit names: UTF-8 when they are valid UTF-8, else Windows-1252.
      {"application/octet-stream", "attachment; filename=\"M\xc3\xbcller CV.DB\"", PartKind::Attachment,
       "M\xfcller CV.DB"},
      {"application/octet-stream; name=M\xc3\xbcller.db", "", PartKind::Attachment, "M\xfcller.db"},
      {"application/octet-stream", "attachment; filename=\"M\xfcller CV.DB\"", PartKind::Attachment,
       "M\xfcller CV.DB"},
      // A declared character set is followed, even when the bytes would read as UTF-8.
      {"application/octet-stream", "attachment; filename*=ISO-8859-1''M%C3%BC.db", PartKind::Attachment,
       "M\xc3\xbc.db"},
      {"application/octet-stream", "attachment; filename*=''M%C3%BC.db", PartKind::Attachment, "M\xfc.db"},
      // A forwarded message is a file whatever its disposition.
      {"message/rfc822", "", PartKind::Attachment, ""},
      {"Message/RFC822", "inline", PartKind::Attachment, ""},
      {"message/rfc822; name=\"fwd.eml\"", "inline", PartKind::Attachment, "fwd.eml"},
      {"message/partial; id=x", "", PartKind::Text, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType + " | " + c.disposition);
    const PartKindAndName found = partKindAndName(c.contentType, c.disposition);
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.fileName, c.fileName);
  }
}

TEST_F(MessageReaderTest, UuencodeAndXxencodeBlocks) {
  // 45 bytes 0..44 as one full line, then "Cat" on a short line.
  StringLineChannel channel(crlf({
      "Subject: uu",
      "",
      "see attachments",
      "begin 660 cv.db",
      kUuFullLine,
      "#0V%T",
      "`",
      "end",
      "between",
      "BEGIN 644 x.db",
      "",
      "h++20+kE3-UQ60Ec91+oC1l+F2VAI3FML4-YO4lkR5VwU6G6X70Ia7mUd8Wgg",
      "1Eq3o",
      "+",
      " END ",
      ".",
  }));
  readMessage(message_, channel);
  EXPECT_EQ(message_.body, (Lines{"see attachments", "between"}));
  ASSERT_EQ(message_.parts.size(), 2u);
  std::string expected;
  for (int i = 0; i < 45; ++i) expected.push_back(static_cast<char>(i));
  expected += "Cat";
  for (std::size_t i = 0; i < 2; ++i) {
    const Attachment* file = message_.parts.attachmentAt(i);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->attachmentFileName, i == 0 ? "cv.db" : "x.db");
    EXPECT_EQ(fileBytes(file->storedPath()), expected);
  }
}

TEST_F(MessageReaderTest, UuencodedLineBeginningWithAPeriodIsUnstuffed) {
  // 45 bytes 0..44, then 14 bytes 100..113 on a line whose count character is "." (14), which
  // the server sends with a doubled period.
  StringLineChannel channel(
      crlf({"", "begin 660 d.db", kUuFullLine, "..9&5F9VAI:FML;6YO<'$`", "`", "end", "."}));
  readMessage(message_, channel);
  ASSERT_EQ(message_.parts.size(), 1u);
  std::string expected;
  for (int i = 0; i < 45; ++i) expected.push_back(static_cast<char>(i));
  for (int i = 100; i < 114; ++i) expected.push_back(static_cast<char>(i));
  EXPECT_EQ(fileBytes(message_.parts.attachmentAt(0)->storedPath()), expected);
}

TEST_F(MessageReaderTest, FailuresKeepWhatWasReadAndRemoveTheFileBeingWritten) {
  // Each case ends the multipart body badly after a kept text part and a kept attachment. The
  // reader must throw NetError with the given text, keep both finished parts, and delete the file
  // of any attachment it was writing. consumedAll is false when the error is raised before the "."
  // line is read.
  struct Case {
    std::string name;
    Lines body;           // after a text part and an attachment of the multipart body
    std::string message;  // what() of the error
    bool consumedAll;     // the terminating line was read
  };
  const Case cases[] = {
      {"part header ends with the terminator",
       {"--b", "Content-Type: text/plain", "."},
       "Unbekannter Typ von Botschaftsteil.",
       true},
      {"uuencode without end",
       {"--b--", "begin 660 a.db", kUuFullLine, "#0V%T", "."},
       "Unerwartetes Ende der Botschaft im UUE-Block.",
       true},
      {"unknown uuencode scheme",
       {"--b--", "begin 660 a.db", "#0V%T", "end", "."},
       "Nicht erkannter UUE-Codierungsschema.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    // "kept" has no transfer encoding, so its stored file holds exactly those four bytes.
    Lines lines = {"Content-Type: multipart/mixed; boundary=b",
                   "",
                   "--b",
                   "Content-Type: text/plain",
                   "",
                   "kept text",
                   "--b",
                   "Content-Type: x; name=kept.db",
                   "",
                   "kept"};
    lines.insert(lines.end(), c.body.begin(), c.body.end());
    StringLineChannel channel(crlf(lines));
    try {
      readMessage(message, channel);
      ADD_FAILURE() << "no error";
    } catch (const NetError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(channel.atEnd(), c.consumedAll);
    ASSERT_EQ(message.parts.size(), 2u);
    EXPECT_EQ(message.parts.textAt(0)->body, (Lines{"kept text"}));
    EXPECT_EQ(fileBytes(message.parts.attachmentAt(1)->storedPath()), "kept");
    EXPECT_EQ(tmp_.files().size(), 1u);  // only the kept attachment's file
  }
  // Each case's Message is destroyed at the end of its loop pass, taking its kept attachment file
  // with it, so nothing remains in tmp_.
  EXPECT_TRUE(tmp_.files().empty());
}

// Mail in the shapes today's mail programs write: every attachment keeps its name and bytes.
TEST_F(MessageReaderTest, MailAsTodaysProgramsWriteIt) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    Lines lines;        // the whole message; "--b" parts follow a multipart header with boundary b
    Files attachments;  // presented name and bytes, in order
    std::string subject = "Velmo application";
    std::vector<Lines> texts = {};  // the text parts' lines, when checked
  };
  // The string length is given explicitly because cv holds a NUL byte; cv64 is its base64, as the
  // cases check.
  const std::string cv = std::string("cv bytes\0\1", 10);
  const std::string cv64 = "Y3YgYnl0ZXMAAQ==";
  std::string all;
  for (int i = 0; i < 200; ++i) all.push_back(static_cast<char>(i));
  const Lines header = {"Subject: Velmo application", "MIME-Version: 1.0",
                        "Content-Type: multipart/mixed; boundary=\"b\"", ""};
  // Wraps part lines in the common multipart header and appends the closing "--b--".
  auto multipart = [&header](const Lines& parts) {
    Lines lines = header;
    lines.insert(lines.end(), parts.begin(), parts.end());
    lines.push_back("--b--");
    return lines;
  };
  // Builds one base64 part carrying cv under the given disposition and content type.
  auto attachment = [&cv64](const std::string& disposition,
                            const std::string& type = "application/octet-stream") {
    return Lines{"--b",
                 "Content-Type: " + type,
                 "Content-Transfer-Encoding: base64",
                 "Content-Disposition: " + disposition,
                 "",
                 cv64};
  };
  // Cases cover RFC 2231 percent-decoding, sections joined in order, filename* winning over
  // filename, UTF-8 encoded words converted to single bytes, adjacent encoded words across a fold
  // joined with no space, quoted pairs and backslashes unescaped, base64 lines of uneven length
  // with trailing blanks, base64 text whose CRLF straddles a line ("YWIN" "CmNk" gives "ab" and
  // "cd"), boundary lines with trailing whitespace, a boundary ended by ';', and a boundary
  // containing "name".
  const Case cases[] = {
      {"RFC 2231 name in UTF-8",
       multipart(attachment("attachment; filename*=utf-8''M%C3%9CLLER.DB")),
       {{"M\xdcLLER.DB", cv}}},
      {"RFC 2231 sections, folded",
       multipart(attachment("attachment;\r\n filename*0=\"lebens\";\r\n filename*1=\"lauf.db\"")),
       {{"lebenslauf.db", cv}}},
      {"RFC 2231 encoded sections",
       multipart(attachment("attachment; filename*0*=UTF-8''M%C3%9C; filename*1*=LLER%20CV.DB")),
       {{"M\xdcLLER CV.DB", cv}}},
      {"RFC 2231 name beats the plain one",
       multipart(attachment("attachment; filename=\"MLLER.DB\"; filename*=UTF-8''M%C3%BCller.db")),
       {{"M\xfcller.db", cv}}},
      {"encoded words in UTF-8",
       {"Subject: =?UTF-8?B?QmV3ZXJidW5nIErDvHJnZW4gR3Jvw58=?=", "Content-Type: multipart/mixed; boundary=b",
        "", "--b",
        "Content-Type: application/octet-stream; name=\"=?UTF-8?B?TGViZW5zbGF1ZiBNw7xsbGVyLmRi?=\"",
        "Content-Transfer-Encoding: base64", "", cv64, "--b--"},
       {{"Lebenslauf M\xfcller.db", cv}},
       "Bewerbung J\xfcrgen Gro\xdf"},
      {"subject in words split over folded lines",
       {"Subject: =?UTF-8?Q?Velmo_appl?=", " =?UTF-8?Q?ication?=", ""},
       {}},
      {"quoted pairs",
       multipart(attachment("attachment; filename=\"K \\\"A\\\".DB\"")),
       {{"K \"A\".DB", cv}}},
      {"escaped backslashes",
       multipart(attachment("attachment; filename=\"..\\\\..\\\\X.DB\"")),
       {{"..\\..\\X.DB", cv}}},
      {"inline with a file name", multipart(attachment("inline; filename=\"cv.db\"")), {{"cv.db", cv}}},
      {"base64 lines of any length",
       multipart({"--b", "Content-Type: application/octet-stream; name=all.db",
                  "Content-Transfer-Encoding: base64", "",
                  "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMz",
                  "Q1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdo",
                  "aWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ ",
                  "2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsc="}),
       {{"all.db", all}}},
      {"base64 text split inside a line end",
       multipart(
           {"--b", "Content-Type: text/plain", "Content-Transfer-Encoding: base64", "", "YWIN", "CmNk"}),
       {},
       "Velmo application",
       {{"ab", "cd"}}},
      {"boundary lines with transport padding",
       {"Subject: Velmo application", "Content-Type: multipart/mixed; boundary=\"b\"", "", "--b \t",
        "Content-Type: application/octet-stream; name=cv.db", "Content-Transfer-Encoding: base64", "", cv64,
        "--b--  "},
       {{"cv.db", cv}}},
      {"unquoted boundary before another parameter",
       {"Subject: Velmo application", "Content-Type: multipart/mixed; boundary=b; charset=us-ascii", "",
        "--b", "Content-Type: application/octet-stream; name=cv.db", "Content-Transfer-Encoding: base64", "",
        cv64, "--b--"},
       {{"cv.db", cv}}},
      {"boundary holding \"name\"",
       multipart({"--b", "Content-Type: multipart/alternative; boundary=\"=_name_alt\"", "", "--=_name_alt",
                  "Content-Type: text/plain", "", "hello", "--=_name_alt--", "--b",
                  "Content-Type: application/octet-stream; name=\"cv.db\"",
                  "Content-Transfer-Encoding: base64", "", cv64}),
       {{"cv.db", cv}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    // The cases list the message without its terminator, so ".\r\n" is added here.
    StringLineChannel channel(crlf(c.lines) + ".\r\n");
    readMessage(message, channel);
    EXPECT_TRUE(channel.atEnd());
    EXPECT_EQ(message.subject, c.subject);
    Files found;
    std::vector<Lines> texts;
    for (std::size_t i = 0; i < message.parts.size(); ++i) {
      if (const Attachment* a = message.parts.attachmentAt(i)) {
        found.emplace_back(a->attachmentFileName, fileBytes(a->storedPath()));
        // Each attachment must decode without the reader marking it damaged; damageReason is
        // printed if it does.
        EXPECT_FALSE(a->damaged()) << a->attachmentFileName << ": " << a->damageReason();
      } else if (!message.parts.textAt(i)->body.empty()) {
        // Text parts with no lines, such as a multipart container, are left out of the comparison.
        texts.push_back(message.parts.textAt(i)->body.toVector());
      }
    }
    EXPECT_EQ(found, c.attachments);
    if (!c.texts.empty()) {
      EXPECT_EQ(texts, c.texts);
    }
  }
}

TEST_F(MessageReaderTest, HostileStructureHitsTheLimits) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;
    std::uint64_t maxAttachment = Message::kDefaultMaxAttachmentBytes;
  };
  // Forty multipart parts each nested in the previous one, under a multipart top level, so the
  // structure is deeper than the reader accepts.
  std::string deep = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  for (int i = 0; i < 40; ++i) {
    deep += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" +
            std::to_string(i + 1) + "\r\n\r\n";
  }
  std::string many = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  // 1100 parts, each an empty header and one line "x".
  for (int i = 0; i < 1100; ++i) many += "--b\r\n\r\nx\r\n";
  std::string longHeader;
  // 100 header lines of 16000 'x' each, so the header block is about 1.6 million bytes.
  for (int i = 0; i < 100; ++i) longHeader += "X-Filler: " + std::string(16000, 'x') + "\r\n";
  std::string longPartHeader = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX-A: a\r\n";
  // One part header line continued by five folded lines of 16000 characters, which must trip the
  // part-header limit, not the message-header one.
  for (int i = 0; i < 5; ++i) longPartHeader += " " + std::string(16000, 'x') + "\r\n";
  // More text than a message may keep in memory, as body lines and as the lines of a text part.
  std::string bigText;
  // 4300 lines of 16000 characters each, about 68.8 million bytes. The same text is used as
  // top-level body lines and as the lines of a text part.
  for (int i = 0; i < 4300; ++i) bigText += std::string(16000, 'x') + "\r\n";
  const std::string bigBody = "Subject: x\r\n\r\n" + bigText;
  const std::string bigTextPart = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n" + bigText;
  std::string shortHeaderLines;
  // 20000 header lines of 5 bytes each; the case expects the same header-block error as the long
  // lines.
  for (int i = 0; i < 20'000; ++i) shortHeaderLines += "X:a\r\n";
  // Each run of 100 'A' decodes to 75 bytes, so the second line takes the attachment to 150 bytes,
  // past the 100-byte limit this case sets.
  const std::string bigAttachment =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: x; name=a.db\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      std::string(100, 'A') + "\r\n" + std::string(100, 'A') + "\r\n--b--\r\n";
  const Case cases[] = {
      {"nesting", deep + ".\r\n", "Botschaftsteile zu tief verschachtelt."},
      {"body lines", bigBody + ".\r\n", "Text der Botschaft zu lang."},
      {"text part lines", bigTextPart + ".\r\n", "Text der Botschaft zu lang."},
      {"short header lines", shortHeaderLines + "\r\n.\r\n", "Kopfzeilenblock zu lang."},
      {"attachment", bigAttachment + ".\r\n", "Anlage zu groß: mehr als 100 Bytes.", 100},
      {"parts", many + ".\r\n", "Zu viele Botschaftsteile."},
      {"header block", longHeader + "\r\n.\r\n", "Kopfzeilenblock zu lang."},
      {"part header", longPartHeader + "\r\n.\r\n", "Kopfzeilen eines Botschaftsteils zu lang."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Message message;
      // The limit is set before reading; cases other than "attachment" keep the default.
      message.maxAttachmentBytes = c.maxAttachment;
      StringLineChannel channel(c.text);
      try {
        readMessage(message, channel);
        ADD_FAILURE() << "no error";
      } catch (const MessageLimitError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
    EXPECT_TRUE(tmp_.files().empty());  // no partial attachment file is left behind
  }
}

TEST_F(MessageReaderTest, NoDecodeKeepsTheWholeBody) {
  // With noDecode the whole message after the header stays as body lines, with dot-stuffing
  // undone, and no part or temporary file is created.
  message_.noDecode = true;
  StringLineChannel channel(crlf(kOwnMultipart));
  readMessage(message_, channel);
  EXPECT_TRUE(message_.parts.empty());
  EXPECT_EQ(message_.body.size(), kOwnMultipart.size() - 10);  // 8 header lines, the empty line, "."
  // Index 7 is the text part's "..the line" line counted from the preamble, now with one period.
  EXPECT_EQ(message_.body[7], ".the line began with a period");
  EXPECT_TRUE(tmp_.files().empty());
}

TEST(SplitTextLinesTest, LineEnds) {
  // CR, LF and CRLF each end a line. A final line end adds no empty line, and "\n\r" is two line
  // ends, not one CRLF, so it gives two empty lines.
  EXPECT_EQ(splitTextLines(""), Lines{});
  EXPECT_EQ(splitTextLines("a"), (Lines{"a"}));
  EXPECT_EQ(splitTextLines("a\r\n"), (Lines{"a"}));
  EXPECT_EQ(splitTextLines("a\r\n\r\n"), (Lines{"a", ""}));
  EXPECT_EQ(splitTextLines("a\rb\nc\r\n\n"), (Lines{"a", "b", "c", ""}));
  EXPECT_EQ(splitTextLines("\n\r"), (Lines{"", ""}));
}

}  // namespace
}  // namespace dz::mail
