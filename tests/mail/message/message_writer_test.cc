/*
 * Tests writeMessage and checkMessageForWriting on messages built by the fixture's letter helper.
 * The fixture fixes the clock and the system language and gives each test its own temporary
 * directory, so the generated header block can be compared byte for byte with headerBlock. The
 * write helper captures the output and checks on every call that all line ends are CR LF. The
 * tests cover dot-stuffing of lines that begin with a period, charset and transfer choices, and
 * refused header or attachment values that must leave the channel empty. Several tests hand the
 * text to Python's email package and are skipped when python3 is absent.
 */
#include "mail/message/message_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mail/message/capture_channel.h"
#include "mail/message/encoders.h"
#include "support/run_shell.h"

namespace dz::mail {
namespace {

using namespace std::chrono;
using testing::CaptureChannel;

// The header block of a plain letter in `charset` and `transfer` encoding.
std::string headerBlock(const std::string& charset = "UTF-8", const std::string& transfer = "7bit",
                        const std::string& subject = "Your Application") {
  // Header order is fixed, and the block ends with the empty line that separates headers from
  // body. A letter with no body lines is therefore written as exactly this block, and a letter
  // with a body is this block followed by its lines.
  return "From: Personal Office\r\n"
         "Subject: " + subject + "\r\n"
         "To: anna@example.org\r\n"
         "Content-Type: text/plain; charset=" + charset + "\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Transfer-Encoding: " + transfer + "\r\n"
         "Date: Mon, 7 Dec 2026 14:05:09 +0100\r\n"
         "Message-ID: <4f1c@example.org>\r\n"
         "X-Priority: 3\r\n"
         "X-Library: direzavuzedidoz 1.0\r\n"
         "\r\n";
}
// This is the expectation for an all-ASCII letter: UTF-8, 7bit and the plain subject that letter()
// sets.
const std::string kHeaderBlock = headerBlock();

// Every CR is followed by LF and every LF follows a CR.
bool onlyCrLfLineEnds(const std::string& text) {
  // Both directions are checked. "a\r\nb" passes. "a\nb" fails at the LF because the byte before
  // it is 'a'. "a\r" fails because the CR is the last byte.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

// Each test runs under a fixed clock and a Western system language. Tests that need another
// language open a nested ScopedSystemLanguage, which replaces the fixture's one for its own scope.
class MessageWriter : public ::testing::Test {
 protected:
  // The members are initialised in declaration order, so clock_ exists before scopedClock_
  // installs it, and scopedClock_ is destroyed first. The Date line expected in headerBlock
  // depends on this instant and offset.
  MessageWriter()
      : clock_(sys_days{year{2026} / 12 / 7} + hours{13} + minutes{5} + seconds{9}, minutes{60}),
        scopedClock_(clock_),
        language_(SystemLanguage::Western) {
    // The process id and test name keep the directories of concurrent test runs apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("dz_writer_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // This removes the attachment sources, letter files and Python outputs written during the test.
  ~MessageWriter() override { std::filesystem::remove_all(dir_); }

  // clearAll runs first so that one Message can be reused between expectations, as the first test
  // does. Only the fields that headerBlock echoes are set; the Date, priority and library headers
  // come from the writer. The message is returned so callers can chain a field assignment.
  static Message& letter(Message& m, std::vector<std::string> body) {
    m.clearAll();
    m.from.address = "Personal Office";
    m.recipients.setAddressListText("anna@example.org");
    m.subject = "Your Application";
    m.body = std::move(body);
    m.messageId = "<4f1c@example.org>";
    return m;
  }

  // Binary mode keeps CR, LF and NUL bytes as given. The returned path is what addAttachment
  // takes.
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Every test that writes through this helper also asserts that no bare CR or LF reaches the
  // output. headersOnly is passed straight to writeMessage.
  static std::string write(const Message& m, bool headersOnly = false) {
    CaptureChannel out;
    writeMessage(m, out, headersOnly);
    EXPECT_TRUE(onlyCrLfLineEnds(out.text));
    return out.text;
  }

  FixedClock clock_;
  ScopedClock scopedClock_;
  // The Western default means 8-bit text in the tests below counts as that code page unless a test
  // switches language.
  ScopedSystemLanguage language_;
  std::filesystem::path dir_;
};

// A body line "." goes out as "..", an empty body line stays an empty line, and the header-only
// mode drops the body.
TEST_F(MessageWriter, LetterIsHeaderBlockEmptyLineAndStuffedBody) {
  Message m;
  EXPECT_EQ(write(letter(m, {"Dear Ms X", "", "."})), std::string(kHeaderBlock) + "Dear Ms X\r\n\r\n..\r\n");
  // An empty body adds nothing after the separating empty line.
  EXPECT_EQ(write(letter(m, {})), kHeaderBlock);
  EXPECT_EQ(write(letter(m, {"body"}), true), kHeaderBlock);
  // Text beyond ASCII goes out as UTF-8, quoted-printable; a leading period is encoded there.
  EXPECT_EQ(write(letter(m, {"Gr\xFC\xDF"
                             "e",
                             "..x"})),
            headerBlock("UTF-8", "quoted-printable") + "Gr=C3=BC=C3=9Fe\r\n=2E.x\r\n");
}

TEST_F(MessageWriter, JapaneseSystemSendsIso2022Jp) {
  // The Japanese language lasts only for this test's scope and overrides the fixture's Western
  // one.
  const ScopedSystemLanguage japanese(SystemLanguage::Japanese);
  Message m;
  // letter() returns the message, so the subject is assigned on the same object.
  letter(m, {"\x83"
             "e",
             ".\x83"
             "e",
             "plain"})
      .subject =
      "\x83"
      "e";
  const std::string jis = "\x1b$B%F\x1b(B";  // katakana "te"
  // The subject becomes a B-encoded word. The stuffing period is placed before the escape
  // sequence, because the stored line begins with an ASCII period.
  EXPECT_EQ(write(m), headerBlock("ISO-2022-JP", "7bit", "=?ISO-2022-JP?B?GyRCJUYbKEI=?=") + jis + "\r\n.." + jis +
                         "\r\nplain\r\n");
}

// On a UTF-8 system a letter to names in any script reads back whole in a standard mail parser:
// the subject and the display name as UTF-8 encoded words, the body in UTF-8 with its charset.
TEST_F(MessageWriter, Utf8SystemWritesNamesOfEveryScriptForMailReaders) {
  // This nested scope switches the system language to UTF-8 for this test only.
  const ScopedSystemLanguage utf8(SystemLanguage::Utf8);
  const std::string names =
      "Wa\xC5\x82\xC4\x99sa Y\xC4\xB1lmaz Nguy\xE1\xBB\x85n \xD0\x82\xD0\xBE\xD1\x80\xD1\x92\xD0\xB5\xD0\xB2\xD0\xB8\xD1\x9B "
      "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82 "
      "\xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x98\x80";
  Message m;
  letter(m, {"Dear Mr. " + names, "."});
  m.subject = "Your Application, " + names;
  // The plain recipient from letter() is cleared, so the only recipient carries the non-ASCII
  // display name.
  m.recipients.clear();
  m.recipients.add(EmailAddress("anna@example.org", names));
  const std::string written = write(m);
  EXPECT_NE(written.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos) << written;
  // The text up to the first empty line must be pure ASCII, so every non-ASCII byte of subject and
  // name has to have been encoded.
  for (char c : written.substr(0, written.find("\r\n\r\n")))
    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "the header block is ASCII: " << written;

  // The Python one-liner reads the message from this file path.
  const std::string mail = file("letter.eml", written);
  // Headers decoded as RFC 2047 says (blanks between encoded words dropped), the body by its charset.
  const dz::testing::CliRun read = dz::testing::runShell(
      "python3 -c 'import email, email.header, email.policy, sys\n"
      "data = open(sys.argv[1], \"rb\").read()\n"
      "raw = email.message_from_bytes(data)\n"
      "text = lambda name: str(email.header.make_header(email.header.decode_header(raw[name])))\n"
      "body = email.message_from_bytes(data, policy=email.policy.default).get_content()\n"
      "sys.stdout.buffer.write((text(\"Subject\") + \"|\" + text(\"To\") + \"|\" + body).encode())' '" + mail + "'");
  // The Python output is shown on failure, so a traceback explains a nonzero exit.
  ASSERT_EQ(read.exitCode, 0) << read.output;
  EXPECT_EQ(read.output, "Your Application, " + names + "|" + names + " <anna@example.org>|Dear Mr. " + names + "\r\n.\r\n")
      << written;
}

// A lone LF, a lone CR and a CR LF inside a stored line each split it. "four\r\n" yields
// "four\r\n" with no extra empty line, "\n." yields an empty line and then "..", and the final ""
// adds one empty line.
TEST_F(MessageWriter, LineEndsInsideStoredLinesBecomeLines) {
  Message m;
  letter(m, {"one\ntwo", "three\r.\rfour\r\n", "\n.", ""});
  EXPECT_EQ(write(m), std::string(kHeaderBlock) + "one\r\ntwo\r\nthree\r\n..\r\nfour\r\n\r\n..\r\n\r\n");
}

// The checks run before any byte is written, so a refused value leaves the channel empty.
TEST_F(MessageWriter, RefusedHeaderWritesNothing) {
  Message m;
  letter(m, {"x"}).subject = "Hi\r\nBcc: all@x.org";
  CaptureChannel out;
  EXPECT_THROW(writeMessage(m, out, false), HeaderInjectionError);
  EXPECT_EQ(out.text, "");

  Message withPart;
  // A CR LF in the attachment file name is refused just like one in the subject.
  letter(withPart, {"x"}).parts.addAttachment(file("cv.db", "x")).attachmentFileName = "cv.db\r\nX: y";
  EXPECT_THROW(writeMessage(withPart, out, false), HeaderInjectionError);
  withPart.parts.clear();
  // A trailing LF in an extra header line of a part is refused as well.
  withPart.parts.addAttachment(file("cv.db", "x")).extraHeaders.add("X: \n");
  EXPECT_THROW(writeMessage(withPart, out, false), HeaderInjectionError);
  // The same channel is reused, so this also proves that both earlier throws wrote nothing.
  EXPECT_EQ(out.text, "");
}

// Every way a line reaches the message text: a line "." must go out as "..", and an empty line
// inside a header block is refused before anything is written.
TEST_F(MessageWriter, NoLineEndsTheDataOrTheHeaderBlockEarly) {
  // Each route is one place where a caller-supplied line can reach the wire.
  struct Route {
    const char* name;
    std::function<void(Message&, const std::string&)> put;  // places the line in the message
  };
  // Adding a second text part makes the writer take the multipart/alternative path. The first part
  // is returned so the route can put the line into it.
  const auto textPart = [](Message& m, const std::string& encoding) -> TextPart& {
    TextPart& part = m.parts.addText();
    part.setContentTransfer(encoding);
    part.body = {"x"};
    m.parts.addText().body = {"y"};  // two text parts: the multipart/alternative path
    return part;
  };
  const std::string attachmentFile = file("a.bin", "bytes");
  // Header routes are reused below for the empty-line checks, which apply only to header blocks.
  const std::vector<Route> headerRoutes = {
      {"HeaderLines", [](Message& m, const std::string& l) { m.headerLines.add(l); }},
      {"HeaderLines verbatim",
       [](Message& m, const std::string& l) {
         m.noEncode = true;
         m.headerLines.add("Subject: raw");
         m.headerLines.add(l);
       }},
      {"ExtraHeaders", [](Message& m, const std::string& l) { m.extraHeaders.add(l); }},
      {"text part ExtraHeaders",
       [&](Message& m, const std::string& l) { textPart(m, "7bit").extraHeaders.add(l); }},
      {"attachment ExtraHeaders",
       [&](Message& m, const std::string& l) { m.parts.addAttachment(attachmentFile).extraHeaders.add(l); }},
  };
  // The header routes are also checked for the lone-period rule before the body routes are
  // appended.
  std::vector<Route> allRoutes = headerRoutes;
  const std::vector<Route> bodyRoutes = {
      {"Body", [](Message& m, const std::string& l) { m.body = {"a", l, "b"}; }},
      {"Body verbatim",
       [](Message& m, const std::string& l) {
         m.noEncode = true;
         m.body = {l};
       }},
      {"Body as ISO-2022-JP", [](Message& m, const std::string& l) { m.body = {l}; }},
      {"Body beside an attachment",
       [&](Message& m, const std::string& l) {
         m.body = {l};
         m.parts.addAttachment(attachmentFile);
       }},
      {"text part, 7bit", [&](Message& m, const std::string& l) { textPart(m, "7bit").body = {l}; }},
      {"text part, quoted-printable",
       [&](Message& m, const std::string& l) { textPart(m, "quoted-printable").body = {l}; }},
      {"text part, after a soft line break",
       [&](Message& m, const std::string& l) {
         // The 72 filler bytes force a soft line break, so the period begins a wire line of its
         // own. The quoted-printable test further down shows the same split.
         textPart(m, "quoted-printable").body = {std::string(72, 'q') + l};
       }},
  };
  allRoutes.insert(allRoutes.end(), bodyRoutes.begin(), bodyRoutes.end());

  for (const Route& route : allRoutes) {
    SCOPED_TRACE(route.name);
    // The optional keeps the Japanese language scoped to the one route that names it, and the
    // other routes stay Western.
    std::optional<ScopedSystemLanguage> japanese;
    if (std::string_view(route.name).find("ISO-2022-JP") != std::string_view::npos) {
      japanese.emplace(SystemLanguage::Japanese);
    }
    Message m;
    letter(m, {"x"});
    route.put(m, ".");
    // The leading CR LF lets a lone "." on the very first line match the search as well.
    const std::string text = "\r\n" + write(m);
    EXPECT_EQ(text.find("\r\n.\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n..\r\n"), std::string::npos) << text;
  }

  // An empty line and a blank-only line would both end a header block early. Body routes are left
  // out because empty body lines are legal.
  for (const std::string empty : {"", " \t"}) {
    for (const Route& route : headerRoutes) {
      SCOPED_TRACE(std::string(route.name) + " [" + empty + "]");
      Message m;
      letter(m, {"x"});
      route.put(m, empty);
      CaptureChannel out;
      // checkMessageForWriting must refuse what writeMessage refuses, and the failed write must
      // leave no partial output.
      EXPECT_THROW(checkMessageForWriting(m), HeaderInjectionError);
      EXPECT_THROW(writeMessage(m, out), HeaderInjectionError);
      EXPECT_EQ(out.text, "");
    }
  }

  // uuencoded attachments: a last line of 14 bytes begins with the count character ".".
  Message uu;
  // setEncoding is chained on the message that letter() returns.
  letter(uu, {"x"}).setEncoding(MessageEncoding::UU);
  uu.parts.addAttachment(file("u.bin", std::string(14, '\0')));
  // Fourteen bytes make the uuencode count character "." and fill five groups of four characters.
  // Zero bytes encode as backquotes, so the stuffed line is ".." followed by 20 backquotes.
  EXPECT_NE(write(uu).find("\r\n.." + std::string(20, '`') + "\r\n"), std::string::npos);
}

TEST_F(MessageWriter, UnknownTimeZoneWritesNothing) {
  // The zone lookup throws, so any path that needs the UTC offset fails.
  class BrokenZone : public Clock {
   public:
    sys_seconds now() const override { return sys_seconds{}; }
    minutes utcOffset() const override { throw TimeZoneInfoError(); }
  };
  const BrokenZone broken;
  // This scope replaces the fixture's fixed clock for the rest of the test.
  const ScopedClock scoped(broken);
  Message m;
  letter(m, {"x"});
  m.date = LocalTime{local_days{year{2026} / 1 / 2}};  // a set date still needs the zone
  CaptureChannel out;
  try {
    writeMessage(m, out, false);
    // This line is reached only if the write did not throw.
    FAIL() << "no error";
  } catch (const TimeZoneInfoError& e) {
    EXPECT_STREQ(e.what(), "Das Einlesen der Informationen über die Zeitzone ist fehlgeschlagen.");
  }
  // The failed zone lookup must not leave a partial header block behind.
  EXPECT_EQ(out.text, "");
}

TEST_F(MessageWriter, MissingAttachmentFileWritesNothing) {
  Message m;
  letter(m, {"x"}).parts.addAttachment((dir_ / "gone.tmp").string());
  // The second argument set to true skips the check that the attachment file exists, while the
  // default performs it.
  EXPECT_THROW(checkMessageForWriting(m), AttachmentFileError);
  EXPECT_NO_THROW(checkMessageForWriting(m, true));
  CaptureChannel out;
  try {
    writeMessage(m, out, false);
    FAIL() << "no error";
  } catch (const AttachmentFileError& e) {
    // The error names the missing file.
    EXPECT_NE(std::string(e.what()).find("gone.tmp"), std::string::npos);
  }
  EXPECT_EQ(out.text, "");
}

// With noEncode the stored header lines, continuation lines included, are the whole header block.
// The body is sent unencoded but still dot-stuffed: ".a" goes out as "..a".
TEST_F(MessageWriter, NoEncodeSendsHeaderLinesAndBodyVerbatim) {
  Message m;
  letter(m, {".a", "b"});
  m.noEncode = true;
  m.headerLines.add("Subject: raw");
  m.headerLines.add(" continued");
  EXPECT_EQ(write(m), "Subject: raw\r\n continued\r\n\r\n..a\r\nb\r\n");
  EXPECT_EQ(write(m, true), "Subject: raw\r\n continued\r\n\r\n");
  // A lone CR inside a verbatim header line is refused all the same.
  m.headerLines.add("X: a\rb");
  CaptureChannel out;
  EXPECT_THROW(checkMessageForWriting(m), HeaderInjectionError);
  EXPECT_THROW(writeMessage(m, out, false), HeaderInjectionError);
  EXPECT_EQ(out.text, "");
}

// Base64 lines here hold 57 input bytes. Fifty-eight bytes give one full line and a second line
// holding the last byte, which encodes to four characters with padding.
TEST_F(MessageWriter, AttachmentOf58Bytes) {
  std::string bytes(58, '\0');
  // The bytes run 0, 5, 10 and so on, so the payload is not uniform.
  for (int i = 0; i < 58; ++i) bytes[i] = static_cast<char>(i * 5);
  Message m;
  letter(m, {"Dear Ms X", ".sig"});
  // The file on disk has another name, so the expected headers show that attachmentFileName
  // supplies the name and filename parameters.
  Attachment& attachment = m.parts.addAttachment(file("Vel42.tmp", bytes));
  attachment.attachmentFileName = "cv.db";
  const std::string text = write(m);

  const std::string b = "--=_NextPart_2rfkdrzvsadvnqw3nerasdf";
  const std::string expectedBody = "This is a multi-part message in MIME format\r\n\r\n" + b +
                                   "\r\n"
                                   "Content-Type: text/plain; charset=UTF-8\r\n"
                                   "Content-Transfer-Encoding: 7bit\r\n\r\n"
                                   "Dear Ms X\r\n..sig\r\n"
                                   "\r\n" +
                                   b +
                                   "\r\n"
                                   "Content-Type: application/octet-stream;\r\n"
                                   "        name=\"cv.db\"\r\n"
                                   "Content-Transfer-Encoding: base64\r\n"
                                   "Content-Disposition: attachment;\r\n"
                                   "        filename=\"cv.db\"\r\n\r\n" +
                                   encodeBase64(bytes.substr(0, 57)) + "\r\n" +
                                   encodeBase64(bytes.substr(57)) + "\r\n\r\n" + b + "--\r\n";
  // The split lands just past the first empty line, the end of the top-level header block.
  const std::size_t split = text.find("\r\n\r\n") + 4;
  EXPECT_EQ(text.substr(split), expectedBody);
  EXPECT_EQ(encodeBase64(bytes.substr(57)).size(), 4u);

  const std::string headers = text.substr(0, split);
  EXPECT_NE(
      headers.find("\r\nContent-Type: multipart/mixed; boundary=\"=_NextPart_2rfkdrzvsadvnqw3nerasdf\"\r\n"
                   "MIME-Version: 1.0\r\n"),
      std::string::npos);
  // Writing leaves the message as it was.
  EXPECT_EQ(attachment.contentType(), "");
  EXPECT_EQ(m.contentType, "");
}

// Once text parts are present, the expected output has no trace of the message body lines.
TEST_F(MessageWriter, QuotedPrintableTextPartsAreStuffedAfterSoftBreaks) {
  Message m;
  letter(m, {"ignored"});
  TextPart& text = m.parts.addText();
  // The lines are traced as follows. ".first" becomes "..first". The 72 a bytes plus "." break
  // softly, and the period is stuffed on its own line. The b line continues with "..x". The high
  // byte goes out as "=FC", because this part names no charset.
  text.body = {".first", std::string(72, 'a') + ".", std::string(72, 'b') + ".x", "M\xFCller"};
  TextPart& html = m.parts.addText();
  html.setContentType("text/html");
  html.setContentTransfer("8bit");
  // The 8bit html part is stuffed too: "." becomes "..".
  html.body = {"<p>", "."};
  const std::string written = write(m);
  const std::string b = "--=_NextPart_2rfkdrzvsadvnqw3nerasdf";
  const std::string expected = "This is a multi-part message in MIME format\r\n\r\n" + b +
                               "\r\n"
                               "Content-Type: text/plain\r\n"
                               "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                               "..first\r\n" +
                               std::string(72, 'a') + "=\r\n..\r\n" + std::string(72, 'b') +
                               "=\r\n..x\r\n"
                               "M=FCller\r\n\r\n" +
                               b +
                               "\r\n"
                               "Content-Type: text/html\r\n"
                               "Content-Transfer-Encoding: 8bit\r\n\r\n"
                               "<p>\r\n..\r\n\r\n" +
                               b + "--\r\n";
  EXPECT_EQ(written.substr(written.find("\r\n\r\n") + 4), expected);
  // Stuffing happens only in the output; the stored line keeps its single period.
  EXPECT_EQ(text.body[0], ".first");  // not changed by writing
}

// Runs the independent parser on a written message. Returns its output, or nullopt without python.
std::optional<std::string> parseWithPython(const std::filesystem::path& dir, const std::string& sent) {
  // Returning nullopt lets the caller skip the test instead of failing it.
  if (::access("/usr/bin/python3", X_OK) != 0) return std::nullopt;
  const std::filesystem::path script = dir / "parse.py";
  // The script first rejects text that would break SMTP: no final CR LF, a bare CR or LF, or a
  // lone ".". It then strips one leading period per line and parses the result. Attachments are
  // saved as out_ plus their name, text parts are printed as hex, and a uuencoded block in a body
  // without parts is decoded and saved.
  std::ofstream(script) << R"PY(
import binascii, email, email.policy, os, sys
raw = open(sys.argv[1], 'rb').read()
lines = raw.split(b'\r\n')
assert lines[-1] == b'', 'text must end with CR LF'
lines = lines[:-1]
for line in lines:
    assert b'\r' not in line and b'\n' not in line, 'bare CR or LF'
    assert line != b'.', 'a lone period would end the data'
# What an SMTP server stores: one leading period removed.
data = b'\r\n'.join(l[1:] if l.startswith(b'.') else l for l in lines) + b'\r\n'
msg = email.message_from_bytes(data, policy=email.policy.default)
out = []
out.append('subject=' + str(msg['subject']))
out.append('to=' + str(msg['to']))
for part in msg.walk():
    if part.is_multipart():
        out.append('multipart=' + part.get_content_type())
        continue
    name = part.get_filename()
    payload = part.get_payload(decode=True)
    if name:
        open(os.path.join(sys.argv[2], 'out_' + name), 'wb').write(payload)
        out.append('attachment=' + name + ' ' + part.get_content_type())
    else:
        out.append('text=' + part.get_content_type() + ' ' + payload.hex())
# Uuencoded blocks in a body without parts.
if not msg.is_multipart():
    body = data.split(b'\r\n\r\n', 1)[1].split(b'\r\n')
    if any(l.startswith(b'begin ') for l in body):
        start = next(i for i, l in enumerate(body) if l.startswith(b'begin '))
        name = body[start].split(b' ', 2)[2].decode()
        decoded = b''
        for l in body[start + 1:]:
            if l == b'end':
                break
            decoded += binascii.a2b_uu(l)
        open(os.path.join(sys.argv[2], 'out_' + name), 'wb').write(decoded)
        out.append('uuencoded=' + name)
print('\n'.join(out))
)PY";
  const std::filesystem::path input = dir / "message.eml";
  std::ofstream(input, std::ios::binary) << sent;
  // The redirect sends Python's errors into the captured output.
  const std::string command =
      "/usr/bin/python3 " + script.string() + " " + input.string() + " " + dir.string() + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A failing script is reported here, but its output is still returned so the caller's comparison
  // shows it.
  EXPECT_EQ(status, 0) << output;
  return output;
}

// Lower-case pairs match Python's bytes.hex(), so "\r\n" becomes "0d0a".
std::string hexOf(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MessageWriter, IndependentParserReadsAttachmentsByteForByte) {
  // A fixed seed makes the random attachment bytes the same on every run.
  std::mt19937 random(7);
  auto bytesOf = [&random](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  // A table file, an empty file, one of exactly one line, and text with periods and line ends.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"cv.db", bytesOf(5000)},
      {"empty.mb", ""},
      {"line.bin", bytesOf(57)},
      {"notes.txt", ".\r\n..\r\n.\n\r.x" + bytesOf(100)},
  };
  Message m;
  letter(m, {"Dear Ms X", ".", "Regards"});
  m.subject =
      "Gr\xFC\xDF"
      "e aus K\xF6ln";
  for (const auto& [name, bytes] : files) {
    Attachment& attachment = m.parts.addAttachment(file("src_" + name, bytes));
    // The names the parser prints and saves come from attachmentFileName, not from the src_ file
    // names.
    attachment.attachmentFileName = name;
  }
  const std::optional<std::string> parsed = parseWithPython(dir_, write(m));
  // The skip happens after writing, so the line-end check in write() still ran.
  if (!parsed) GTEST_SKIP() << "python3 is not available";
  // Attachments come out in the order they were added. The text part decodes back to its unstuffed
  // lines, including the lone ".".
  EXPECT_EQ(*parsed,
            "subject=Grüße aus Köln\n"
            "to=anna@example.org\n"
            "multipart=multipart/mixed\n"
            "text=text/plain " +
                hexOf("Dear Ms X\r\n.\r\nRegards\r\n") +
                "\n"
                "attachment=cv.db application/octet-stream\n"
                "attachment=empty.mb application/octet-stream\n"
                "attachment=line.bin application/octet-stream\n"
                "attachment=notes.txt application/octet-stream\n");
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    // Each saved payload must equal its source byte for byte; this includes the empty file and the
    // text full of periods and line ends.
    EXPECT_EQ(readFile(dir_ / ("out_" + name)), bytes);
  }
}

TEST_F(MessageWriter, IndependentParserReadsFoldedAndEncodedHeaders) {
  Message m;
  letter(m, {"x"});
  std::string subject;
  // Twelve repetitions make the subject long enough to need folding into several lines.
  for (int i = 0; i < 12; ++i)
    subject +=
        "Gr\xFC\xDF"
        "e aus K\xF6ln und \xC4rger, ";
  m.subject = subject;
  m.recipients.clear();
  // The display names alternate between ones containing a comma and ones containing both quotes
  // and a comma, so the writer must quote or encode them.
  for (int i = 0; i < 6; ++i)
    m.recipients.add(EmailAddress("person" + std::to_string(i) + "@example.org",
                                  i % 2 ? "M\xFCller, Hans" : "Meier \"der Zweite\", Karl"));
  const std::string text = write(m);
  const std::string headers = text.substr(0, text.find("\r\n\r\n") + 2);
  // The headers string ends with the CR LF of the last header, so every find succeeds. Each
  // physical header line must stay within 78 bytes.
  for (std::size_t start = 0; start < headers.size();) {
    const std::size_t end = headers.find("\r\n", start);
    EXPECT_LE(end - start, 78u) << headers.substr(start, end - start);
    start = end + 2;
  }
  const std::optional<std::string> parsed = parseWithPython(dir_, text);
  if (!parsed) GTEST_SKIP() << "python3 is not available";
  std::string expectedSubject;
  for (int i = 0; i < 12; ++i) expectedSubject += "Grüße aus Köln und Ärger, ";
  std::string expectedTo;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) expectedTo += ", ";
    // This is how the parser renders the names after decoding: quoted, with inner quotes
    // backslash-escaped.
    expectedTo += i % 2 ? "\"Müller, Hans\"" : "\"Meier \\\"der Zweite\\\", Karl\"";
    expectedTo += " <person" + std::to_string(i) + "@example.org>";
  }
  // The final blank of the repeated subject text is dropped from the expectation.
  EXPECT_EQ(*parsed, "subject=" + expectedSubject.substr(0, expectedSubject.size() - 1) +
                         "\nto=" + expectedTo + "\ntext=text/plain " + hexOf("x\r\n") + "\n");
}

