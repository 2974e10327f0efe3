#include "mail/message/part_readers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "mail/message/ascii.h"
#include "mail/message/decoders.h"
#include "mail/message/header_decoding.h"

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

// "--" + boundary, compared without regard to case, optionally followed by "--". Blanks and tabs
// after a non-empty boundary are transport padding (RFC 2046) and do not count; after the empty
// boundary they do, so that a signature line "-- " never reads as one.
bool isBoundaryLine(std::string_view line, std::string_view boundary, bool closing) {
  if (!boundary.empty()) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  }
  const std::size_t length = 2 + boundary.size() + (closing ? 2 : 0);
  if (line.size() != length || !line.starts_with("--")) return false;
  if (closing && !line.ends_with("--")) return false;
  return equalsNoCase(line.substr(2, boundary.size()), boundary);
}

// One parameter of a header value ("name=value" after a ";"), as written.
struct Parameter {
  std::string_view name;  // without the blanks around it
  std::string value;      // a quoted value without its quotes, quoted pairs undone
  bool quoted = false;
  std::size_t valueStart = 0;  // where the value begins in the header value
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The parameters of a header value such as a Content-Type or Content-Disposition: everything
// after the first ";" outside quotes. A quoted value ends at its closing quote (or at the end of
// the text); an unquoted one at the next ";", its trailing blanks dropped.
std::vector<Parameter> parametersOf(std::string_view value) {
  std::vector<Parameter> parameters;
  // The first field (the type or the disposition) ends at the first ";".
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos && pos < value.size()) {
    ++pos;  // past the ";"
    while (pos < value.size() && isBlank(value[pos])) ++pos;
    const std::size_t nameEnd = std::min(value.find_first_of("=;", pos), value.size());
    Parameter parameter;
    parameter.name = ascii::trim(value.substr(pos, nameEnd - pos));
    pos = nameEnd;
    if (pos < value.size() && value[pos] == '=') {
      ++pos;
      while (pos < value.size() && isBlank(value[pos])) ++pos;
      parameter.valueStart = pos;
      if (pos < value.size() && value[pos] == '"') {
        parameter.quoted = true;
        for (++pos; pos < value.size() && value[pos] != '"'; ++pos) {
          if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;  // a quoted pair
          parameter.value.push_back(value[pos]);
        }
        pos = value.find(';', pos);
      } else {
        const std::size_t end = std::min(value.find(';', pos), value.size());
        parameter.value = ascii::trim(value.substr(pos, end - pos));
        pos = end;
      }
    } else {
      parameter.valueStart = pos;
    }
    if (!parameter.name.empty()) parameters.push_back(std::move(parameter));
  }
  return parameters;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// RFC 2231 "%XX" escapes undone; a "%" without two hexadecimal digits stays.
std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Whether a parameter name is `base` itself or one of its RFC 2231 forms ("base*", "base*0",
// "base*1*", ...); `section` is then the section number (-1 for the unnumbered forms) and
// `extended` tells whether the value is charset'language'percent-encoded.
bool parameterForm(std::string_view name, std::string_view base, int& section, bool& extended) {
  if (name.size() < base.size() || !equalsNoCase(name.substr(0, base.size()), base)) return false;
  std::string_view rest = name.substr(base.size());
  section = -1;
  extended = false;
  if (rest.empty()) return true;
  if (rest.front() != '*') return false;
  rest.remove_prefix(1);
  if (rest.empty()) {
    extended = true;
    return true;
  }
  if (rest.back() == '*') {
    extended = true;
    rest.remove_suffix(1);
  }
  if (rest.empty() || rest.size() > 4) return false;
  int number = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  section = number;
  return true;
}

// The value of the parameter `base` of a header value, with its RFC 2231 forms: an extended
// value "charset'language'%XX..." is decoded and converted to the system code page, numbered
// sections are joined in order. A plain value has its encoded words decoded; written without
// quotes it runs to the end of the header value (following parameters included), as mail
// programs of old read it. nullopt when there is no such parameter.
std::optional<std::string> parameterValue(std::string_view headerValue, std::string_view base) {
  const std::vector<Parameter> parameters = parametersOf(headerValue);
  const Parameter* plain = nullptr;
  const Parameter* single = nullptr;
  struct Section {
    int number;
    bool extended;
    const Parameter* parameter;
  };
  std::vector<Section> sections;
  for (const Parameter& parameter : parameters) {
    int section = -1;
    bool extended = false;
    if (!parameterForm(parameter.name, base, section, extended)) continue;
    if (section >= 0) {
      sections.push_back({section, extended, &parameter});
    } else if (extended) {
      if (single == nullptr) single = &parameter;
    } else if (plain == nullptr) {
      plain = &parameter;
    }
  }
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Section& a, const Section& b) { return a.number < b.number; });

  // charset'language'text: the text in the charset, converted to the system code page.
  auto extendedValue = [](std::string_view value, std::string& charset) {
    const std::size_t first = value.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
    if (second != std::string_view::npos) {
      charset = std::string(value.substr(0, first));
      value.remove_prefix(second + 1);
    }
    return percentDecoded(value);
  };

