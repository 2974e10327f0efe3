// Applications forwarded by a colleague as attachments (message/rfc822): their attachments reach
// the outer message as if attached directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mail/message/encoders.h"
#include "mail/message/forwarded_messages.h"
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
using Files = std::vector<std::pair<std::string, std::string>>;  // presented name and bytes

std::string cvBytes(int seed) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>((i * 37 + seed) % 256));
  return bytes;
}

Lines base64Lines(const std::string& bytes) {
  const std::string encoded = encodeBase64(bytes);
  Lines lines;
  for (std::size_t i = 0; i < encoded.size(); i += 76) lines.push_back(encoded.substr(i, 76));
  return lines;
}

Lines attachmentPart(const std::string& boundary, const std::string& name, const std::string& bytes) {
  Lines lines = {"--" + boundary, "Content-Type: application/octet-stream; name=\"" + name + "\"",
                 "Content-Transfer-Encoding: base64",
                 "Content-Disposition: attachment; filename=\"" + name + "\"", ""};
  const Lines encoded = base64Lines(bytes);
  lines.insert(lines.end(), encoded.begin(), encoded.end());
  return lines;
}

// An application mail: a text part with a line beginning with ".", a quoted-printable note whose
// first line begins with ".", and a CV table.
Lines application(const std::string& boundary, const std::string& cvName, int seed) {
  Lines lines = {"From: bewerber@example.org",
                 "Subject: Velmo application",
                 "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"",
                 "",
                 "--" + boundary,
                 "Content-Type: text/plain",
                 "",
                 ".signature",
                 "--" + boundary,
                 "Content-Type: text/plain; name=note.txt",
                 "Content-Transfer-Encoding: quoted-printable",
                 "",
                 ".first=3D",
                 "second"};
  const Lines cv = attachmentPart(boundary, cvName, cvBytes(seed));
  lines.insert(lines.end(), cv.begin(), cv.end());
  lines.push_back("--" + boundary + "--");
  return lines;
}

// A mail forwarding `inner` as an attachment, with these header lines for the forwarded part.
Lines forwarding(const std::string& boundary, const Lines& partHeader, const Lines& inner) {
  Lines lines = {"From: colleague@example.com",
                 "Subject: Fwd: Velmo application",
                 "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"",
                 "",
                 "--" + boundary,
                 "Content-Type: text/plain",
                 "",
                 "See the application below.",
                 "--" + boundary};
  lines.insert(lines.end(), partHeader.begin(), partHeader.end());
  lines.push_back("");
  lines.insert(lines.end(), inner.begin(), inner.end());
  lines.push_back("--" + boundary + "--");
  return lines;
}

// The wire form of a message: dot-stuffed lines, CR LF, the terminating line.
std::string wire(Lines lines) {
  for (std::string& line : lines) {
    if (line.starts_with('.')) line.insert(0, 1, '.');
  }
  return crlf(lines) + ".\r\n";
}

// `inner` forwarded `levels` times, each level with its own boundary.
Lines forwardedTimes(Lines inner, int levels) {
  for (int level = 1; level <= levels; ++level) {
    inner = forwarding("fwd" + std::to_string(level), {"Content-Type: message/rfc822"}, inner);
  }
  return inner;
}

class ForwardedMessagesTest : public ::testing::Test {
 protected:
  void read(const std::string& text) {
    message_.attachmentDirectory = data_;
    StringLineChannel channel(text);
    if (readHeaderBlock(message_, channel, "").empty()) readBody(message_, channel, ".");
    ASSERT_TRUE(channel.atEnd());
  }

  Files attachments() const {
    Files files;
    for (std::size_t i = 0; i < message_.parts.size(); ++i) {
      if (const Attachment* a = message_.parts.attachmentAt(i)) {
        files.emplace_back(a->attachmentFileName, fileBytes(a->storedPath()));
      }
    }
    return files;
  }

  // The attachments that are not forwarded messages.
  Files files() const {
    Files found;
    for (std::size_t i = 0; i < message_.parts.size(); ++i) {
      const Attachment* a = message_.parts.attachmentAt(i);
      if (a != nullptr && !isForwardedMessageType(a->contentType())) {
        found.emplace_back(a->attachmentFileName, fileBytes(a->storedPath()));
      }
    }
    return found;
  }

  const Attachment* forwardedAt(std::size_t index) const {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < message_.parts.size(); ++i) {
      const Attachment* a = message_.parts.attachmentAt(i);
      if (a != nullptr && isForwardedMessageType(a->contentType()) && seen++ == index) return a;
    }
    return nullptr;
  }

  ScopedTmpDir tmp_;
  std::filesystem::path data_ = [this] {
    const std::filesystem::path data = tmp_.path() / "data";
    std::filesystem::create_directory(data);
    return data;
  }();
  Message message_;
};