TEST_F(MessageWriter, IndependentParserReadsTextPartsAndUuencodedFiles) {
  Message m;
  letter(m, {"unused"});
  // The text checks a line that needs a soft break before its period, a lone ".", trailing blank
  // and tab, and text shaped like an encoded word. All of it must decode unchanged.
  m.parts.addText().body = {std::string(80, 'a') + ".", ".", "M\xFCller \t", "=?x?="};
  const std::optional<std::string> parsed = parseWithPython(dir_, write(m));
  if (!parsed) GTEST_SKIP() << "python3 is not available";
  const std::string expectedText = std::string(80, 'a') + ".\r\n.\r\nM\xFCller \t\r\n=?x?=\r\n";
  EXPECT_EQ(*parsed,
            "subject=Your Application\nto=anna@example.org\nmultipart=multipart/alternative\n"
            "text=text/plain " +
                hexOf(expectedText) + "\n");

  Message uu;
  letter(uu, {"See the file."});
  uu.setEncoding(MessageEncoding::UU);
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 13 + i / 7);
  uu.parts.addAttachment(file("src_cv.db", bytes)).attachmentFileName = "cv.db";
  const std::optional<std::string> parsedUu = parseWithPython(dir_, write(uu));
  // This is an assertion because the first parse in this test already proved that python3 is
  // present.
  ASSERT_TRUE(parsedUu);
  // The uuencoded line must be the last thing the script prints, which means the message had no
  // parts.
  EXPECT_TRUE(parsedUu->ends_with("\nuuencoded=cv.db\n")) << *parsedUu;
  EXPECT_EQ(readFile(dir_ / "out_cv.db"), bytes);
}

}  // namespace
}  // namespace dz::mail

