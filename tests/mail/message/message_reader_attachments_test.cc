// What the reader makes of attachments: the exact bytes the sender attached whatever the transfer
// encoding, damage marks for broken encodings, raw 8-bit names, and the folder the files go to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail/message/encoders.h"
#include "mail/message/message.h"
#include "mail/message/message_reader.h"
#include "mail/message/message_reader_test_util.h"

namespace dz::mail {
namespace {

using testing::crlf;
using testing::fileBytes;
using testing::ScopedTmpDir;
using testing::StringLineChannel;
using Lines = std::vector<std::string>;

void readMessage(Message& message, StringLineChannel& channel) {
  if (readHeaderBlock(message, channel, "").empty()) readBody(message, channel, ".");
}

// A CV table's bytes: every byte value, CR LF pairs, lone CRs and LFs, NULs, "." after a line end.
std::string tableBytes() {
  std::string bytes;
  for (int i = 0; i < 1500; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) % 256));
  bytes.insert(100, "\r\n.\r\n..x\r\n");
  bytes.insert(700, std::string("\r\r\n\n\0", 5));
  return bytes;
}

// Text lines of a table export, 8-bit bytes, a NUL and a lone CR inside the lines, joined by CR LF.
std::string textTableBytes(bool finalLineBreak) {
  std::string bytes = "name;town\r\nM\xfcller;K\xf6ln\r\n.\r\n..dots\r\nnul";
  bytes += '\0';
  bytes += "byte\r\nlone\rcr\r\n" + std::string(300, 'x') + "\r\n\r\nlast;line";
  if (finalLineBreak) bytes += "\r\n";
  return bytes;
}

// The lines of text joined by CR LF; a lone CR stays in its line. (A lone LF cannot travel
// unencoded: on the wire it ends a line.)
Lines linesOf(const std::string& text) {
  Lines lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) {
      lines.emplace_back();
      ++i;
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

// Base64 in lines of 76 characters.
Lines base64Lines(const std::string& bytes) {
  const std::string encoded = encodeBase64(bytes);
  Lines lines;
  for (std::size_t i = 0; i < encoded.size(); i += 76) lines.push_back(encoded.substr(i, 76));
  return lines;
}

// Quoted-printable as a careful sender writes it: CR LF in the data is a line break, every other
// byte outside "!" to "~" and "=" an escape, lines kept short with soft breaks.
Lines quotedPrintableLines(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Lines lines(1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes.compare(i, 2, "\r\n") == 0) {
      lines.emplace_back();
      ++i;
      continue;
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < '!' || b > '~' || b == '=') {
      lines.back() += '=';
      lines.back() += kHex[b >> 4];
      lines.back() += kHex[b & 15];
    } else {
      lines.back() += static_cast<char>(b);
    }
    if (lines.back().size() >= 70) {
      lines.back() += '=';
      lines.emplace_back();
    }
  }
  return lines;
}

// Uuencoded lines of 45 bytes each, with their "begin" and "end" lines.
Lines uuencodeLines(const std::string& name, const std::string& bytes) {
  Lines lines = {"begin 644 " + name};
  for (std::size_t i = 0; i < bytes.size(); i += 45) {
    const std::string chunk = bytes.substr(i, 45);
    lines.push_back(std::string(1, static_cast<char>(' ' + chunk.size())) + encodeUue(chunk));
  }
  lines.insert(lines.end(), {"`", "end"});
  return lines;
}

// Lines as they travel: a line beginning with "." gets another one.
Lines dotStuffed(Lines lines) {
  for (std::string& line : lines) {
    if (line.starts_with('.')) line.insert(0, 1, '.');
  }
  return lines;
}

// A message of one attachment `cv.db` with these header lines and body lines, followed by a
// text part.
std::string messageWith(const Lines& partHeader, const Lines& partBody) {
  Lines lines = {"Subject: Velmo application", "MIME-Version: 1.0",
                 "Content-Type: multipart/mixed; boundary=\"b\"", "", "--b"};
  lines.insert(lines.end(), partHeader.begin(), partHeader.end());
  lines.push_back("");
  const Lines body = dotStuffed(partBody);
  lines.insert(lines.end(), body.begin(), body.end());
  lines.insert(lines.end(), {"--b", "Content-Type: text/plain", "", "regards", "--b--", "."});
  return crlf(lines);
}

