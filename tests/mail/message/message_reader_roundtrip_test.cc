// Messages written by our writer, carried as mail servers carry them, and read by our reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "mail/message/charset.h"
#include "mail/message/date_format.h"
#include "mail/message/message_reader.h"
#include "mail/message/message_reader_test_util.h"
#include "mail/message/message_writer.h"

namespace dz::mail {
namespace {

using testing::ScopedTmpDir;
using testing::StringLineChannel;
using Lines = std::vector<std::string>;

using testing::fileBytes;

// A write-only LineChannel that records everything the writer emits. readLine throws NetError, so
// any attempt by the writer to read fails the test. writeLine adds CRLF.
class Recorder : public LineChannel {
 public:
  std::string readLine() override { throw NetError("nothing to read"); }
  void write(std::string_view bytes) override { text.append(bytes); }
  void writeLine(std::string_view line) override { text.append(line).append("\r\n"); }
  std::string text;
};

// The SMTP server takes one leading period off every line; the POP3 server puts one on every
// line that begins with a period and ends the message with the line ".".
std::string carried(const std::string& sent) {
  // Simulates both hops on text split at CRLF. First one leading period is removed, as the SMTP
  // server does, and then one is added back if the line still starts with a period, as the POP3
  // server does. For example "...x" becomes "..x" and then "...x", and ".." becomes "." and then
  // "..". A trailing CRLF adds no empty line. The ".\r\n" terminator is appended.
  std::string out;
  std::size_t start = 0;
  while (start < sent.size()) {
    std::size_t end = sent.find("\r\n", start);
    if (end == std::string::npos) end = sent.size();
    std::string line = sent.substr(start, end - start);
    if (line.starts_with('.')) line.erase(0, 1);
    if (line.starts_with('.')) line.insert(0, 1, '.');
    out += line + "\r\n";
    // Skipping two characters passes the CRLF; when no CRLF was found, start goes past the end and
    // the loop stops.
    start = end + 2;
  }
  return out + ".\r\n";
}

// The same formula as the interop fixtures; here the seed is the attachment's index, so
// attachments of the same size still differ.
std::string payload(std::size_t size, unsigned seed) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) {
    bytes.push_back(static_cast<char>((i * i * 7 + i * 13 + seed) & 0xFF));
  }
  return bytes;
}

// One encoding case: name becomes the gtest name, attachmentEncoding is the writer's option string
// ("MIME", "UUE" or "XXE"), and each entry of sizes adds one attachment of that many bytes.
struct Case {
  std::string name;
  MessageEncoding encoding;
  std::string attachmentEncoding;
  std::vector<std::size_t> sizes;
};

// gtest calls this to print a Case in failure messages, so only the name is shown.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RoundTripTest : public ::testing::TestWithParam<Case> {
 protected:
  ScopedTmpDir tmp_;
  // A fixed clock makes the Date header the writer produces the same on every run.
  FixedClock clock_{std::chrono::sys_days{std::chrono::year{2026} / 12 / 7}, std::chrono::minutes{60}};
  // Declared after clock_ so that it is built after the clock it refers to and destroyed before
  // it; class members are initialised in declaration order.
  ScopedClock scopedClock_{clock_};
  ScopedSystemLanguage western_{SystemLanguage::Western};
};

TEST_P(RoundTripTest, AttachmentsSubjectAndBodyComeBack) {
  const Case& c = GetParam();
  Message sent;
  sent.setEncoding(c.encoding);
  sent.setAttachmentEncoding(c.attachmentEncoding);
  sent.from.address = "bewerber@example.org";
  sent.recipients.add(EmailAddress("jobs@example.com", ""));
  // The subject holds Latin-1 bytes, so it has to be encoded by the writer and decoded by the
  // reader to come back equal.
  sent.subject =
      "Gr\xfc\xdf"
      "e aus K\xf6ln";
  // "." and "..two periods" make the writer's dot-stuffing and the servers' handling in carried()
  // meet on the way back.
  sent.body = {"Dear Sir or Madam,", ".", "..two periods", ""};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    // Each attachment's source file is sourceN in the temporary directory and is presented as
    // cvN.db; the reader must give back both the name and the bytes.
    const std::string path = (tmp_.path() / ("source" + std::to_string(i))).string();
    expected.push_back(payload(c.sizes[i], static_cast<unsigned>(i)));
    std::ofstream(path, std::ios::binary) << expected.back();
    Attachment& a = sent.parts.addAttachment(path);
    a.attachmentFileName = "cv" + std::to_string(i) + ".db";
  }
  Recorder out;
  writeMessage(sent, out);

  // The recorded output goes through carried() before reading, so the reader sees what a POP3
  // client would receive.
  StringLineChannel channel(carried(out.text));
  Message read;
  ASSERT_EQ(readHeaderBlock(read, channel, ""), "");
  readBody(read, channel, ".");
  EXPECT_TRUE(channel.atEnd());
  EXPECT_EQ(read.subject, sent.subject);

  std::vector<const Attachment*> attachments;
  for (std::size_t i = 0; i < read.parts.size(); ++i) {
    if (const Attachment* a = read.parts.attachmentAt(i)) attachments.push_back(a);
  }
  ASSERT_EQ(attachments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(attachments[i]->attachmentFileName, "cv" + std::to_string(i) + ".db");
    EXPECT_TRUE(fileBytes(attachments[i]->storedPath()) == expected[i]);
  }
  if (c.encoding == MessageEncoding::Mime) {
    ASSERT_NE(read.parts.textAt(0), nullptr);
    // In MIME form the body comes back as text part 0, with one more empty line than was sent.
    EXPECT_EQ(read.parts.textAt(0)->body, (Lines{"Dear Sir or Madam,", ".", "..two periods", "", ""}));
  } else {
    // the body lines, the empty line after them and the empty line after each uuencode block
    Lines body = {"Dear Sir or Madam,", ".", "..two periods", "", ""};
    // resize appends one empty string per attachment, for the empty line after each uuencode
    // block.
    body.resize(body.size() + c.sizes.size());
    EXPECT_EQ(read.body, body);
  }
}

// Sizes 0, 1 and 2 give base64 with no padding, "==" and "="; 57 and 58 fill one base64 line or
// spill onto a second; 100000 spans many lines. For uuencode, 45 bytes make one full line.
INSTANTIATE_TEST_SUITE_P(
    Encodings, RoundTripTest,
    ::testing::Values(Case{"base64", MessageEncoding::Mime, "MIME", {0, 1, 2, 57, 58, 100000}},
                      // 59 bytes end with a uuencoded line whose count character is "."
                      Case{"uuencode", MessageEncoding::UU, "UUE", {45, 59, 100000}},
                      Case{"xxencode", MessageEncoding::UU, "XXE", {45, 59, 100000}}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace dz::mail
