#include "mail/message/part_readers.h"

#include <algorithm>
#include <array>

#include "mail/message/decoders.h"
#include "mail/message/header_decoding.h"
#include "mail/message/ascii.h"

namespace dz::mail {

namespace {

using ascii::trim;

char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = upperChar(c);
  return upper;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperChar(a[i]) != upperChar(b[i])) return false;
  }
  return true;
}



// "--" + boundary, compared without regard to case, optionally followed by "--".
bool isBoundaryLine(std::string_view line, std::string_view boundary, bool closing) {
  const std::size_t length = 2 + boundary.size() + (closing ? 2 : 0);
  if (line.size() != length || !line.starts_with("--")) return false;
  if (closing && !line.ends_with("--")) return false;
  return equalsNoCase(line.substr(2, boundary.size()), boundary);
}

// The part of a quoted or unquoted parameter value: between the opening quote and the next one,
// or the whole text to the end.
std::string_view parameterText(std::string_view rest) {
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    return rest.substr(0, rest.find('"'));
  }
  return rest;
}

bool isBase64(std::string_view encoding) { return equalsNoCase(encoding, "base64"); }
bool isQuotedPrintable(std::string_view encoding) { return equalsNoCase(encoding, "quoted-printable"); }

// A body whose top-level transfer encoding is a real encoding is read as one encoded part.
bool isWholeBodyEncoded(const Message& message) {
  return isBase64(message.contentTransferEncoding) || isQuotedPrintable(message.contentTransferEncoding);
}

// Undoes the dot-stuffing of the message text: a line beginning with "." loses that character.
std::string_view unstuff(std::string_view line) {
  if (line.starts_with('.')) line.remove_prefix(1);
  return line;
}

}  // namespace

std::string PartHeaderLines::value(std::string_view name) const {
  for (const std::string& line : lines_) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && equalsNoCase(std::string_view(line).substr(0, eq), name)) {
      return std::string(trim(std::string_view(line).substr(eq + 1)));
    }
  }
  return {};
}

void PartHeaderLines::addHeaderLine(std::string_view line) {
  std::string stored;
  if (const std::size_t colon = line.find(": "); colon != std::string_view::npos) {
    stored.reserve(line.size() - 1);
    stored.append(line.substr(0, colon)).append("=").append(line.substr(colon + 2));
  } else {
    stored.assign(line);
  }
  bytes_ += stored.size();
  lines_.push_back(std::move(stored));
}

void PartHeaderLines::continueLast(std::string_view text) {
  if (lines_.empty()) {
    addHeaderLine(text);
    return;
  }
  lines_.back().append(" ").append(text);
  bytes_ += text.size() + 1;
}

PartKindAndName partKindAndName(std::string_view contentType, std::string_view contentDisposition) {
  PartKindAndName result;
  const std::string upperType = upperAscii(contentType);
  const std::string upperDisposition = upperAscii(contentDisposition);
  const bool typeHasName = upperType.find("NAME") != std::string::npos;
  if (!equalsNoCase(trim(contentDisposition.substr(0, contentDisposition.find(';'))), "attachment") &&
      !typeHasName) {
    return result;
  }
  result.kind = PartKind::Attachment;

  std::string_view rest;
  if (const std::size_t at = upperDisposition.find("FILENAME"); at != std::string::npos) {
    rest = contentDisposition.substr(std::min(at + 9, contentDisposition.size()));
  } else if (typeHasName) {
    rest = contentType.substr(std::min(upperType.find("NAME") + 5, contentType.size()));
  }
  const std::string_view name = parameterText(rest);
  if (!name.empty()) result.fileName = decodeHeaderText(name);
  return result;
}

std::string boundaryOf(std::string_view contentType) {
  const std::string upper = upperAscii(contentType);
  const std::size_t at = upper.find("BOUNDARY=");
  if (at == std::string::npos) return {};
  return std::string(parameterText(std::string_view(upper).substr(at + 9)));
}

void pushBoundary(Message& message, std::string_view boundary) {
  const std::string upper = upperAscii(boundary);
  if (upper.empty() || equalsNoCase(upper, message.boundaryStack.current())) return;
  if (message.boundaryStack.size() >= ReadLimits::kMaxNesting) {
    throw MessageLimitError("Botschaftsteile zu tief verschachtelt.");
  }
  message.boundaryStack.push(upper);
}

// ---------------------------------------------------------------------------------------------
// MIME parts

MimePartReader::MimePartReader(Message& message)
    : message_(message),
      partBoundary_(message.boundaryStack.current()),
      wholeBodyEncoded_(isWholeBodyEncoded(message)) {}

MimePartReader::MimePartReader(Message& message, std::string pendingLine) : MimePartReader(message) {
  hasPendingLine_ = true;
  pendingLine_ = std::move(pendingLine);
}

std::string MimePartReader::contentType() const {
  return wholeBodyEncoded_ ? message_.contentType : PartReader::contentType();
}

std::string MimePartReader::contentTransfer() const {
  return wholeBodyEncoded_ ? message_.contentTransferEncoding : PartReader::contentTransfer();
}

std::string MimePartReader::contentDisposition() const {
  return wholeBodyEncoded_ ? message_.contentDisposition : PartReader::contentDisposition();
}