namespace dz::mail {
namespace {

// Decodes a written letter with Python's email package as a mail reader would, after the SMTP
// server's un-stuffing: "content-type charset transfer-encoding mime-version", then the hex of
// the text get_content() gives, encoded as UTF-8, and whether the Message-ID header is there.
std::optional<std::string> readWithPython(const std::filesystem::path& dir, const std::string& sent) {
  // This mirrors parseWithPython, but only the top-level text is inspected.
  if (::access("/usr/bin/python3", X_OK) != 0) return std::nullopt;
  const std::filesystem::path input = dir / "letter.eml";
  std::string stored;
  // Each line loses one leading period, as an SMTP server stores it.
  for (std::size_t start = 0; start < sent.size();) {
    const std::size_t end = sent.find("\r\n", start) + 2;
    const std::string_view line = std::string_view(sent).substr(start, end - start);
    stored += line.starts_with('.') ? line.substr(1) : line;
    start = end;
  }
  std::ofstream(input, std::ios::binary) << stored;
  const std::string command =
      "/usr/bin/python3 -c \"import email, email.policy, sys\n"
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
      "print(m.get_content_type(), m.get_content_charset(), m['Content-Transfer-Encoding'], m['MIME-Version'])\n"
      "print(m.get_content().encode('utf-8').hex())\n"
      "print(m['Message-ID'] is not None and len(m['Message-ID']) > 10)\" " +
      input.string() + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << output;
  return output;
}

// A correspondence text, every line ended by CR LF, goes out so that a standards reader decodes
// exactly that text in UTF-8, and no line on the wire is longer than 998 bytes.
TEST_F(MessageWriter, ReadersDecodeExactlyTheCorrespondence) {
  struct Case {
    const char* name;
    std::string text;   // in the system code page (Windows-1252)
    const char* transfer;
  };
  // At 1,200 bytes the line is beyond the wire limit, which is why the case expects
  // quoted-printable even though the text is ASCII.
  const std::string longAscii(1200, 'x');
  std::string longMixed;
  for (int i = 0; i < 150; ++i) longMixed += "a = \xE4.\t ";
  const std::vector<Case> cases = {
      {"pure ASCII", "Dear Mr. Smith,\r\nThank you for your application.\r\n\r\nRegards\r\n", "7bit"},
      {"umlauts", "Sehr geehrte Frau M\xFCller,\r\n\xC4rger \xFC" "ber Gr\xF6\xDF" "e\r\n", "quoted-printable"},
      {"euro sign and typographic quotes", "Fahrtkosten: 25 \x80 \x84pauschal\x93\r\n", "quoted-printable"},
      {"a lone dot", ".\r\n", "7bit"},
      {"two dots", "..\r\n", "7bit"},
      {"dots between lines, beside 8-bit", "\xE4\r\n.\r\n..\r\n. x\r\n", "quoted-printable"},
      {"1,200-byte ASCII line", longAscii + "\r\nend\r\n", "quoted-printable"},
      {"1,200-byte line with blanks, tabs, = and umlauts", longMixed + "\r\n", "quoted-printable"},
      {"tabs", "\tindented\r\na\tb\t\r\n", "7bit"},
      {"trailing blanks", "trailing   \r\n  \r\n\xE4 \r\n \t\r\n", "quoted-printable"},
      {"empty lines", "\r\n\r\nmiddle\r\n\r\n\r\n", "7bit"},
      {"From at line start", "From here on\r\nFrom M\xFCller\r\n", "quoted-printable"},
      {"soft break right before a blank", std::string(74, 'q') + " \xE4 " + std::string(80, 'r') + " \r\n",
       "quoted-printable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    // Every case text ends in CR LF, so each find succeeds and no final empty entry appears.
    for (std::size_t start = 0; start < c.text.size();) {
      const std::size_t end = c.text.find("\r\n", start);
      lines.push_back(c.text.substr(start, end - start));
      start = end + 2;
    }
    Message m;
    letter(m, {});
    m.body = lines;
    m.messageId.clear();  // a new one
    const std::string sent = write(m);
    // Lines longer than kMaxLineBytes on the wire would have to be broken by the transport.
    for (std::size_t start = 0; start < sent.size();) {
      const std::size_t end = sent.find("\r\n", start);
      EXPECT_LE(end - start, kMaxLineBytes);
      start = end + 2;
    }
    const std::optional<std::string> read = readWithPython(dir_, sent);
    if (!read) GTEST_SKIP() << "python3 is not available";
    // The case text is in the system code page, so the parser's UTF-8 text must equal its
    // conversion from CP1252.
    EXPECT_EQ(*read, "text/plain utf-8 " + std::string(c.transfer) + " 1.0\n" +
                         hexOf(convertCharset(c.text, "CP1252", "UTF-8")) + "\nTrue\n")
        << sent;
  }
}

}  // namespace
}  // namespace dz::mail
