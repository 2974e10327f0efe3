#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message/line_channel.h"
#include "mail/message/message.h"
#include "mail/message/net_error.h"

namespace dz::mail {

/// A uuencode block whose first line begins with neither "M" (uuencode) nor "h" (xxencode).
class UnknownUuSchemeError : public NetError {
 public:
  UnknownUuSchemeError() : NetError("Nicht erkannter UUE-Codierungsschema.") {}
};

/// The message ended (its terminating line was read) inside a uuencode block, before "end".
class UnterminatedUuBlockError : public NetError {
 public:
  UnterminatedUuBlockError() : NetError("Unerwartetes Ende der Botschaft im UUE-Block.") {}
};

/// Hostile or broken input passed one of the reader's hard limits (nesting depth, number of
/// parts, header size, size of the text kept in memory). `what()` says which.
class MessageLimitError : public NetError {
 public:
  explicit MessageLimitError(const std::string& message) : NetError(message) {}
};

/// The hard limits of message reading.
struct ReadLimits {
  /// Multipart boundaries open at the same time.
  static constexpr std::size_t kMaxNesting = 32;
  /// Memory for the lines of the message's header block, each line counted with what holding it
  /// as a line of its own costs (lineMemoryCost).
  static constexpr std::size_t kMaxHeaderBytes = 1 << 20;
  /// Bytes of one part's header lines.
  static constexpr std::size_t kMaxPartHeaderBytes = 64 << 10;
  /// Parts (text parts and attachments) of one message.
  static constexpr std::size_t kMaxParts = 1000;
  /// Memory for the text kept of one message: body lines, text parts and the header values the
  /// parts keep, together, each line counted with what holding it costs (TextLines::memoryCost).
  static constexpr std::size_t kMaxTextBytes = 64 << 20;
};

/// What keeping a line of `length` bytes as an element of a std::vector<std::string> costs in
/// memory: the string object, twice over for the vector's room to grow, and its heap block when
/// the text does not fit inside the object. A message of many short lines costs many times its
/// size; this is what the reader's limits count.
constexpr std::size_t lineMemoryCost(std::size_t length) {
  constexpr std::size_t kObject = 32;    // sizeof(std::string) on the 64-bit targets
  constexpr std::size_t kInline = 15;    // characters held inside the object
  constexpr std::size_t kBlockHead = 8;  // the allocator's bookkeeping per block
  const std::size_t block = length > kInline ? (length + 1 + kBlockHead + 15) / 16 * 16 : 0;
  return 2 * kObject + block;
}

/// An attachment decoded to more bytes than the message allows (Message::maxAttachmentBytes).
class AttachmentTooLargeError : public MessageLimitError {
 public:
  explicit AttachmentTooLargeError(std::uint64_t limit)
      : MessageLimitError("Anlage zu groß: mehr als " + std::to_string(limit) + " Bytes.") {}
};

/// Where a part reader puts the decoded bytes of a part body (memory for text, a file for
/// attachments). write() may throw (a NetError) when the bytes cannot be kept.
class PartSink {
 public:
  virtual ~PartSink() = default;
  virtual void write(std::string_view bytes) = 0;

  /// A buffer of the sink's own that a part reader may append decoded bytes to instead of calling
  /// write(), or null (the default) when the sink takes bytes through write() only. The pointer
  /// stays valid for the sink's lifetime. After appending, the reader calls bufferAppended().
  virtual std::string* buffer() { return nullptr; }
  /// Takes what was appended to buffer(); may write it out, throwing as write() does.
  virtual void bufferAppended() {}
};

/// Lines of the form name "=" value: the header lines of a part as the part readers keep them.
/// Names are compared without regard to case; a line without "=" has no name.
class PartHeaderLines {
 public:
  /// The trimmed text after the first "=" of the first line whose text before that "=" equals
  /// `name` without regard to case; empty text when there is none.
  std::string value(std::string_view name) const;
  const std::vector<std::string>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }

  /// Adds a header line as read, its first ": " replaced by "=".
  void addHeaderLine(std::string_view line);
  /// Appends a blank and `text` to the last line (adds `text` as a header line when empty).
  void continueLast(std::string_view text);
  /// Bytes held, for the header size limit.
  std::size_t byteCount() const { return bytes_; }

 private:
  std::vector<std::string> lines_;
  std::size_t bytes_ = 0;
};

/// The kind of content a part reader found in a part's header.
enum class PartKind { Unknown, Text, Attachment };

/// Whether a content type's first field is "message/rfc822" (any case): a forwarded message.
bool isForwardedMessageType(std::string_view contentType);

/// Kind and presented file name of a part from its content type and content disposition: an
/// attachment when the disposition's first field is "attachment" (any case), a file name is
/// given, or the content type is "message/rfc822" (any case; a forwarded message, kept as a file
/// so that expandForwardedMessages can read it), whatever the disposition ("inline" included);
/// text otherwise. The file name is the
/// disposition's "filename" parameter, else the content type's "name" (or "filename") parameter,
/// each in any of its forms: quoted (quoted pairs undone), unquoted (the rest of the value,
/// following parameters included), RFC 2231 extended and in numbered sections (charset converted
/// to the system code page). Plain values have their encoded words decoded, and their raw 8-bit
/// bytes read as UTF-8 when they are valid UTF-8 (see decodeHeaderText). Only parameters count:
/// "name" inside another parameter's value (a boundary) names nothing. Text parts have no name.
struct PartKindAndName {
  PartKind kind = PartKind::Text;
  std::string fileName;
};
PartKindAndName partKindAndName(std::string_view contentType, std::string_view contentDisposition);

/// The boundary parameter of a content type, upper-cased: the quoted text after "BOUNDARY=" (any
/// case), or when it is not quoted the text up to the next ";", trimmed; empty when there is none.
std::string boundaryOf(std::string_view contentType);

/// Pushes `boundary` (upper-cased) on the message's boundary stack unless it is empty or the
/// current top. Throws MessageLimitError when that would open more than kMaxNesting boundaries.
void pushBoundary(Message& message, std::string_view boundary);

/// Reads one part of a message body: first its header, then its body into a sink.
///
/// Owned by the reading loop, one at a time; a reader may hold a reference to the message it was
/// created for, which must outlive it. Lines come from the channel given to each call; the
/// message's terminating line (the delimiter) is never read past.
class PartReader {
 public:
  virtual ~PartReader() = default;

  PartKind kind() const { return kind_; }
  /// The file name the part presents (attachments); may be empty.
  const std::string& partFileName() const { return partFileName_; }
  const PartHeaderLines& partHeaders() const { return partHeaders_; }

  /// The part's "Content-Type", "Content-Transfer-Encoding" and "Content-Disposition" values.
  virtual std::string contentType() const { return partHeaders_.value("Content-Type"); }
  virtual std::string contentTransfer() const { return partHeaders_.value("Content-Transfer-Encoding"); }
  virtual std::string contentDisposition() const { return partHeaders_.value("Content-Disposition"); }

  /// Reads the part's header lines (if the kind of reader has any) and sets kind() and
  /// partFileName(). Throws the channel's errors and MessageLimitError.
  virtual void readPartHeader(LineChannel& channel, std::string_view delimiter) = 0;

  /// Reads the part's body lines, writing the decoded bytes to `sink`, up to the line that ends
  /// the part. Sets `messageEnd` when that line was the delimiter. Returns the reader of the part
  /// that follows at once, or null. Throws the channel's and the sink's errors,
  /// UnknownUuSchemeError, UnterminatedUuBlockError and MessageLimitError; what was written
  /// before stays written. Base64 is decoded across lines of any length.
  virtual std::unique_ptr<PartReader> readPartBody(LineChannel& channel, std::string_view delimiter,
                                                   PartSink& sink, bool& messageEnd) = 0;

  /// After readPartBody: why the body's transfer encoding was broken, so that the decoded bytes
  /// are not those the sender sent (a short English text), or empty text when nothing was found.
  /// Damage never fails the reading: the bytes are decoded leniently and written all the same.
  const std::string& damage() const { return damage_; }