  if (!sections.empty() && sections.front().number == 0) {
    // Sections in order of their numbers, from 0 up to the first one missing; a number given
    // twice counts once.
    std::string joined;
    std::string charset;
    int wanted = 0;
    for (const Section& section : sections) {
      if (section.number != wanted) {
        if (section.number < wanted) continue;
        break;
      }
      if (!section.extended) {
        joined += section.parameter->value;
      } else if (wanted == 0) {
        joined += extendedValue(section.parameter->value, charset);
      } else {
        joined += percentDecoded(section.parameter->value);
      }
      ++wanted;
    }
    return textInSystemCodePage(joined, charset);
  }
  if (single != nullptr) {
    std::string charset;
    std::string text = extendedValue(single->value, charset);
    return textInSystemCodePage(text, charset);
  }
  if (plain == nullptr) return std::nullopt;
  std::string text =
      plain->quoted ? plain->value : std::string(ascii::trim(headerValue.substr(plain->valueStart)));
  return text.empty() ? text : decodeHeaderText(text);
}

// The first field of a header value (the type or the disposition), trimmed.
std::string_view firstField(std::string_view value) { return ascii::trim(value.substr(0, value.find(';'))); }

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

// A quoted-printable line ending in "=" (trailing blanks and tabs aside) continues on the next
// line without a line break.
bool endsWithSoftLineBreak(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line.ends_with('=');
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

bool isForwardedMessageType(std::string_view contentType) {
  return equalsNoCase(firstField(contentType), "message/rfc822");
}

PartKindAndName partKindAndName(std::string_view contentType, std::string_view contentDisposition) {
  PartKindAndName result;
  // The presented name: the disposition's file name, else the content type's name (mail programs
  // put either "name" or "filename" there).
  // A part with a name is an attachment whatever its disposition ("inline" included): its bytes
  // are a file. A parameter whose value merely contains "name" (a boundary) names nothing.
  std::optional<std::string> name = parameterValue(contentDisposition, "filename");
  if (!name) name = parameterValue(contentType, "name");
  if (!name) name = parameterValue(contentType, "filename");
  if (!equalsNoCase(firstField(contentDisposition), "attachment") && !name &&
      !isForwardedMessageType(contentType)) {
    return result;
  }
  result.kind = PartKind::Attachment;
  if (name) result.fileName = std::move(*name);
  return result;
}

std::string boundaryOf(std::string_view contentType) {
  const std::string upper = upperAscii(contentType);
  const std::size_t at = upper.find("BOUNDARY=");
  if (at == std::string::npos) return {};
  std::string_view rest = std::string_view(upper).substr(at + 9);
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  // Unquoted, it ends at the next parameter.
  return std::string(ascii::trim(rest.substr(0, rest.find(';'))));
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
  Base64StreamDecoder base64Stream;
  // The line break after the last line read: data only when another line of the part follows.
  bool lineBreakPending = false;
  // The end of the part: what an incomplete last base64 group holds goes out. The line break
  // before a boundary line belongs to the boundary, except that a text part keeps it as the end
  // of its last line; before the message's terminating line it is the end of the message text.
  auto finishPart = [&](bool atBoundary) {
    std::string& out = direct != nullptr ? *direct : decoded;
    if (direct == nullptr) decoded.clear();
    if (base64) {
      base64Stream.finish(out);
      if (base64Stream.damage() != nullptr) noteDamage(base64Stream.damage());
    } else if (lineBreakPending && (kind_ == PartKind::Text || !atBoundary)) {
      out.append("\r\n");
    }
    if (direct != nullptr) {
      sink.bufferAppended();
    } else if (!decoded.empty()) {
      sink.write(decoded);
    }
  };
  for (;;) {
    std::string_view line;
    if (hasPendingLine_) {
      line = pendingLine_;
      hasPendingLine_ = false;
    } else {
      line = channel.readLineView();  // valid until the next read
    }
    if (line == delimiter) {
      finishPart(false);
      messageEnd = true;
      return nullptr;
    }
    if (isBoundaryLine(line, partBoundary_, false)) {
      finishPart(true);
      return std::make_unique<MimePartReader>(message_);
    }
    if (isBoundaryLine(line, partBoundary_, true)) {
      finishPart(true);
      message_.boundaryStack.pop();
      return nullptr;
    }
    if (base64 && line.empty()) continue;
    std::string& out = direct != nullptr ? *direct : decoded;
    if (direct == nullptr) decoded.clear();
    if (base64) {
      base64Stream.decode(line, out);
    } else {
      if (lineBreakPending) out.append("\r\n");
      const std::string_view data = unstuff(line);
      if (quotedPrintable) {
        if (!decodeQuotedPrintable(data, out)) noteDamage(kBrokenQuotedPrintableEscape);
        lineBreakPending = !endsWithSoftLineBreak(data);
      } else {
        out.append(data);
        lineBreakPending = true;
      }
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
