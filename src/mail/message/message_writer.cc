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
      i += (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < line.size() || lines.empty()) lines.push_back(line.substr(start));
  return lines;
}

std::string lastPathComponent(const std::string& name) {
  const std::size_t separator = name.find_last_of("/\\");
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

std::ifstream openAttachment(const Attachment& attachment) {
  std::ifstream file(attachment.storedPath(), std::ios::binary);
  if (!file)
    throw AttachmentFileError("Die Datei \"" + attachment.storedPath() + "\" kann nicht geöffnet werden. " +
                              std::strerror(errno));
  return file;
}

void writeLines(const HeaderList& lines, LineChannel& out) {
  for (const std::string& line : lines) out.writeLine(line);
}

void writeTextParts(const Message& message, LineChannel& out, std::string_view boundary,
                    bool emptyLineAfterPart, TransferHeader transfer) {
  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    const TextPart* text = message.parts.textAt(i);
    if (text == nullptr) continue;
    out.writeLine("--" + std::string(boundary));
    writeTextPart(*text, out, transfer);
    if (emptyLineAfterPart) out.writeLine("");
  }
  out.writeLine("--" + std::string(boundary) + "--");
}

void writeAttachment(const Message& message, const Attachment& attachment, std::string_view boundary,
                     LineChannel& out) {
  const bool mime = message.encoding() == MessageEncoding::Mime;
  if (mime) {
    out.writeLine("");
    out.writeLine("--" + std::string(boundary));
    std::string transfer = attachment.contentTransfer();
    if (transfer.empty()) transfer = "base64";
    std::string disposition = attachment.contentDisposition();
    if (disposition.empty()) disposition = "attachment";
    std::string type = attachment.contentType();
    if (transfer == "base64" && type.empty()) type = "application/octet-stream";
    const std::string name = lastPathComponent(attachment.attachmentFileName);
    out.writeLine("Content-Type: " + type + ";");
    out.writeLine("        name=\"" + name + "\"");
    out.writeLine("Content-Transfer-Encoding: " + transfer);
    out.writeLine("Content-Disposition: " + disposition + ";");
    out.writeLine("        filename=\"" + name + "\"");
    writeLines(attachment.extraHeaders, out);
    out.writeLine("");
  }
  std::unique_ptr<MessageEncoder> encoder = createMessageEncoder(message.attachmentEncoding());
  encoder->encodedFileName = attachment.attachmentFileName;
  std::ifstream file = openAttachment(attachment);
  encoder->encode(file, out);
  out.writeLine("");
}

}  // namespace

void writeDotStuffedLine(std::string_view line, LineChannel& out) {
  if (!line.empty() && line.front() == '.') {
    std::string stuffed = ".";
    stuffed += line;
    out.writeLine(stuffed);
  } else {
    out.writeLine(line);
  }
}

void writeBodyLines(const std::vector<std::string>& lines, LineChannel& out) {
  for (const std::string& stored : lines)
    for (std::string_view line : linesOf(stored)) writeDotStuffedLine(line, out);
}

void checkPartsForWriting(const Message& message) {
  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    const MessagePart& part = message.parts[i];
    for (const std::string& line : part.partHeaders) checkHeaderValue("PartHeaders", line);
    for (const std::string& line : part.extraHeaders) checkHeaderValue("ExtraHeaders", line);
    if (const Attachment* attachment = message.parts.attachmentAt(i)) {
      checkHeaderValue("filename", attachment->attachmentFileName);
      openAttachment(*attachment);
    }
  }
}

void writeHeaderBlock(const Message& message, LineChannel& out) { writeLines(message.buildHeaders(), out); }

void checkMessageForWriting(const Message& message, bool headersOnly) {
  if (message.noEncode) {
    for (const std::string& line : message.headerLines) checkHeaderValue("HeaderLines", line);
    return;
  }
  (void)message.buildHeaders();
  if (!headersOnly) checkPartsForWriting(message);
}

