// Messages written by independent programs (Python's email package and GMime; the generators
// are in tests/fixtures/mail/) read by our reader.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail/message/message_reader.h"
#include "mail/message/message_reader_test_util.h"

namespace dz::mail {
namespace {

using testing::ScopedTmpDir;
using testing::StringLineChannel;
using Lines = std::vector<std::string>;

using testing::fileBytes;

// The attachment bytes of the generators.
std::string payload(std::size_t size, unsigned seed) {
  // Builds the same deterministic bytes as the fixture generators: byte i is (7·i² + 13·i + seed)
  // mod 256, so for seed 1 the bytes start 1, 21, 55. The tests compare decoded attachments
  // against these bytes, so the formula must match the generators exactly.
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i)
    bytes.push_back(static_cast<char>((i * i * 7 + i * 13 + seed) & 0xFF));
  return bytes;
}

// The message as a POP3 server sends it after "+OK": dot-stuffed, ended by the line ".".
std::string asRetrieved(const std::string& stored) {
  // Splits only on LF, so a CR before it stays inside the line and a CRLF file goes out as CRLF.
  // Any line that begins with a period gets a second one, so ".x" becomes "..x". The ".\r\n"
  // terminator is appended whether the file uses CRLF or bare LF.
  std::string out;
  std::size_t start = 0;
  while (start < stored.size()) {
    std::size_t lf = stored.find('\n', start);
    if (lf == std::string::npos) lf = stored.size();
    // stored[start] is in range because the loop runs only while start < stored.size(); an empty
    // line has '\n' here and gets no extra period.
    if (stored[start] == '.') out.push_back('.');
    out.append(stored, start, lf - start).append("\n");
    start = lf + 1;
  }
  return out + ".\r\n";
}

// One expected attachment: the file name as the reader should present it, and the exact bytes its
// stored file must hold.
struct ExpectedFile {
  std::string name;
  std::string bytes;
};

// One fixture message. body holds the top-level lines outside any part; attachments are listed in
// part order; an empty firstText skips the text-part check.
struct Fixture {
  std::string file;
  std::string subject;
  std::vector<ExpectedFile> attachments;
  Lines firstText;  // body of the first text part with lines ("" when none is checked)
  Lines body;
};

class InteropTest : public ::testing::TestWithParam<Fixture> {
 protected:
  // The reader's temporary attachment files are created in this directory while a test runs (the
  // reader tests check this).
  ScopedTmpDir tmp_;
};

TEST_P(InteropTest, AttachmentsAreByteIdenticalAndHeadersDecoded) {
  const Fixture& f = GetParam();
  const std::string stored = fileBytes(std::string(DZ_FIXTURES_DIR) + "/mail/" + f.file);
  // An empty read stops this case here, naming the fixture, rather than failing later with
  // confusing part counts.
  ASSERT_FALSE(stored.empty()) << f.file;
  StringLineChannel channel(asRetrieved(stored));
  Message message;
  // An empty return means the header block ended at the empty line, so a body follows; readBody
  // then reads up to the "." terminator.
  ASSERT_EQ(readHeaderBlock(message, channel, ""), "");
  readBody(message, channel, ".");
  // The channel must be drained: the terminator is read, and nothing of the message is left over.
  EXPECT_TRUE(channel.atEnd());

  EXPECT_EQ(message.subject, f.subject);
  // The sender's name is expected as single-byte Latin-1 (\xfc), whatever encoding the fixture
  // used for it on the wire.
  EXPECT_EQ(message.from.name, "J\xfcrgen M\xfcller");
  EXPECT_EQ(message.from.address, "juergen@example.org");
  EXPECT_EQ(message.body, f.body);

  std::vector<const Attachment*> attachments;
  const TextPart* firstText = nullptr;
  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    if (const Attachment* a = message.parts.attachmentAt(i)) attachments.push_back(a);
    const TextPart* t = message.parts.textAt(i);
    // The first text part with lines is taken, so that empty text parts are skipped, such as the
    // one a nested multipart container reads as.
    if (t != nullptr && firstText == nullptr && !t->body.empty()) firstText = t;
  }
  ASSERT_EQ(attachments.size(), f.attachments.size());
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    SCOPED_TRACE(f.attachments[i].name);
    EXPECT_EQ(attachments[i]->attachmentFileName, f.attachments[i].name);
    // Comparing with == inside EXPECT_TRUE means a mismatch on large binary content reports a
    // plain failure instead of printing both byte strings.
    EXPECT_TRUE(fileBytes(attachments[i]->storedPath()) == f.attachments[i].bytes);
  }
  if (!f.firstText.empty()) {
    ASSERT_NE(firstText, nullptr);
    EXPECT_EQ(firstText->body, f.firstText);
  }
}

// Concatenates n copies of s; n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The sizes cover edge cases: an empty attachment, and 57 and 58 bytes, which fill exactly one
// 76-character base64 line or spill one byte onto a second. The ".ein Satz" lines check that
// dot-stuffing is undone inside a text part.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, InteropTest,
    ::testing::Values(
        Fixture{
            "python_multipart_mixed.eml",
            "Bewerbung M\xfcller",
            {{"cv.db", payload(3000, 1)},
             {"cv.mb", payload(58, 2)},
             {"empty.bin", ""},
             {"Lebenslauf M\xfcller.pdf", payload(57, 3)}},
            {"Sehr geehrte Damen und Herren,", ".ein Satz, der mit einem Punkt beginnt",
             "anbei meine Unterlagen. " + repeat("Eine sehr lange Zeile mit Umlauten \xe4\xf6\xfc\xdf ", 4),
             "Mit freundlichen Gr\xfc\xdf"
             "en",
             ""},
            {}},
        Fixture{"python_nested_alternative.eml",
                "Velmo application",
                {{"photo.bmp", payload(1000, 4)}},
                {"Plain text.", ""},
                {""}},
        Fixture{"python_single_base64.eml", "Velmo application", {{"only.db", payload(100, 5)}}, {}, {}},
        Fixture{"python_uuencoded.eml",
                "Velmo application",
                {{"old.db", payload(100, 6)}},
                {},
                {"Hello,", "the table follows.", "", "", "Bye"}},
        Fixture{"gmime_multipart_mixed.eml",
                "Bewerbung M\xfcller",
                {{"cv.db", payload(5000, 11)},
                 {"cv.mb", payload(2, 12)},
                 {"Lebenslauf M\xfcller.pdf", payload(4096, 13)}},
                {"Sehr geehrte Damen und Herren,", ".ein Satz mit Punkt am Anfang",
                 "anbei meine Unterlagen mit Gr\xfc\xdf"
                 "en.",
                 ""},
                {}},
        Fixture{"gmime_single_base64.eml", "Velmo application", {{"only.db", payload(777, 14)}}, {}, {}}),
    [](const ::testing::TestParamInfo<Fixture>& param) {
      // gtest names may hold only letters, digits and underscores, so the name is cut at the first
      // period: "python_multipart_mixed.eml" becomes "python_multipart_mixed".
      return param.param.file.substr(0, param.param.file.find('.'));
    });

}  // namespace
}  // namespace dz::mail
