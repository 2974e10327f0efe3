/*
 * Turns bytes into mail text. encode3to4 packs three bytes into four alphabet characters and
 * serves base64, uuencode and xxencode alike, while the two quoted-printable functions escape byte
 * by byte. The attachment encoders rewind their stream, read it in chunks of whole lines' worth of
 * bytes, and write each encoded line through writeDotStuffedLine; the uu-style ones wrap those
 * lines in "begin" and "end" lines. A name picks an encoder from a fixed list after upper-casing.
 */
#include "mail/message/encoders.h"

namespace dz::mail {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kQuotedPrintableLine = 71;
constexpr std::size_t kBase64LineBytes = 57;
constexpr std::size_t kUueLineBytes = 45;
constexpr std::size_t kChunkLines = 256;

// Reads up to `size` bytes; a short count only at the end of the source.
std::size_t readChunk(std::istream& source, char* buffer, std::size_t size) {
  source.read(buffer, static_cast<std::streamsize>(size));
  const auto got = static_cast<std::size_t>(source.gcount());
  // Only bad() counts as failure: a short final read sets eof and fail, which is the normal end.
  if (source.bad()) throw NetError("Fehler beim Lesen der Anlage.");
  return got;
}

void rewind(std::istream& source) {
  // Clearing first matters, because a stream left at eof or fail by an earlier read would make
  // seekg fail as well.
  source.clear();
  source.seekg(0, std::ios::beg);
  if (source.fail()) throw NetError("Fehler beim Lesen der Anlage.");
}

void encodeBlocks(std::istream& source, LineChannel& out, std::size_t lineBytes, std::string_view alphabet,
                  char fill, bool lengthCharacter) {
  std::string buffer(lineBytes * kChunkLines, '\0');
  for (;;) {
    const std::size_t got = readChunk(source, buffer.data(), buffer.size());
    // The buffer is 256 lines' worth of bytes, so only the final, short chunk can end in a short
    // line. A source whose size is an exact multiple ends with a read of zero bytes, which writes
    // nothing.
    for (std::size_t offset = 0; offset < got; offset += lineBytes) {
      const std::size_t n = std::min(lineBytes, got - offset);
      std::string line;
      // The length character is the alphabet character for the line's byte count, so 45 bytes give
      // alphabet[45].
      if (lengthCharacter) line += alphabet[n];
      line += encode3to4(std::string_view(buffer).substr(offset, n), alphabet, fill);
      writeDotStuffedLine(line, out);
    }
    if (got < buffer.size()) break;
  }
}

void encodeUuStyle(const MessageEncoder& encoder, std::istream& source, LineChannel& out,
                   std::string_view alphabet, char fill) {
  rewind(source);
  writeDotStuffedLine("begin " + std::to_string(encoder.fileMode) + " " + encoder.encodedFileName, out);
  encodeBlocks(source, out, kUueLineBytes, alphabet, fill, true);
  // In both the uuencode and the xxencode alphabet the fill is the value-0 character, so this line
  // reads as a line of zero bytes.
  writeDotStuffedLine(std::string(1, fill), out);
  writeDotStuffedLine("end", out);
}

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string encode3to4(std::string_view bytes, std::string_view alphabet, char fill) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned value = 0;
    for (std::size_t k = 0; k < 3; ++k)
      value = value << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    out += alphabet[value >> 18 & 63];
    out += alphabet[value >> 12 & 63];
    out += n > 1 ? alphabet[value >> 6 & 63] : fill;
    out += n > 2 ? alphabet[value & 63] : fill;
  }
  return out;
}

std::string encodeBase64(std::string_view bytes) { return encode3to4(bytes, kBase64Alphabet, '='); }
std::string encodeUue(std::string_view bytes) { return encode3to4(bytes, kUueAlphabet, '`'); }
std::string encodeXxe(std::string_view bytes) { return encode3to4(bytes, kXxeAlphabet, '+'); }

