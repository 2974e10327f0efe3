#pragma once

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message/line_channel.h"
#include "mail/message/net_error.h"

namespace dz::mail {

/// The base64 alphabet, and the uuencode and xxencode alphabets (value 0 first).
inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kUueAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
inline constexpr std::string_view kXxeAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

/// Three bytes to four characters of `alphabet` (64 characters); a final group of one or two
/// bytes gives two or three characters followed by `fill` to four.
std::string encode3to4(std::string_view bytes, std::string_view alphabet, char fill);

/// Base64 (RFC 4648 / RFC 2045 alphabet, "=" fill), without line breaks.
std::string encodeBase64(std::string_view bytes);
/// The uuencode alphabet with the grave accent as fill, without the length character.
std::string encodeUue(std::string_view bytes);
/// The xxencode alphabet with "+" as fill, without the length character.
std::string encodeXxe(std::string_view bytes);

/// Quoted-printable: "=" and bytes outside "!" to "~" (CR and LF excepted) become "=XX", a tab or
/// blank right before CR or LF becomes "=09" / "=20"; CR and LF pass unchanged and end the line.
/// A line longer than 71 characters is closed with the soft break "=" CR LF after the byte that
/// made it so. Encoding a text line plus CR LF therefore gives lines of at most 75 characters
/// ending in CR LF.
std::string encodeQuotedPrintable(std::string_view bytes);

/// Quoted-printable for one line of text (RFC 2045 6.7), as the lines of the encoded text: every
/// line but the last ends with the soft break "=", none is longer than 76 characters, and an
/// "=XX" is never cut. Bytes outside "!" to "~" and "=" become "=XX", as do a blank or tab at the
/// end of the line and, so that no mail system can take the line for anything else, a "." that
/// begins an encoded line and the "F" of a "From " there. A stored line holding CR or LF has
/// them encoded too (a caller splits text at its line ends first). An empty line gives one
/// empty line.
std::vector<std::string> quotedPrintableLines(std::string_view line);

/// Encodes a whole attachment file into lines of message text.
///
/// Implementations read the source in chunks and never hold it whole. Every line they produce
/// goes through LineChannel::writeLine; a line beginning with "." is written with one more "."
/// so that it survives the end-of-data rule of the mail protocols.
class MessageEncoder {
 public:
  virtual ~MessageEncoder() = default;

  /// The name written into a uuencode or xxencode "begin" line.
  std::string encodedFileName;
  /// The file mode written into a "begin" line.
  int fileMode = 660;

  /// Rewinds `source` and encodes all of its bytes onto `out`. Throws NetError when the source
  /// cannot be read; the errors of `out` pass through.
  virtual void encode(std::istream& source, LineChannel& out) const = 0;
};

/// Base64 lines of 57 bytes (76 characters); nothing for an empty source.
class Base64MessageEncoder : public MessageEncoder {
 public:
  void encode(std::istream& source, LineChannel& out) const override;
};

/// "begin <mode> <name>", lines of up to 45 bytes led by their length character, a line holding
/// the fill character, "end".
class UueMessageEncoder : public MessageEncoder {
 public:
  void encode(std::istream& source, LineChannel& out) const override;
};

/// As UueMessageEncoder with the xxencode alphabet.
class XxeMessageEncoder : public MessageEncoder {
 public:
  void encode(std::istream& source, LineChannel& out) const override;
};

/// The names of the registered attachment encoders, in order: "MIME", "UUE", "XXE".
const std::vector<std::string>& messageEncoderNames();

/// The registered name that `name` selects (compared without regard to case). Throws NetError
/// with `name` + ": Botschafts-Encoder nicht gefunden" when there is none.
const std::string& findMessageEncoder(std::string_view name);

/// A new encoder of the registered name `name`. Throws as findMessageEncoder.
std::unique_ptr<MessageEncoder> createMessageEncoder(std::string_view name);

}  // namespace dz::mail
