#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/message/net_error.h"

namespace dz::mail {

/// A base64 line whose length is not a multiple of four.
class UnevenSizeError : public NetError {
 public:
  UnevenSizeError() : NetError("Ungleichmäßige Größe in DecodeToStream.") {}
};

/// Decodes groups of four alphabet characters into three bytes (base64, uuencode, xxencode).
///
/// The decoding table maps every byte to its 6-bit value in the alphabet; a byte that is not in
/// the alphabet (the fill character included) counts as 0. A fill character in the third position
/// of a group leaves only the group's first byte, one in the fourth position the first two.
/// Stateless after construction; one object may be shared by any number of readers.
class Decoder4to3 {
 public:
  /// `alphabet` holds the 64 characters for the values 0 to 63, in order.
  Decoder4to3(std::string_view alphabet, char fill);

  /// Appends the bytes of `groups` to `out`. Precondition: the length of `groups` is a multiple
  /// of four (callers check or pad).
  void decodeGroups(std::string_view groups, std::string& out) const;

  /// Decodes `groups` when it is whole groups of alphabet characters with the fill character only
  /// as the padding of the last group ("xx" plus two fills or "xxx" plus one), and returns true;
  /// otherwise appends nothing and returns false. One pass: the check rides along the decoding.
  /// Precondition: the length of `groups` is a multiple of four.
  bool decodeWellFormedGroups(std::string_view groups, std::string& out) const;

  /// The 6-bit value of a character; 0 for characters outside the alphabet.
  std::uint8_t value(char c) const { return table_[static_cast<unsigned char>(c)]; }

  char fill() const { return fill_; }
  /// The alphabet character for the value 0.
  char zero() const { return zero_; }

 private:
  std::array<std::uint8_t, 256> table_{};
  // The value of a character already shifted to its place in a group's 24 bits, one table per
  // position, for the groups that decode without a fill character. A character outside the
  // alphabet adds `kOutside`, above the 24 bits, so that a run of groups can be checked by or-ing.
  static constexpr std::uint32_t kOutside = std::uint32_t{1} << 24;
  std::array<std::array<std::uint32_t, 256>, 4> placed_{};
  char fill_;
  char zero_;
};

/// The three 4-to-3 alphabets of mail attachments.
const Decoder4to3& base64Decoder();    // "A".."Z", "a".."z", "0".."9", "+", "/"; fill "="
const Decoder4to3& uuencodeDecoder();  // grave accent for 0, then "!" .. "_"; fill "~"
const Decoder4to3& xxencodeDecoder();  // "+", "-", "0".."9", "A".."Z", "a".."z"; fill "~"

/// Decodes one base64 line (without its line end) and appends the bytes to `out`.
/// Throws `UnevenSizeError` when the length of the line is not a multiple of four; `out` is then
/// unchanged. Characters outside the alphabet are not refused (they count as 0).
void decodeBase64Line(std::string_view line, std::string& out);

/// Decodes base64 text that arrives in lines of any length, as mail programs wrap it: a group of
/// four characters may run across lines, characters outside the alphabet (blanks, tabs, stray
/// bytes) are skipped, and "=" ends a group early (after two characters one byte, after three
/// two). One object per part body; not thread-safe.
///
/// While decoding, the object also checks that the text is well-formed base64 and keeps the
/// first fault it meets (damage()); the bytes decoded are the same either way. Well-formed means:
/// the alphabet characters of the whole text come in whole groups of four, the last group may be
/// completed by "=" padding ("xx==" or "xxx="), nothing but line breaks follows the padding, and
/// no character outside the alphabet appears except CR and LF, "=" as padding, and blanks and
/// tabs at the end of a line (text handed to one decode() call counts as ending a line), which
/// transports add.
class Base64StreamDecoder {
 public:
  /// Appends the bytes of every group `text` completes to `out`; an incomplete group waits for
  /// the next call.
  void decode(std::string_view text, std::string& out);
  /// Appends what an incomplete last group holds (two or three characters give one or two
  /// bytes; one character gives nothing) and starts over; an incomplete group, or padding that
  /// lacks its second "=", counts as damage.
  void finish(std::string& out);

  /// Why the text decoded since construction is not well-formed base64 (a short English text
  /// naming the first fault met), or null when it is.
  const char* damage() const { return damage_; }

  static constexpr const char* kNotWholeGroups = "base64 data is not in whole groups of four characters";
  static constexpr const char* kOutsideAlphabet = "base64 data holds characters outside its alphabet";
  static constexpr const char* kDataAfterPadding = "base64 data continues after its padding";
  static constexpr const char* kMisplacedPadding = "base64 padding \"=\" out of place";

 private:
  void completeGroup(std::string& out);
  void noteDamage(const char* reason) {
    if (damage_ == nullptr) damage_ = reason;
  }

  char group_[4] = {};
  std::size_t count_ = 0;
  std::size_t fillsOwed_ = 0;  // "=" the group that padding ended still needs ("xx=" needs one)
  bool padded_ = false;        // a group ended with padding: no more data may follow
  const char* damage_ = nullptr;
};

/// Decodes one uuencoded line: blanks read as the grave accent, the first character gives the
/// byte count n of the line, and the rest is cut or padded to the groups that carry n bytes.
/// Appends exactly n bytes (0 to 63) to `out`; an empty line appends nothing. Never throws.
void decodeUuencodeLine(std::string_view line, std::string& out);

/// Decodes one xxencoded line by the same rules over the xxencode alphabet (blanks are ordinary,
/// outside-alphabet characters). Appends exactly n bytes to `out`. Never throws.
void decodeXxencodeLine(std::string_view line, std::string& out);

/// Decodes quoted-printable input, normally one line followed by CR LF, and appends the result.
///
/// Trailing blanks and tabs before the input's final CR and LF characters are dropped. "=" with
/// one or two hexadecimal digits (either case) gives the byte of that value; "=" without a digit
/// is a soft line break that swallows up to two following CR or LF characters, so the decoded
/// text of a line ending in "=" has no line end. Everything else is copied. Never throws.
///
/// Returns false when an escape is broken: "=" followed neither by two hexadecimal digits nor by
/// the end of the line (its trailing blanks and tabs and its CR LF aside). The bytes appended are
/// the same either way.
bool decodeQuotedPrintable(std::string_view input, std::string& out);

/// The fault decodeQuotedPrintable reports with false, as a short English text.
inline constexpr const char* kBrokenQuotedPrintableEscape = "invalid quoted-printable escape";

}  // namespace dz::mail