Lines header(const std::string& encoding) {
  return {"Content-Type: application/octet-stream; name=\"cv.db\"", "Content-Transfer-Encoding: " + encoding,
          "Content-Disposition: attachment; filename=\"cv.db\""};
}

class MessageReaderAttachmentsTest : public ::testing::Test {
 protected:
  ScopedTmpDir tmp_;
};

TEST_F(MessageReaderAttachmentsTest, EveryTransferEncodingGivesTheBytesTheSenderAttached) {
  struct Case {
    std::string name;
    std::string message;
    std::string bytes;
  };
  const std::string table = tableBytes();
  const Case cases[] = {
      {"base64", messageWith(header("base64"), base64Lines(table)), table},
      {"quoted-printable, binary", messageWith(header("quoted-printable"), quotedPrintableLines(table)),
       table},
      {"quoted-printable, text without a final line break",
       messageWith(header("Quoted-Printable"), quotedPrintableLines(textTableBytes(false))),
       textTableBytes(false)},
      {"quoted-printable, text with a final line break",
       messageWith(header("quoted-printable"), quotedPrintableLines(textTableBytes(true))),
       textTableBytes(true)},
      {"quoted-printable, soft break on the last line",
       messageWith(header("quoted-printable"), {"abc=", "def="}), "abcdef"},
      {"8bit", messageWith(header("8bit"), linesOf(textTableBytes(false))), textTableBytes(false)},
      {"8bit with a final line break", messageWith(header("8bit"), Lines{"a;b", "c;d", ""}),
       "a;b\r\nc;d\r\n"},
      {"binary", messageWith(header("binary"), {"line", ".", "", "end\rx"}), "line\r\n.\r\n\r\nend\rx"},
      {"7bit", messageWith(header("7bit"), {"a", "b"}), "a\r\nb"},
      {"no transfer encoding",
       messageWith({"Content-Type: application/octet-stream; name=cv.db"}, {"a", "b"}), "a\r\nb"},
      {"empty", messageWith(header("8bit"), {}), ""},
      {"uuencode",
       crlf(dotStuffed([&] {
         Lines lines = {"Subject: Velmo application", "", "Please find my CV attached."};
         const Lines uu = uuencodeLines("cv.db", table);
         lines.insert(lines.end(), uu.begin(), uu.end());
         return lines;
       }())) +
           ".\r\n",
       table},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    StringLineChannel channel(c.message);
    readMessage(message, channel);
    EXPECT_TRUE(channel.atEnd());
    ASSERT_GE(message.parts.size(), 1u);
    const Attachment* cv = message.parts.attachmentAt(0);
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(cv->attachmentFileName, "cv.db");
    EXPECT_EQ(fileBytes(cv->storedPath()), c.bytes);
    EXPECT_FALSE(cv->damaged()) << cv->damageReason();
    if (message.parts.size() > 1) {  // the text part after it keeps its line as before
      EXPECT_EQ(message.parts.textAt(1)->body, (Lines{"regards"}));
    }
  }
}

