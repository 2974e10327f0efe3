/*
 * Writes an outgoing message onto a LineChannel as a header block, an empty line and a body, with
 * every line dot-stuffed. writeMessage runs its checks (part headers, attachment files, building
 * the headers) before it writes anything, so a failing message leaves the channel untouched.
 * writeBody then picks one of four layouts: a plain letter, a bare body, text parts only, or a
 * multipart body with attachments. Stored lines may hold CR or LF, so linesOf splits them into
 * several lines and no bare line end is sent.
 */
#include "mail/message/message_writer.h"

#include <cstring>
#include <fstream>

#include "mail/message/encoders.h"
#include "mail/message/ascii.h"

namespace dz::mail {
namespace {

constexpr auto iequals = ascii::equalsIgnoringCase;


// The lines a stored line holds: split at CR LF, a lone CR or a lone LF; an empty piece after
// the last line end is not a line. A line without CR and LF is itself.
std::vector<std::string_view> linesOf(std::string_view line) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\r' || line[i] == '\n') {
      lines.push_back(line.substr(start, i - start));
      // CR LF counts as one line end, so "a\r\nb" gives "a" and "b", while "a\r\rb" gives "a", ""
      // and "b".
      i += (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  // The `lines.empty()` test makes an empty stored line yield one empty line instead of nothing;
  // "a\n" yields only "a" because the piece after the last end is empty.
  if (start < line.size() || lines.empty()) lines.push_back(line.substr(start));
  return lines;
}

std::string lastPathComponent(const std::string& name) {
  // Both separators are accepted, so "C:\\dir\\a.pdf" and "dir/a.pdf" both give "a.pdf".
  const std::size_t separator = name.find_last_of("/\\");
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

std::ifstream openAttachment(const Attachment& attachment) {
  std::ifstream file(attachment.storedPath(), std::ios::binary);
  // The message carries the stored path and the text of `errno`; checkPartsForWriting calls this
  // only to prove the file opens, and it discards the stream.
  if (!file)
    throw AttachmentFileError("Die Datei \"" + attachment.storedPath() + "\" kann nicht geöffnet werden. " +
                              std::strerror(errno));
  return file;
}

void writeLines(const HeaderList& lines, LineChannel& out) {
  for (const std::string& line : lines) writeDotStuffedLine(line, out);
}

void writeTextParts(const Message& message, LineChannel& out, std::string_view boundary,
                    bool emptyLineAfterPart, TransferHeader transfer) {
  // Entries that are not text parts (textAt gives null) are skipped, and the closing
  // "--boundary--" line is written even when no text part was found.
  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    const TextPart* text = message.parts.textAt(i);
    if (text == nullptr) continue;
    writeDotStuffedLine("--" + std::string(boundary), out);
    writeTextPart(*text, out, transfer);
    if (emptyLineAfterPart) writeDotStuffedLine("", out);
  }
  writeDotStuffedLine("--" + std::string(boundary) + "--", out);
}

void writeAttachment(const Message& message, const Attachment& attachment, std::string_view boundary,
                     LineChannel& out) {
  const bool mime = message.encoding() == MessageEncoding::Mime;
  if (mime) {
    writeDotStuffedLine("", out);
    writeDotStuffedLine("--" + std::string(boundary), out);
    // The defaults are "base64" and "attachment"; the type falls back to application/octet-stream
    // only with base64, so another transfer encoding with no type writes an empty Content-Type.
    std::string transfer = attachment.contentTransfer();
    if (transfer.empty()) transfer = "base64";
    std::string disposition = attachment.contentDisposition();
    if (disposition.empty()) disposition = "attachment";
    std::string type = attachment.contentType();
    if (transfer == "base64" && type.empty()) type = "application/octet-stream";
    const std::string name = lastPathComponent(attachment.attachmentFileName);
    writeDotStuffedLine("Content-Type: " + type + ";", out);
    writeDotStuffedLine("        name=\"" + name + "\"", out);
    writeDotStuffedLine("Content-Transfer-Encoding: " + transfer, out);
    writeDotStuffedLine("Content-Disposition: " + disposition + ";", out);
    writeDotStuffedLine("        filename=\"" + name + "\"", out);
    writeLines(attachment.extraHeaders, out);
    writeDotStuffedLine("", out);
  }
  // Without MIME no part headers or boundary are written, and the encoder output follows the body
  // directly.
  std::unique_ptr<MessageEncoder> encoder = createMessageEncoder(message.attachmentEncoding());
  encoder->encodedFileName = attachment.attachmentFileName;
  std::ifstream file = openAttachment(attachment);
  encoder->encode(file, out);
  writeDotStuffedLine("", out);
}

// The lines of a plain text body in their transfer encoding, dot-stuffed.
void writePlainTextLines(const PlainTextBody& text, LineChannel& out) {
  const bool quoted = text.transferEncoding == "quoted-printable";
  for (const std::string& line : text.lines) {
    if (!quoted) {
      writeDotStuffedLine(line, out);
      continue;
    }
    // One stored line may become several encoded lines, and each one is dot-stuffed on its own.
    for (const std::string& encoded : quotedPrintableLines(line)) writeDotStuffedLine(encoded, out);
  }
}

}  // namespace

PlainTextBody plainTextBody(const TextLines& body) {
  PlainTextBody text;
  const bool japanese = chooseHeaderCharset().transfer == TransferHeader::Iso2022Jp;
  text.charset = japanese ? "ISO-2022-JP" : "UTF-8";
  const CharsetConverter toUtf8(codePageOf(systemLanguage()), "UTF-8", CharsetConverter::OnInvalid::Replace, "?");
  bool sevenBit = true;
  for (std::string_view stored : body) {
    for (std::string_view line : linesOf(stored)) {
      std::string converted = japanese ? cp932ToIso2022Jp(line) : toUtf8.convert(line);
      // A 1000-byte ASCII line exceeds kMaxLineBytes (998), so the whole body becomes
      // quoted-printable even though every byte is 7-bit.
      if (converted.size() > kMaxLineBytes) sevenBit = false;
      for (const char c : converted)
        if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) sevenBit = false;
      text.lines.push_back(std::move(converted));
    }
  }
  text.transferEncoding = sevenBit ? "7bit" : "quoted-printable";
  return text;
}