void writeMessage(const Message& message, LineChannel& out, bool headersOnly) {
  if (message.noEncode) {
    checkMessageForWriting(message, headersOnly);
    writeLines(message.headerLines, out);
    out.writeLine("");
    if (!headersOnly) writeBodyLines(message.body, out);
    return;
  }
  if (!headersOnly) checkPartsForWriting(message);
  const HeaderList headers = message.buildHeaders();
  writeLines(headers, out);
  out.writeLine("");
  if (!headersOnly) writeBody(message, out);
}

void writeBody(const Message& message, LineChannel& out) {
  const PartTally counts = message.parts.tally();
  const TransferHeader transfer = chooseHeaderCharset().transfer;

  if (counts.attachments == 0 && counts.texts == 0) {
    if (transfer == TransferHeader::Iso2022Jp) {
      for (const std::string& stored : message.body) {
        for (std::string_view line : linesOf(stored)) {
          std::string converted = cp932ToIso2022Jp(line);
          if (!line.empty() && line.front() == '.') converted.insert(0, 1, '.');
          out.writeLine(converted);
        }
      }
    } else {
      writeBodyLines(message.body, out);
    }
    return;
  }

  if (counts.attachments == 0) {
    out.writeLine(kMultipartPreamble);
    out.writeLine("");
    writeTextParts(message, out, kMixedBoundary, false, transfer);
    return;
  }

  const bool mime = message.encoding() == MessageEncoding::Mime;
  const std::string_view boundary = counts.related > 0 ? kRelatedBoundary : kMixedBoundary;
  if (mime) {
    out.writeLine(kMultipartPreamble);
    out.writeLine("");
    out.writeLine("--" + std::string(boundary));
  } else {
    writeBodyLines(message.body, out);
    out.writeLine("");
  }

  if (counts.texts > 0) {
    out.writeLine("Content-Type: multipart/alternative; ");
    out.writeLine("        boundary=\"" + std::string(kAlternativeBoundary) + "\"");
    out.writeLine("");
    writeTextParts(message, out, kAlternativeBoundary, true, transfer);
  } else if (mime) {
    out.writeLine("Content-Type: text/plain");
    out.writeLine("Content-Transfer-Encoding: 7bit");
    out.writeLine("");
    writeBodyLines(message.body, out);
  }

  for (std::size_t i = 0; i < message.parts.size(); ++i)
    if (const Attachment* attachment = message.parts.attachmentAt(i))
      writeAttachment(message, *attachment, boundary, out);

  if (mime) out.writeLine("--" + std::string(boundary) + "--");
}

void writeTextPart(const TextPart& part, LineChannel& out, TransferHeader transfer) {
  std::string type = part.contentType();
  if (type.empty()) type = "text/plain";
  std::string encoding = part.contentTransfer();
  if (encoding.empty()) encoding = "quoted-printable";
  out.writeLine("Content-Type: " + type);
  out.writeLine("Content-Transfer-Encoding: " + encoding);
  writeLines(part.extraHeaders, out);
  out.writeLine("");

  if (iequals(encoding, "quoted-printable")) {
    for (const std::string& stored : part.body) {
      for (std::string_view line : linesOf(stored)) {
        std::string encoded = encodeQuotedPrintable(std::string(line) + "\r\n");
        if (transfer == TransferHeader::Iso2022Jp) encoded = cp932ToIso2022Jp(encoded);
        // Every encoded line is dot-stuffed, also one that begins after a soft line break.
        std::size_t start = 0;
        while (start < encoded.size()) {
          std::size_t end = encoded.find("\r\n", start);
          if (end == std::string::npos) end = encoded.size();
          writeDotStuffedLine(std::string_view(encoded).substr(start, end - start), out);
          start = end + 2;
        }
      }
    }
  } else {
    writeBodyLines(part.body, out);
  }
  out.writeLine("");
}

}  // namespace dz::mail
