#include "mail/message/message_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "mail/message/date_parse.h"
#include "mail/message/header_decoding.h"
#include "mail/message/ascii.h"

namespace dz::mail {

namespace {

using ascii::trim;



std::string upperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The text kept in memory for one message (body lines and text parts) stays under a hard limit.
class TextBudget {
 public:
  void take(std::size_t bytes) {
    if (bytes > ReadLimits::kMaxTextBytes - used_) throw MessageLimitError("Text der Botschaft zu lang.");
    used_ += bytes;
  }

 private:
  std::size_t used_ = 0;
};

// Collects the text of a text part as lines, split as it arrives at CR LF, a lone CR or a lone
// LF (an empty line after the last line end is not a line). Bytes go straight into the list, so
// the text is never held twice; each line is charged to the budget with what keeping it costs.
class LineSink : public PartSink {
 public:
  explicit LineSink(TextBudget& budget) : budget_(budget) {}

  void write(std::string_view bytes) override {
    for (std::size_t i = 0; i < bytes.size();) {
      if (afterCr_ && bytes[i] == '\n') {  // the LF of a CR LF split across two writes
        afterCr_ = false;
        ++i;
        continue;
      }
      afterCr_ = false;
      const std::size_t end = bytes.find_first_of("\r\n", i);
      append(bytes.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      if (end == std::string_view::npos) return;
      completeLine();
      i = end + 1;
      if (bytes[end] == '\r') {
        if (i < bytes.size() && bytes[i] == '\n') {
          ++i;
        } else if (i == bytes.size()) {
          afterCr_ = true;
        }
      }
    }
  }

  // The lines, the last one included when it has no line end. A line is only opened for bytes
  // or a line end, so an open line is never empty.
  TextLines take() {
    if (lines_.hasOpenLine()) lines_.closeLine();
    return std::move(lines_);
  }

 private:
  void append(std::string_view bytes) {
    if (!lines_.hasOpenLine()) {
      lines_.openLine();
      partialLength_ = 0;
      budget_.take(TextLines::memoryCost(0));
    }
    if (bytes.empty()) return;
    // The length in front of the line grows by a byte at every seventh bit of its size.
    budget_.take(TextLines::memoryCost(partialLength_ + bytes.size()) - TextLines::memoryCost(partialLength_));
    lines_.appendToOpenLine(bytes);
    partialLength_ += bytes.size();
  }

  void completeLine() {
    if (!lines_.hasOpenLine()) append({});  // an empty line
    lines_.closeLine();
  }

  TextBudget& budget_;
  TextLines lines_;
  std::size_t partialLength_ = 0;
  bool afterCr_ = false;
};

// A new temporary file "Vel*.tmp" written in chunks, in `directory` or, when that is empty, in
// $TMPDIR (/tmp when unset). Removed again unless release() handed it on.
class TemporaryFileSink : public PartSink {
 public:
  TemporaryFileSink(const std::filesystem::path& directory, std::uint64_t maxBytes) : maxBytes_(maxBytes) {
    std::string pattern = directory.string();
    if (pattern.empty()) {
      const char* dir = std::getenv("TMPDIR");
      pattern = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    }
    if (pattern.back() != '/') pattern.push_back('/');
    pattern.append("VelXXXXXX.tmp");
    fd_ = ::mkstemps(pattern.data(), 4);
    if (fd_ < 0) {
      throw TemporaryFileError("Temporäre Datei für Anlage kann nicht angelegt werden: " + pattern + ": " +
                               std::strerror(errno));
    }
    path_ = std::move(pattern);
  }

  ~TemporaryFileSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  TemporaryFileSink(const TemporaryFileSink&) = delete;
  TemporaryFileSink& operator=(const TemporaryFileSink&) = delete;

  void write(std::string_view bytes) override {
    checkSize(bytes.size());
    if (buffer_.size() + bytes.size() > kChunk) flush();
    if (bytes.size() >= kChunk) {
      writeAll(bytes);
    } else {
      buffer_.append(bytes);
    }
  }

  std::string* buffer() override { return &buffer_; }
  void bufferAppended() override {
    checkSize(0);
    if (buffer_.size() >= kChunk) flush();
  }