// A table that lost characters in transit is read, but marked damaged, so that it is not stored
// as a shorter, shifted table.
TEST_F(MessageReaderAttachmentsTest, BrokenEncodingsMarkTheAttachmentDamaged) {
  const std::string table = tableBytes();
  Lines lost = base64Lines(table);
  lost[3].erase(10, 2);  // two characters lost
  Lines brokenEscape = quotedPrintableLines(table);
  brokenEscape[2] += "=4";  // "=" with one character at the line end
  Lines junk = base64Lines(table);
  junk[5][20] = '*';
  struct Case {
    std::string name;
    std::string message;
    std::string damage;
  };
  const Case cases[] = {
      {"base64, two characters lost", messageWith(header("base64"), lost),
       "base64 data is not in whole groups of four characters"},
      {"base64 with padding, two characters lost", messageWith(header("base64"), {"QUJDREVG", "hJSw=="}),
       "base64 padding \"=\" out of place"},
      {"base64, a junk character", messageWith(header("base64"), junk),
       "base64 data holds characters outside its alphabet"},
      {"base64, cut short", messageWith(header("base64"), {"QUJDREVG", "R0"}),
       "base64 data is not in whole groups of four characters"},
      {"quoted-printable, broken escape", messageWith(header("quoted-printable"), brokenEscape),
       "invalid quoted-printable escape"},
      {"wholly encoded body",
       crlf({"Content-Type: application/octet-stream; name=cv.db", "Content-Transfer-Encoding: base64", "",
             "QUJDRE=VG", "."}),
       "base64 data continues after its padding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    StringLineChannel channel(c.message);
    readMessage(message, channel);  // damage never throws
    EXPECT_TRUE(channel.atEnd());
    const Attachment* cv = message.parts.attachmentAt(0);
    ASSERT_NE(cv, nullptr);
    EXPECT_TRUE(cv->damaged());
    EXPECT_EQ(cv->damageReason(), c.damage);
    EXPECT_TRUE(std::filesystem::exists(cv->storedPath()));  // the file is there all the same
  }
}

TEST_F(MessageReaderAttachmentsTest, RawEightBitNamesAndSubject) {
  const std::string message = crlf({
      "Subject: Bewerbung J\xc3\xbcrgen M\xc3\xbcller",
      "Content-Type: multipart/mixed; boundary=b",
      "",
      "--b",
      "Content-Type: application/octet-stream; name=\"M\xc3\xbcller CV.DB\"",
      "Content-Transfer-Encoding: base64",
      "",
      "QUJD",
      "--b",
      "Content-Type: application/octet-stream",
      "Content-Disposition: attachment; filename=\"M\xfcller CV.MB\"",
      "Content-Transfer-Encoding: base64",
      "",
      "QUJD",
      "--b--",
      ".",
  });
  Message read;
  StringLineChannel channel(message);
  readMessage(read, channel);
  EXPECT_EQ(read.subject, "Bewerbung J\xfcrgen M\xfcller");
  ASSERT_EQ(read.parts.size(), 2u);
  EXPECT_EQ(read.parts.attachmentAt(0)->attachmentFileName, "M\xfcller CV.DB");  // from UTF-8
  EXPECT_EQ(read.parts.attachmentAt(1)->attachmentFileName, "M\xfcller CV.MB");  // Windows-1252
}

TEST_F(MessageReaderAttachmentsTest, AttachmentsGoToTheChosenDirectory) {
  const ScopedTmpDir chosen;  // becomes TMPDIR itself: set the message's directory elsewhere
  const std::filesystem::path data = tmp_.path() / "data";
  std::filesystem::create_directory(data);
  Message message;
  message.attachmentDirectory = data;
  message.clearAll();  // the choice stays, as the receive run clears the message between mails
  message.clearHeaderFields();
  StringLineChannel channel(messageWith(header("base64"), {"QUJD"}));
  readMessage(message, channel);
  const std::filesystem::path stored = message.parts.attachmentAt(0)->storedPath();
  EXPECT_EQ(stored.parent_path(), data);
  EXPECT_TRUE(stored.filename().string().starts_with("Vel"));
  EXPECT_EQ(stored.extension(), ".tmp");
  EXPECT_TRUE(chosen.files().empty());
  message.clearAll();
  EXPECT_TRUE(std::filesystem::is_empty(data));

  // A directory that is not there: the error names it, and nothing is left anywhere.
  message.attachmentDirectory = data / "missing";
  StringLineChannel again(messageWith(header("base64"), {"QUJD"}));
  try {
    readMessage(message, again);
    ADD_FAILURE() << "no error";
  } catch (const TemporaryFileError& error) {
    EXPECT_NE(std::string(error.what()).find((data / "missing").string()), std::string::npos) << error.what();
  }
  EXPECT_TRUE(std::filesystem::is_empty(data));
  EXPECT_TRUE(chosen.files().empty());
}

}  // namespace
}  // namespace dz::mail