 protected:
  /// Keeps the first reason given.
  void noteDamage(std::string_view reason) {
    if (damage_.empty()) damage_ = reason;
  }

  PartKind kind_ = PartKind::Unknown;
  std::string partFileName_;
  PartHeaderLines partHeaders_;
  std::string damage_;
};

/// Reads a MIME part: its header lines up to an empty line, then its body up to the next
/// boundary line of the part's boundary, decoding base64 and quoted-printable.
///
/// The line break before a boundary line belongs to the boundary: an attachment's bytes end with
/// its last line's data, so that what is decoded from any transfer encoding is what the sender
/// attached (quoted-printable and unencoded lines are joined with CR LF, as on the wire; a
/// quoted-printable soft line break joins nothing). A text part keeps the line break of its last
/// line, and a part that ends with the message (a wholly encoded body, or a multipart body
/// without its closing line) keeps it as the end of the message text.
///
/// Base64 with characters outside its alphabet, groups that are not whole, or data after its
/// padding, and quoted-printable with a broken escape, are noted as damage() (see
/// Base64StreamDecoder and decodeQuotedPrintable); the bytes are decoded all the same.
///
/// A message whose own Content-Transfer-Encoding is base64 or quoted-printable (any case) is read
/// as one part: no header lines, the message's own content values, the whole body decoded.
class MimePartReader : public PartReader {
 public:
  /// A reader starting at the part's header lines, for the current boundary of `message`.
  explicit MimePartReader(Message& message);
  /// A reader of a wholly encoded body whose first line, `pendingLine`, was read already.
  MimePartReader(Message& message, std::string pendingLine);

  std::string contentType() const override;
  std::string contentTransfer() const override;
  std::string contentDisposition() const override;

  void readPartHeader(LineChannel& channel, std::string_view delimiter) override;
  std::unique_ptr<PartReader> readPartBody(LineChannel& channel, std::string_view delimiter, PartSink& sink,
                                           bool& messageEnd) override;

  const std::string& partBoundary() const { return partBoundary_; }
  bool wholeBodyEncoded() const { return wholeBodyEncoded_; }

 private:
  Message& message_;
  std::string partBoundary_;
  bool wholeBodyEncoded_;
  bool hasPendingLine_ = false;
  std::string pendingLine_;
};

/// Reads a uuencode block after its "begin" line: always an attachment, with the file name of
/// the begin line. The first non-empty line chooses uuencode ("M") or xxencode ("h"); the block
/// ends at the line "end".
class UuPartReader : public PartReader {
 public:
  explicit UuPartReader(std::string fileName);

  void readPartHeader(LineChannel& channel, std::string_view delimiter) override;
  std::unique_ptr<PartReader> readPartBody(LineChannel& channel, std::string_view delimiter, PartSink& sink,
                                           bool& messageEnd) override;
};

/// A registered kind of part: its name and how it recognises the first line of such a part.
struct PartDecoderInfo {
  std::string_view name;
  /// A reader for the part that `line` starts, or null when `line` starts no such part.
  std::unique_ptr<PartReader> (*detectStart)(Message& message, std::string_view line);
};

/// The part decoders in the order they are asked: "MIME", then "UUE". Fixed for the whole run.
std::span<const PartDecoderInfo> partDecoderRegistry();

/// Looks `name` up in the registry; null when it is not registered.
const PartDecoderInfo* findPartDecoder(std::string_view name);

/// The "MIME" detection: a line "--" + current boundary (any case) starts a part with header
/// lines; otherwise, for a message whose Content-Transfer-Encoding is base64 or
/// quoted-printable, the line starts the wholly encoded body.
std::unique_ptr<PartReader> detectMimeStart(Message& message, std::string_view line);

/// The "UUE" detection: "begin " (any case), three characters that read as a number above 0,
/// a blank, and the file name.
std::unique_ptr<PartReader> detectUuStart(Message& message, std::string_view line);

}  // namespace dz::mail