  // Writes what is buffered and closes the file; the file then belongs to the caller.
  std::string release() {
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail();
    return std::exchange(path_, std::string());
  }

 private:
  static constexpr std::size_t kChunk = 256 * 1024;

  // Refuses to grow the file past the limit; `adding` bytes are about to be appended.
  void checkSize(std::size_t adding) const {
    if (written_ + buffer_.size() + adding > maxBytes_) throw AttachmentTooLargeError(maxBytes_);
  }

  void flush() {
    writeAll(buffer_);
    buffer_.clear();
  }

  void writeAll(std::string_view bytes) {
    written_ += bytes.size();
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail();
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  [[noreturn]] void fail() {
    throw TemporaryFileError("Fehler beim Schreiben der Anlage: " + path_ + ": " + std::strerror(errno));
  }

  std::uint64_t maxBytes_;
  std::uint64_t written_ = 0;  // bytes handed to the file
  int fd_ = -1;
  std::string path_;
  std::string buffer_;
};

void checkPartCount(const Message& message) {
  if (message.parts.size() >= ReadLimits::kMaxParts) throw MessageLimitError("Zu viele Botschaftsteile.");
}

// The header values a part keeps count toward the text kept in memory.
void chargePartHeaders(const PartReader& reader, TextBudget& budget) {
  budget.take(reader.contentType().size() + reader.contentTransfer().size() +
              reader.contentDisposition().size() + reader.partFileName().size());
}

std::unique_ptr<PartReader> readTextPart(Message& message, PartReader& reader, LineChannel& channel,
                                         std::string_view delimiter, TextBudget& budget, bool& messageEnd) {
  checkPartCount(message);
  chargePartHeaders(reader, budget);
  LineSink sink(budget);
  std::unique_ptr<PartReader> next = reader.readPartBody(channel, delimiter, sink, messageEnd);
  TextPart& part = message.parts.addText();
  part.setContentType(reader.contentType());
  part.setContentTransfer(reader.contentTransfer());
  part.body = sink.take();
  return next;
}

std::unique_ptr<PartReader> readAttachment(Message& message, PartReader& reader, LineChannel& channel,
                                           std::string_view delimiter, TextBudget& budget, bool& messageEnd) {
  checkPartCount(message);
  chargePartHeaders(reader, budget);
  TemporaryFileSink sink(message.attachmentDirectory, message.maxAttachmentBytes);
  std::unique_ptr<PartReader> next = reader.readPartBody(channel, delimiter, sink, messageEnd);
  auto part = std::make_unique<Attachment>();
  part->setContentType(reader.contentType());
  part->setContentTransfer(reader.contentTransfer());
  part->setContentDisposition(reader.contentDisposition());
  part->attachmentFileName = reader.partFileName();
  if (!reader.damage().empty()) part->markDamaged(reader.damage());
  // From here the attachment owns the file: should adding it fail, its destruction removes it.
  part->adoptTemporaryFile(sink.release());
  message.parts.add(std::move(part));
  return next;
}

std::unique_ptr<PartReader> detectPart(Message& message, std::string_view line) {
  for (const PartDecoderInfo& info : partDecoderRegistry()) {
    if (std::unique_ptr<PartReader> reader = info.detectStart(message, line)) return reader;
  }
  return nullptr;
}

std::vector<std::string> splitNewsGroups(std::string_view value) {
  std::vector<std::string> groups;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '"') quoted = !quoted;
    if (i == value.size() || (value[i] == ',' && !quoted)) {
      const std::string_view piece = trim(value.substr(start, i - start));
      if (!piece.empty()) groups.emplace_back(piece);
      start = i + 1;
    }
  }
  return groups;
}

MessagePriority readPriority(std::string_view value) {
  const std::string lower = lowerAscii(value);
  if (lower.find("urgent") != std::string::npos) return MessagePriority::High;
  if (lower.find("non-priority") != std::string::npos) return MessagePriority::Low;
  const std::string_view trimmed = trim(value);
  const std::string_view word = trimmed.substr(0, trimmed.find(' '));
  if (word.size() == 1 && word[0] >= '1' && word[0] <= '5') {
    return static_cast<MessagePriority>(word[0] - '1');
  }
  return MessagePriority::Normal;  // not a number, or no priority of the five
}

}  // namespace

std::vector<std::string> splitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

std::string readHeaderBlock(Message& message, LineChannel& channel, std::string_view delimiter) {
  std::size_t bytes = 0;
  for (;;) {
    std::string line = channel.readLine();
    const bool ends = delimiter.empty() ? (line.empty() || line == ".") : line == delimiter;
    if (ends) {
      readHeaderFields(message);
      return line;
    }
    bytes += lineMemoryCost(line.size());
    if (bytes > ReadLimits::kMaxHeaderBytes) throw MessageLimitError("Kopfzeilenblock zu lang.");
    message.headerLines.add(std::move(line));
  }
}

void readHeaderFields(Message& message) {
  const HeaderList& headers = message.headerLines;

  message.contentType = headers.value("Content-Type");
  {
    const std::string upper = upperAscii(message.contentType);
    const std::size_t at = upper.find("CHARSET=");
    std::string_view rest =
        at == std::string::npos ? std::string_view{} : std::string_view(upper).substr(at + 8);
    if (rest.starts_with('"')) {
      rest.remove_prefix(1);
      rest = rest.substr(0, rest.find('"'));
    } else {
      rest = rest.substr(0, rest.find(';'));
    }
    message.charSet = std::string(rest);
  }
  message.contentTransferEncoding = headers.value("Content-Transfer-Encoding");
  message.contentDisposition = headers.value("Content-Disposition");
  message.subject = decodeHeaderText(headers.value("Subject"));
  message.from.setText(decodeHeaderText(headers.value("From")));
  message.messageId = headers.value("Message-Id");
  message.newsGroups = splitNewsGroups(headers.value("Newsgroups"));
  message.recipients.setAddressListText(decodeHeaderText(headers.value("To")));
  message.ccList.setAddressListText(decodeHeaderText(headers.value("Cc")));
  message.organization = headers.value("Organization");
  message.receiptRecipient.setText(headers.value("Disposition-Notification-To"));
  if (message.receiptRecipient.text().empty()) {
    message.receiptRecipient.setText(headers.value("Return-Receipt-To"));
  }
  message.references = headers.value("References");
  message.replyTo.setAddressListText(headers.value("Reply-To"));
  if (const std::string date = headers.value("Date"); !date.empty()) {
    message.date = parseMailDate(date);
  }
  message.sender.setText(headers.value("Sender"));
  std::string priority = headers.value("Priority");
  if (priority.empty()) priority = headers.value("X-Priority");
  message.priority = readPriority(priority);
  pushBoundary(message, boundaryOf(message.contentType));
}

void readBody(Message& message, LineChannel& channel, std::string_view delimiter) {
  TextBudget budget;
  auto addBodyLine = [&](std::string_view line) {
    const std::string_view kept = line.starts_with("..") ? line.substr(1) : line;
    budget.take(TextLines::memoryCost(kept.size()));
    message.body.push_back(kept);
  };

  if (message.noDecode) {
    for (std::string_view line = channel.readLineView(); line != delimiter; line = channel.readLineView()) {
      addBodyLine(line);
    }
    return;
  }

  std::unique_ptr<PartReader> reader;
  bool messageEnd = false;
  for (;;) {
    const std::string_view line = channel.readLineView();
    if (line == delimiter) return;
    reader = detectPart(message, line);
    if (!reader) {
      addBodyLine(line);
      continue;
    }
    while (reader) {
      reader->readPartHeader(channel, delimiter);
      std::unique_ptr<PartReader> next;
      switch (reader->kind()) {
        case PartKind::Unknown:
          throw UnknownPartTypeError();
        case PartKind::Text:
          next = readTextPart(message, *reader, channel, delimiter, budget, messageEnd);
          break;
        case PartKind::Attachment:
          next = readAttachment(message, *reader, channel, delimiter, budget, messageEnd);
          break;
      }
      reader = std::move(next);
    }
    if (messageEnd) return;
  }
}

}  // namespace dz::mail