void writeBodyLines(const TextLines& lines, LineChannel& out) {
  for (std::string_view stored : lines)
    for (std::string_view line : linesOf(stored)) writeDotStuffedLine(line, out);
}

void checkPartsForWriting(const Message& message) {
  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    const MessagePart& part = message.parts[i];
    for (const std::string& line : part.partHeaders) checkHeaderValue("PartHeaders", line);
    for (const std::string& line : part.extraHeaders) checkHeaderBlockLine("ExtraHeaders", line);
    if (const Attachment* attachment = message.parts.attachmentAt(i)) {
      checkHeaderValue("filename", attachment->attachmentFileName);
      openAttachment(*attachment);
    }
  }
}

void writeHeaderBlock(const Message& message, LineChannel& out) { writeLines(message.buildHeaders(), out); }

void checkMessageForWriting(const Message& message, bool headersOnly) {
  if (message.noEncode) {
    for (const std::string& line : message.headerLines) checkHeaderBlockLine("HeaderLines", line);
    return;
  }
  (void)message.buildHeaders();
  if (!headersOnly) checkPartsForWriting(message);
}

void writeMessage(const Message& message, LineChannel& out, bool headersOnly) {
  if (message.noEncode) {
    checkMessageForWriting(message, headersOnly);
    writeLines(message.headerLines, out);
    writeDotStuffedLine("", out);
    if (!headersOnly) writeBodyLines(message.body, out);
    return;
  }
  // Parts are checked before the headers are built and before any line goes out, so an unopenable
  // attachment or an injected header line fails with nothing written.
  if (!headersOnly) checkPartsForWriting(message);
  const HeaderList headers = message.buildHeaders();
  writeLines(headers, out);
  writeDotStuffedLine("", out);
  if (!headersOnly) writeBody(message, out);
}