TEST_F(ForwardedMessagesTest, OneLevelInlineWithoutName) {
  const Lines inner = application("app", "cv.db", 1);
  read(wire(forwarding("fwd", {"Content-Type: message/rfc822", "Content-Disposition: inline"}, inner)));
  // The forwarded message is a file of its own, its bytes those of the message as sent.
  ASSERT_EQ(message_.parts.size(), 2u);
  const Attachment* forwarded = message_.parts.attachmentAt(1);
  ASSERT_NE(forwarded, nullptr);
  EXPECT_EQ(forwarded->attachmentFileName, "");
  std::string innerText = crlf(inner);
  innerText.resize(innerText.size() - 2);  // the last line break belongs to the boundary
  EXPECT_EQ(fileBytes(forwarded->storedPath()), innerText);

  expandForwardedMessages(message_);
  EXPECT_EQ(files(), (Files{{"note.txt", ".first=\r\nsecond"}, {"cv.db", cvBytes(1)}}));
  EXPECT_EQ(message_.parts.size(), 4u);  // no text part of the inner message comes along
  for (std::size_t i = 0; i < message_.parts.size(); ++i) {
    if (const Attachment* a = message_.parts.attachmentAt(i)) {
      EXPECT_FALSE(a->damaged()) << a->damageReason();
      EXPECT_TRUE(a->isTempFile());
      EXPECT_EQ(std::filesystem::path(a->storedPath()).parent_path(), data_);
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_), {}), 3);
  message_.clearAll();  // the files now belong to the outer message and go with it
  EXPECT_TRUE(std::filesystem::is_empty(data_));
  EXPECT_TRUE(tmp_.files() == std::vector<std::string>{"data"});
}

// Forwarded as a named attachment, base64-encoded with LF line ends as some programs store it.
TEST_F(ForwardedMessagesTest, NamedBase64WithLfLineEnds) {
  std::string lfText;
  for (const std::string& line : application("app", "cv.db", 2)) lfText += line + "\n";
  Lines part = {"Content-Type: message/rfc822; name=\"fwd.eml\"", "Content-Transfer-Encoding: base64",
                "Content-Disposition: attachment; filename=\"fwd.eml\""};
  const Lines encoded = base64Lines(lfText);
  Lines outer = forwarding("fwd", part, encoded);
  read(wire(outer));
  expandForwardedMessages(message_);
  EXPECT_EQ(forwardedAt(0)->attachmentFileName, "fwd.eml");
  EXPECT_FALSE(forwardedAt(0)->damaged());
  EXPECT_EQ(files(), (Files{{"note.txt", ".first=\r\nsecond"}, {"cv.db", cvBytes(2)}}));
}

TEST_F(ForwardedMessagesTest, NestedLevelsUpToTheLimit) {
  // Two levels: the inner application inside a forwarded mail, forwarded again.
  read(wire(forwardedTimes(application("app", "cv.db", 3), 2)));
  expandForwardedMessages(message_);
  EXPECT_EQ(files(), (Files{{"note.txt", ".first=\r\nsecond"}, {"cv.db", cvBytes(3)}}));
  ASSERT_NE(forwardedAt(1), nullptr);
  EXPECT_FALSE(forwardedAt(0)->damaged());
  EXPECT_FALSE(forwardedAt(1)->damaged());

  // Four levels: the three levels read bring their forwarded parts up; the fourth is not read.
  message_.clearAll();
  Lines deep = application("app", "cv.db", 4);
  deep = forwarding("fwd0", {"Content-Type: message/rfc822"}, deep);
  std::vector<std::string> ownFiles;
  for (int level = 1; level <= 3; ++level) {
    // Each level carries a table of its own too.
    Lines outer = forwarding("fwd" + std::to_string(level), {"Content-Type: message/rfc822"}, deep);
    const Lines own = attachmentPart("fwd" + std::to_string(level), "level" + std::to_string(level) + ".db",
                                     cvBytes(10 + level));
    outer.insert(outer.end() - 1, own.begin(), own.end());
    deep = std::move(outer);
  }
  read(wire(deep));
  expandForwardedMessages(message_);
  EXPECT_EQ(files(),
            (Files{{"level3.db", cvBytes(13)}, {"level2.db", cvBytes(12)}, {"level1.db", cvBytes(11)}}));
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_NE(forwardedAt(i), nullptr);
    EXPECT_FALSE(forwardedAt(i)->damaged()) << i;
  }
  ASSERT_NE(forwardedAt(3), nullptr);
  EXPECT_EQ(forwardedAt(3)->damageReason(),
            "forwarded message nested more than 3 levels deep; it was not read");
  EXPECT_EQ(forwardedAt(4), nullptr);
}

