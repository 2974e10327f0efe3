#pragma once

#include <string>
#include <string_view>

#include "mail/message/line_channel.h"
#include "mail/message/message.h"
#include "mail/message/net_error.h"
#include "mail/message/part_readers.h"

namespace dz::mail {

/// A part header block ended by the message's terminating line, so the part has no kind.
class UnknownPartTypeError : public NetError {
 public:
  UnknownPartTypeError() : NetError("Unbekannter Typ von Botschaftsteil.") {}
};

/// The temporary file of an attachment being read could not be made or written. `what()` names
/// the file (or the directory) and the system's reason.
class TemporaryFileError : public NetError {
 public:
  explicit TemporaryFileError(const std::string& message) : NetError(message) {}
};

/// Reads the header block of a message from `channel` into `message`.
///
/// Reads lines until one equals `delimiter` or, when `delimiter` is empty, until an empty line or
/// the line "."; every other line is appended unchanged to `message.headerLines`. Then fills the
/// header fields from those lines (readHeaderFields) and returns the line that ended the block.
/// The caller (the POP3 client) passes an empty delimiter and reads the body only when the empty
/// line came back.
///
/// Throws the channel's errors, MessageLimitError for a block of more than
/// ReadLimits::kMaxHeaderBytes, EmailParseError for an unreadable address header and
/// TimeZoneInfoError; the lines read so far stay in `message`, the rest stays unread.
std::string readHeaderBlock(Message& message, LineChannel& channel, std::string_view delimiter);

/// Fills the header fields of `message` from its `headerLines`: content type with character set
/// (upper case) and boundary (pushed on the boundary stack), transfer encoding, disposition,
/// subject, From, To and Cc (their encoded words decoded), Message-Id, Newsgroups, Organization,
/// the receipt recipient, References, Reply-To, Date (left unset when there is no Date line),
/// Sender and the priority. Throws EmailParseError, TimeZoneInfoError and MessageLimitError (a
/// boundary too deep); fields set before the failure keep their values.
void readHeaderFields(Message& message);

/// Reads the body of a message from `channel` up to and including the line equal to
/// `delimiter` (the POP3 client passes ".").
///
/// With `message.noDecode` every line goes to `message.body` (dot-stuffing undone). Otherwise
/// lines outside any part go to `message.body`, and the registered part decoders ("MIME", "UUE")
/// turn the parts they recognise into text parts (kept in memory) and attachments. An attachment
/// is decoded line by line into a new temporary file "Vel*.tmp" in `message.attachmentDirectory`,
/// or when that is empty in $TMPDIR (default /tmp), which the attachment owns: it is removed when
/// the attachment is destroyed or the message cleared. An attachment whose transfer encoding is
/// broken is read all the same and marked damaged (Attachment::damaged()); that never throws.
/// A message/rfc822 part is an attachment whatever its disposition (see partKindAndName); the
/// message inside it is read by expandForwardedMessages, not here.
/// The text kept in memory is charged with what its lines really cost (ReadLimits::kMaxTextBytes),
/// and one attachment may have at most `message.maxAttachmentBytes` bytes.
///
/// Throws the channel's errors, UnknownPartTypeError, UnknownUuSchemeError,
/// UnterminatedUuBlockError (the message ended inside a uuencode block; the terminating line has
/// been read), MessageLimitError (AttachmentTooLargeError among them) and TemporaryFileError. The parts and lines read before the
/// failure stay in `message`; the file of an attachment that was being read is removed.
void readBody(Message& message, LineChannel& channel, std::string_view delimiter);

/// Splits text into lines at CR LF, lone CR and lone LF; an empty line after the last line end
/// is not counted.
std::vector<std::string> splitTextLines(std::string_view text);

}  // namespace dz::mail