void MimePartReader::readPartHeader(LineChannel& channel, std::string_view delimiter) {
  if (!wholeBodyEncoded_) {
    for (;;) {
      const std::string_view line = channel.readLineView();
      if (line == delimiter) {
        kind_ = PartKind::Unknown;
        return;
      }
      if (line.empty()) break;
      if (line.front() == ' ' || line.front() == '\t') {
        partHeaders_.continueLast(line.substr(1));
      } else {
        partHeaders_.addHeaderLine(line);
      }
      if (partHeaders_.byteCount() > ReadLimits::kMaxPartHeaderBytes) {
        throw MessageLimitError("Kopfzeilen eines Botschaftsteils zu lang.");
      }
    }
    const std::string boundary = boundaryOf(contentType());
    if (!boundary.empty()) {
      pushBoundary(message_, boundary);
      partBoundary_ = boundary;
    }
  }
  PartKindAndName found = partKindAndName(contentType(), contentDisposition());
  kind_ = found.kind;
  partFileName_ = std::move(found.fileName);
}

std::unique_ptr<PartReader> MimePartReader::readPartBody(LineChannel& channel, std::string_view delimiter,
                                                         PartSink& sink, bool& messageEnd) {
  const std::string encoding = contentTransfer();
  const bool base64 = isBase64(encoding);
  const bool quotedPrintable = !base64 && isQuotedPrintable(encoding);

  // Decoded bytes go straight into the sink's own buffer when it has one.
  std::string* const direct = sink.buffer();
  std::string decoded;
  std::string withEnd;
  for (;;) {
    std::string_view line;
    if (hasPendingLine_) {
      line = pendingLine_;
      hasPendingLine_ = false;
    } else {
      line = channel.readLineView();  // valid until the next read
    }
    if (line == delimiter) {
      messageEnd = true;
      return nullptr;
    }
    if (isBoundaryLine(line, partBoundary_, false)) return std::make_unique<MimePartReader>(message_);
    if (isBoundaryLine(line, partBoundary_, true)) {
      message_.boundaryStack.pop();
      return nullptr;
    }
    if (base64 && line.empty()) continue;
    std::string& out = direct != nullptr ? *direct : decoded;
    if (direct == nullptr) decoded.clear();
    if (base64) {
      decodeBase64Line(line, out);
    } else if (quotedPrintable) {
      withEnd.assign(unstuff(line)).append("\r\n");
      decodeQuotedPrintable(withEnd, out);
    } else {
      out.append(unstuff(line)).append("\r\n");
    }
    if (direct != nullptr) {
      sink.bufferAppended();
    } else if (!decoded.empty()) {
      sink.write(decoded);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// uuencode and xxencode blocks

UuPartReader::UuPartReader(std::string fileName) {
  kind_ = PartKind::Attachment;
  partFileName_ = std::move(fileName);
}

void UuPartReader::readPartHeader(LineChannel&, std::string_view) {}

std::unique_ptr<PartReader> UuPartReader::readPartBody(LineChannel& channel, std::string_view delimiter,
                                                       PartSink& sink, bool&) {
  void (*decodeLine)(std::string_view, std::string&) = nullptr;
  std::string decoded;
  for (;;) {
    const std::string_view raw = channel.readLineView();
    // The terminating line ends the message: there is no "end" to wait for.
    if (raw == delimiter) throw UnterminatedUuBlockError();
    const std::string_view line = unstuff(raw);
    const std::string_view trimmed = trim(line);
    if (equalsNoCase(trimmed, "end")) return nullptr;
    if (trimmed.empty()) continue;
    if (decodeLine == nullptr) {
      // The first line carrying data tells the alphabet: a full line's count character.
      if (line.front() == 'M') {
        decodeLine = decodeUuencodeLine;
      } else if (line.front() == 'h') {
        decodeLine = decodeXxencodeLine;
      } else {
        throw UnknownUuSchemeError();
      }
    }
    if (line == "~") continue;
    decoded.clear();
    decodeLine(line, decoded);
    if (!decoded.empty()) sink.write(decoded);
  }
}

// ---------------------------------------------------------------------------------------------
// registry

std::unique_ptr<PartReader> detectMimeStart(Message& message, std::string_view line) {
  if (isBoundaryLine(line, message.boundaryStack.current(), false)) {
    return std::make_unique<MimePartReader>(message);
  }
  if (isWholeBodyEncoded(message)) return std::make_unique<MimePartReader>(message, std::string(line));
  return nullptr;
}

std::unique_ptr<PartReader> detectUuStart(Message&, std::string_view line) {
  if (line.size() < 10 || !equalsNoCase(line.substr(0, 6), "begin ") || line[9] != ' ') return nullptr;
  int mode = 0;
  for (char c : line.substr(6, 3)) {
    if (c < '0' || c > '9') return nullptr;
    mode = mode * 10 + (c - '0');
  }
  if (mode <= 0) return nullptr;
  return std::make_unique<UuPartReader>(std::string(line.substr(10)));
}

std::span<const PartDecoderInfo> partDecoderRegistry() {
  static constexpr std::array<PartDecoderInfo, 2> registry = {{
      {"MIME", detectMimeStart},
      {"UUE", detectUuStart},
  }};
  return registry;
}

const PartDecoderInfo* findPartDecoder(std::string_view name) {
  for (const PartDecoderInfo& info : partDecoderRegistry()) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

}  // namespace dz::mail