TEST_F(ForwardedMessagesTest, WhatCannotBeReadMarksTheForwardedMessageDamaged) {
  struct Case {
    std::string name;
    Lines inner;         // the forwarded message
    int depth;           // passed to expandForwardedMessages
    std::string damage;  // of the forwarded message
    Files files;         // the attachments that are not forwarded messages
    bool removeFile = false;
  };
  Lines brokenTable = application("app", "cv.db", 5);
  brokenTable[brokenTable.size() - 3].erase(4, 2);  // two characters lost in the table
  const Case cases[] = {
      {"inner message ends inside a uuencode block",
       {"Subject: x", "", "begin 644 cv.db", "M86)C"},
       3,
       "the forwarded message cannot be read: Unerwartetes Ende der Botschaft im UUE-Block.",
       {}},
      {"depth 0 reads nothing",
       application("app", "cv.db", 6),
       0,
       "forwarded message nested more than 0 levels deep; it was not read",
       {}},
      {"file gone", application("app", "cv.db", 7), 3, "", {}, true},
      {"empty forwarded message", {}, 3, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    message_.clearAll();
    read(wire(forwarding("fwd", {"Content-Type: message/rfc822"}, c.inner)));
    Attachment* forwarded = message_.parts.attachmentAt(1);
    ASSERT_NE(forwarded, nullptr);
    std::string damage = c.damage;
    if (c.removeFile) {
      std::filesystem::remove(forwarded->storedPath());
      damage = "the forwarded message cannot be read: its file \"" + forwarded->storedPath() +
               "\" cannot be opened";
    }
    expandForwardedMessages(message_, c.depth);
    EXPECT_EQ(forwarded->damageReason(), damage);
    EXPECT_EQ(files(), c.files);
    EXPECT_EQ(message_.parts.size(), 2u);
  }

  // A damaged table inside keeps its own mark; the forwarded message itself was read well.
  message_.clearAll();
  read(wire(forwarding("fwd", {"Content-Type: message/rfc822"}, brokenTable)));
  expandForwardedMessages(message_);
  EXPECT_FALSE(forwardedAt(0)->damaged());
  ASSERT_EQ(message_.parts.size(), 4u);
  EXPECT_EQ(message_.parts.attachmentAt(3)->attachmentFileName, "cv.db");
  EXPECT_EQ(message_.parts.attachmentAt(3)->damageReason(),
            "base64 data is not in whole groups of four characters");

  // A forwarded message whose own encoding is broken is not read: its bytes are not the message.
  message_.clearAll();
  read(wire(forwarding("fwd", {"Content-Type: message/rfc822", "Content-Transfer-Encoding: base64"},
                       {"U3ViamVjdDogeA0KDQpib2R5", "QQ"})));
  expandForwardedMessages(message_);
  EXPECT_EQ(forwardedAt(0)->damageReason(), "base64 data is not in whole groups of four characters");
  EXPECT_EQ(message_.parts.size(), 2u);
}

// Forwarded messages together may not bring the message past the limit of parts.
TEST_F(ForwardedMessagesTest, PartsLimitCountsTheAttachmentsBroughtUp) {
  Lines many = {"Subject: x", "Content-Type: multipart/mixed; boundary=m", ""};
  for (int i = 0; i < 600; ++i) {
    many.insert(many.end(), {"--m", "Content-Type: application/octet-stream; name=t.db",
                             "Content-Transfer-Encoding: base64", "", "QUJD"});
  }
  many.push_back("--m--");
  Lines outer = forwarding("fwd", {"Content-Type: message/rfc822"}, many);
  outer.pop_back();
  outer.insert(outer.end(), {"--fwd", "Content-Type: message/rfc822", ""});
  outer.insert(outer.end(), many.begin(), many.end());
  outer.push_back("--fwd--");
  read(wire(outer));
  ASSERT_EQ(message_.parts.size(), 3u);
  expandForwardedMessages(message_);
  EXPECT_FALSE(message_.parts.attachmentAt(1)->damaged());
  EXPECT_EQ(message_.parts.attachmentAt(2)->damageReason(),
            "the forwarded message has more attachments than one message may have (1000 parts)");
  EXPECT_EQ(message_.parts.size(), 603u);
  EXPECT_EQ(fileBytes(message_.parts.attachmentAt(602)->storedPath()), "ABC");
  message_.clearAll();
  EXPECT_TRUE(std::filesystem::is_empty(data_));
}

}  // namespace
}  // namespace dz::mail
