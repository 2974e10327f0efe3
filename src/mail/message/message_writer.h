#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/message/header_encoding.h"
#include "mail/message/line_channel.h"
#include "mail/message/message.h"
#include "mail/message/net_error.h"

namespace dz::mail {

/// Raised when the file of an attachment cannot be opened or read. `what()` names the path.
class AttachmentFileError : public NetError {
 public:
  explicit AttachmentFileError(const std::string& message) : NetError(message) {}
};

/// The first line of a multipart body.
inline constexpr std::string_view kMultipartPreamble = "This is a multi-part message in MIME format";

/// Writes the message text of an outgoing message onto `out`, as an SMTP client sends it after
/// DATA and reply 354: every line of the header block, an empty line, and (unless `headersOnly`)
/// the body, each line ended by CR LF, lines beginning with "." written with one more ".". The
/// terminating line "." is not written.
///
/// With `message.noEncode` the header block is `headerLines` and the body is `body`, verbatim;
/// otherwise the header block is `message.buildHeaders()` and the body is written by writeBody.
/// The message is not changed.
///
/// Before any line is written it throws MessageError, HeaderInjectionError (a header value, part
/// header or attachment file name holding CR, LF or NUL, or an empty or blank line among the
/// header lines written verbatim), TimeZoneInfoError, or
/// AttachmentFileError (an attachment file that cannot be opened). The errors of `out` pass
/// through and leave the text incomplete.
void writeMessage(const Message& message, LineChannel& out, bool headersOnly = false);

/// Writes the lines of message.buildHeaders() (not the empty line after them). Throws as
/// buildHeaders.
void writeHeaderBlock(const Message& message, LineChannel& out);

/// The longest line, in bytes without CR LF, that may go out as it is.
inline constexpr std::size_t kMaxLineBytes = 998;

/// The text of a plain letter as it goes out, before the transfer encoding.
struct PlainTextBody {
  std::string charset;           ///< "ISO-2022-JP" on a Japanese system, else "UTF-8"
  std::string transferEncoding;  ///< "7bit", or "quoted-printable" when a line needs it
  std::vector<std::string> lines;  ///< the lines in `charset`, without line ends
};

/// The lines of `body` (a stored line holding CR LF, a lone CR or a lone LF split there)
/// converted from the system code page: to ISO-2022-JP on a Japanese system, else to UTF-8 (a
/// byte the code page lacks becomes "?"). The transfer encoding is "7bit" when every byte is
/// ASCII other than NUL and no line is longer than kMaxLineBytes, else "quoted-printable".
/// Throws CharsetError only when the C library lacks a character set.
PlainTextBody plainTextBody(const TextLines& body);

/// Writes the body: a plain text letter (Message::isPlainTextLetter) as plainTextBody gives it,
/// each line quoted-printable encoded when so declared, and dot-stuffed; a message with
/// neither attachments nor text parts but headers of its own the dot-stuffed `body` lines (each
/// converted to ISO-2022-JP first on a Japanese system); else a multipart body with the text
/// parts (as a multipart/alternative body) and the attachments, encoded from their files with
/// the message's attachment encoder, `body` going first as a text/plain part coded as a plain
/// letter. Does not run the checks of writeMessage.
void writeBody(const Message& message, LineChannel& out);

/// Writes each line dot-stuffed. A stored line that holds CR or LF is written as the several
/// lines it holds (CR LF, a lone CR or a lone LF ends one; nothing after the last end), so that
/// no bare CR or LF reaches the connection.
void writeBodyLines(const TextLines& lines, LineChannel& out);
inline void writeBodyLines(const Message& message, LineChannel& out) { writeBodyLines(message.body, out); }

/// Writes one text part: its Content-Type (default "text/plain") and Content-Transfer-Encoding
/// (default "quoted-printable") lines, its extra header lines, an empty line, the body lines
/// (quoted-printable encoded when so declared, with ISO-2022-JP `transfer` converted) dot-stuffed,
/// and an empty line. The part is not changed.
void writeTextPart(const TextPart& part, LineChannel& out, TransferHeader transfer);

/// Every check writeMessage(message, ..., headersOnly) makes before it writes a line, without
/// writing: the header block can be built (or, with noEncode, the header lines hold no CR, LF or
/// NUL) and, unless `headersOnly`, checkPartsForWriting. Throws the errors writeMessage throws
/// before writing. A caller may run it before it starts a mail transaction.
void checkMessageForWriting(const Message& message, bool headersOnly = false);

/// The checks writeMessage makes before writing: part header lines and attachment file names
/// without CR, LF or NUL (HeaderInjectionError), attachment files that can be opened
/// (AttachmentFileError). The header values are checked by buildHeaders.
void checkPartsForWriting(const Message& message);

}  // namespace dz::mail