void writeBody(const Message& message, LineChannel& out) {
  const PartTally counts = message.parts.tally();
  const TransferHeader transfer = chooseHeaderCharset().transfer;

  // The branch order matters: the plain-letter test comes first, and the later branches assume at
  // least one text part or attachment exists.
  if (message.isPlainTextLetter()) {
    writePlainTextLines(plainTextBody(message.body), out);
    return;
  }

  if (counts.attachments == 0 && counts.texts == 0) {
    // Each split line is converted separately, so cp932ToIso2022Jp sees whole lines with no line
    // ends.
    if (transfer == TransferHeader::Iso2022Jp) {
      for (std::string_view stored : message.body) {
        for (std::string_view line : linesOf(stored)) {
          writeDotStuffedLine(cp932ToIso2022Jp(line), out);
        }
      }
    } else {
      writeBodyLines(message.body, out);
    }
    return;
  }

  if (counts.attachments == 0) {
    writeDotStuffedLine(kMultipartPreamble, out);
    writeDotStuffedLine("", out);
    writeTextParts(message, out, kMixedBoundary, false, transfer);
    return;
  }

  const bool mime = message.encoding() == MessageEncoding::Mime;
  // One related part anywhere switches the outer boundary for the whole body, including the final
  // closing line.
  const std::string_view boundary = counts.related > 0 ? kRelatedBoundary : kMixedBoundary;
  if (mime) {
    writeDotStuffedLine(kMultipartPreamble, out);
    writeDotStuffedLine("", out);
    writeDotStuffedLine("--" + std::string(boundary), out);
  } else {
    // Without MIME the body goes out first as plain lines, and the encoded attachments follow it.
    writeBodyLines(message.body, out);
    writeDotStuffedLine("", out);
  }

  if (counts.texts > 0) {
    // The text parts are nested inside the outer part as their own multipart/alternative block
    // with a separate boundary.
    writeDotStuffedLine("Content-Type: multipart/alternative; ", out);
    writeDotStuffedLine("        boundary=\"" + std::string(kAlternativeBoundary) + "\"", out);
    writeDotStuffedLine("", out);
    writeTextParts(message, out, kAlternativeBoundary, true, transfer);
  } else if (mime) {
    // With MIME and no text parts, `body` becomes the first part, coded exactly as a plain letter
    // would be.
    const PlainTextBody text = plainTextBody(message.body);
    writeDotStuffedLine("Content-Type: text/plain; charset=" + text.charset, out);
    writeDotStuffedLine("Content-Transfer-Encoding: " + text.transferEncoding, out);
    writeDotStuffedLine("", out);
    writePlainTextLines(text, out);
  }

  for (std::size_t i = 0; i < message.parts.size(); ++i)
    if (const Attachment* attachment = message.parts.attachmentAt(i))
      writeAttachment(message, *attachment, boundary, out);

  if (mime) writeDotStuffedLine("--" + std::string(boundary) + "--", out);
}

void writeTextPart(const TextPart& part, LineChannel& out, TransferHeader transfer) {
  std::string type = part.contentType();
  if (type.empty()) type = "text/plain";
  std::string encoding = part.contentTransfer();
  if (encoding.empty()) encoding = "quoted-printable";
  writeDotStuffedLine("Content-Type: " + type, out);
  writeDotStuffedLine("Content-Transfer-Encoding: " + encoding, out);
  writeLines(part.extraHeaders, out);
  writeDotStuffedLine("", out);

  // The comparison ignores case, so "Quoted-Printable" is encoded as well, while the header line
  // keeps the spelling given.
  if (iequals(encoding, "quoted-printable")) {
    for (std::string_view stored : part.body) {
      for (std::string_view line : linesOf(stored)) {
        // CR LF is appended so the encoder sees the line end. Its output is split again below, so
        // an encoded soft break such as "abc=\r\n.def" goes out as "abc=" and "..def".
        std::string encoded = encodeQuotedPrintable(std::string(line) + "\r\n");
        if (transfer == TransferHeader::Iso2022Jp) encoded = cp932ToIso2022Jp(encoded);
        // Every encoded line is dot-stuffed, also one that begins after a soft line break.
        std::size_t start = 0;
        while (start < encoded.size()) {
          std::size_t end = encoded.find("\r\n", start);
          if (end == std::string::npos) end = encoded.size();
          writeDotStuffedLine(std::string_view(encoded).substr(start, end - start), out);
          // Skipping two bytes passes over the CR LF; when `end` equals the size, `start` moves
          // past the end and the loop stops.
          start = end + 2;
        }
      }
    }
  } else {
    writeBodyLines(part.body, out);
  }
  // Each part body ends with an empty line before the next boundary line.
  writeDotStuffedLine("", out);
}

}  // namespace dz::mail