std::string encodeQuotedPrintable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8 + 4);
  std::size_t lineLength = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n') {
      out += c;
      lineLength = 0;
      continue;
    }
    const std::size_t before = out.size();
    if (c == ' ' || c == '\t') {
      // A blank or tab is escaped only when CR or LF follows it at once; at the very end of the
      // input it is copied unchanged.
      const bool beforeLineEnd = i + 1 < bytes.size() && (bytes[i + 1] == '\r' || bytes[i + 1] == '\n');
      if (beforeLineEnd) {
        out += '=';
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 15];
      } else {
        out += c;
      }
    } else if (c != '=' && b >= '!' && b <= '~') {
      out += c;
    } else {
      out += '=';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 15];
    }
    lineLength += out.size() - before;
    // lineLength counts encoded characters, and the break comes after the piece that passed 71: at
    // 70, an "=XX" makes 73, and the "=" makes 74 before CR LF.
    if (lineLength > kQuotedPrintableLine) {
      out += "=\r\n";
      lineLength = 0;
    }
  }
  return out;
}

std::vector<std::string> quotedPrintableLines(std::string_view line) {
  static constexpr std::size_t kMaxLine = 76;  // with the soft break's "="
  std::vector<std::string> lines;
  std::string current;
  // The encoded form of the byte at `i` when it lands at the start of an encoded line or not.
  const auto encode = [line](std::size_t i, bool lineStart) -> std::string {
    const char c = line[i];
    const auto b = static_cast<unsigned char>(c);
    const bool last = i + 1 == line.size();
    const bool escape = (c == ' ' || c == '\t') ? last
                        : c == '=' || b < '!' || b > '~' ||
                              (lineStart && (c == '.' || (c == 'F' && line.substr(i, 5) == "From ")));
    if (!escape) return std::string(1, c);
    return {'=', kHexDigits[b >> 4], kHexDigits[b & 15]};
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    std::string piece = encode(i, current.empty());
    // A byte that is not the last must leave room for the soft break after it.
    const std::size_t room = i + 1 == line.size() ? kMaxLine : kMaxLine - 1;
    // A piece is at most three characters, so a fresh line always takes it. For example, with 73
    // characters held, a non-last "=3D" needs 76 > 75, so the 73 characters are closed with "=".
    if (!current.empty() && current.size() + piece.size() > room) {
      lines.push_back(current + "=");
      current.clear();
      // The byte is encoded again because a "." or the "F" of "From " must be escaped at a line
      // start, which it was not in mid-line.
      piece = encode(i, true);
    }
    current += piece;
  }
  // The line is pushed even when empty, so an empty input gives one empty line.
  lines.push_back(std::move(current));
  return lines;
}

void Base64MessageEncoder::encode(std::istream& source, LineChannel& out) const {
  rewind(source);
  encodeBlocks(source, out, kBase64LineBytes, kBase64Alphabet, '=', false);
}

void UueMessageEncoder::encode(std::istream& source, LineChannel& out) const {
  encodeUuStyle(*this, source, out, kUueAlphabet, '`');
}

void XxeMessageEncoder::encode(std::istream& source, LineChannel& out) const {
  encodeUuStyle(*this, source, out, kXxeAlphabet, '+');
}

const std::vector<std::string>& messageEncoderNames() {
  static const std::vector<std::string> names = {"MIME", "UUE", "XXE"};
  return names;
}

const std::string& findMessageEncoder(std::string_view name) {
  // Only the input is upper-cased, since the registered names already are. The returned reference
  // points into the static list.
  const std::string wanted = upperAscii(name);
  for (const std::string& registered : messageEncoderNames())
    if (registered == wanted) return registered;
  throw NetError(std::string(name) + ": Botschafts-Encoder nicht gefunden");
}

std::unique_ptr<MessageEncoder> createMessageEncoder(std::string_view name) {
  const std::string& registered = findMessageEncoder(name);
  if (registered == "UUE") return std::make_unique<UueMessageEncoder>();
  if (registered == "XXE") return std::make_unique<XxeMessageEncoder>();
  // Only "MIME" is left at this point, and it selects base64.
  return std::make_unique<Base64MessageEncoder>();
}

}  // namespace dz::mail
