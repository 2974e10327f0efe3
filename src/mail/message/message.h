#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message/address.h"
#include "mail/message/text_lines.h"
#include "mail/message/date_format.h"
#include "mail/message/header_encoding.h"
#include "mail/message/net_error.h"

namespace dz::mail {

/// Raised by Message::buildHeaders for a message that cannot be written: uuencoding with text or
/// related parts ("Ungültige Codierung. UU gestattet nur Rumpf und Anlage").
class MessageError : public NetError {
 public:
  explicit MessageError(const std::string& message) : NetError(message) {}
};

/// Raised when a header value (subject, address, extra header line, part header, ...) holds CR, LF
/// or NUL, which would add header lines or protocol commands of its own. `what()` names the
/// header and shows the value with the offending bytes as \r, \n and \0. Nothing is written.
class HeaderInjectionError : public NetError {
 public:
  explicit HeaderInjectionError(const std::string& message) : NetError(message) {}
};

/// Raised by Attachment::storeAs when the copy fails ("Fehler beim Speichern der Anlage.").
class AttachmentStoreError : public NetError {
 public:
  AttachmentStoreError();
};

/// Throws HeaderInjectionError naming `what` when `value` holds CR, LF or NUL.
void checkHeaderValue(std::string_view what, std::string_view value);

/// Checks a line written verbatim into a header block: as checkHeaderValue, and a line that is
/// empty or holds only blanks and tabs is refused too (HeaderInjectionError), since it would end
/// the header block early and turn the lines after it into body text.
void checkHeaderBlockLine(std::string_view what, std::string_view line);

/// Folds one header line at `width` columns: breaks after the last blank, tab or comma met before
/// the width is passed, never inside double quotes, keeping existing CR LF blank breaks; the
/// second and later lines begin with a blank. A line without a break character stays whole.
/// Trailing blanks and control bytes of each resulting line are removed. Lead bytes of the
/// system code page of `language` keep their second byte with them.
std::vector<std::string> foldHeaderLine(std::string_view line, std::size_t width, SystemLanguage language);

/// An ordered list of header lines: "Name: value" lines and continuation lines beginning with a
/// blank or tab. Copyable value type; not thread-safe.
class HeaderList {
 public:
  /// Written between name and value by setValue.
  std::string nameSeparator = ": ";
  /// Names are compared exactly when true, else without regard to case.
  bool matchCase = false;
  /// value() joins the continuation lines of the value.
  bool joinContinuations = true;
  /// setValue() folds the line at foldWidth columns.
  bool foldOnWrite = true;
  std::size_t foldWidth = 78;

  /// The value of the first line named `name` (the text after its first colon), continuation
  /// lines joined by one blank when joinContinuations, trimmed. Empty text when there is none.
  std::string value(std::string_view name) const;

  /// Sets the value of `name`. An empty value deletes the line and its continuation lines. A
  /// non-empty value replaces the line and its continuation lines in place (folded when
  /// foldOnWrite; CR LF in the value also splits it) or, when there is none, is added at the end.
  void setValue(std::string_view name, std::string_view value);

  /// The index of the first line named `name`, or nullopt.
  std::optional<std::size_t> indexOfName(std::string_view name) const;

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  /// Precondition: index < size().
  const std::string& operator[](std::size_t index) const { return lines_[index]; }
  std::string& operator[](std::size_t index) { return lines_[index]; }
  const std::vector<std::string>& lines() const { return lines_; }
  auto begin() const { return lines_.begin(); }
  auto end() const { return lines_.end(); }

  void add(std::string line) { lines_.push_back(std::move(line)); }
  /// Precondition: index <= size().
  void insert(std::size_t index, std::string line);
  /// Precondition: index < size().
  void remove(std::size_t index);
  void clear() { lines_.clear(); }
  /// Replaces the lines by those of `other` (the settings stay).
  void assign(const HeaderList& other) { lines_ = other.lines_; }
  /// Appends all lines of `other`.
  void append(const HeaderList& other);

 private:
  bool nameMatches(const std::string& line, std::string_view name) const;
  std::size_t continuationEnd(std::size_t index) const;

  std::vector<std::string> lines_;
};

/// A part of a MIME message: an attachment or a text part. Abstract; the message owns its parts.
/// Not copyable; assignFrom() copies the fields a part carries over to another part.
class MessagePart {
 public:
  enum class Kind { Text, Attachment };

  virtual ~MessagePart() = default;
  MessagePart(const MessagePart&) = delete;
  MessagePart& operator=(const MessagePart&) = delete;

  virtual Kind kind() const = 0;

  /// The part's own Content-Type, Content-Transfer-Encoding and Content-Disposition lines.
  HeaderList partHeaders;
  /// Further header lines written after the standard ones.
  HeaderList extraHeaders;
  /// Set by coding code that has encoded the part; carried only.
  bool encoded = false;

  std::string contentType() const { return partHeaders.value("Content-Type"); }
  void setContentType(std::string_view value) { partHeaders.setValue("Content-Type", value); }
  std::string contentTransfer() const { return partHeaders.value("Content-Transfer-Encoding"); }
  void setContentTransfer(std::string_view value) {
    partHeaders.setValue("Content-Transfer-Encoding", value);
  }

  /// For an attachment the full path of the file that holds its bytes.
  const std::string& storedPath() const { return storedPath_; }
  void setStoredPath(std::string path) { storedPath_ = std::move(path); }

 protected:
  MessagePart() = default;
  /// Copies content type, transfer encoding and extra headers.
  void assignCommon(const MessagePart& other);

 private:
  std::string storedPath_;
};

/// An attachment: a file presented under a file name.
///
/// Temporary files: when isTempFile() is set, the attachment owns the file at storedPath(); it is
/// removed when the attachment is destroyed (so when the message is cleared or destroyed). The
/// message reader sets this for the files it decodes into; storeAs() copies the bytes where they
/// belong first.
class Attachment : public MessagePart {
 public:
  Attachment() = default;
  /// An attachment of the file at `path`, presented under the last component of the path.
  explicit Attachment(std::string path);
  ~Attachment() override;

  Kind kind() const override { return Kind::Attachment; }

  std::string contentDisposition() const { return partHeaders.value("Content-Disposition"); }
  void setContentDisposition(std::string_view value) { partHeaders.setValue("Content-Disposition", value); }

  /// The file name presented in the message.
  std::string attachmentFileName;

  /// True when the attachment owns the file at storedPath() and removes it on destruction.
  bool isTempFile() const { return isTempFile_; }
  void setTempFile(bool owns) { isTempFile_ = owns; }
  /// Sets storedPath() to `path` and takes ownership of that file (isTempFile() becomes true).
  void adoptTemporaryFile(std::string path);

  /// Copies the file at storedPath() to `destination`, which must not exist. Returns true.
  /// Throws AttachmentStoreError ("Fehler beim Speichern der Anlage.") when the destination exists
  /// (it is left unchanged) or the copy fails (a partly written destination is removed).
  bool storeAs(const std::string& destination) const;

  /// Copies content type, transfer encoding, extra headers, disposition and file name (not the
  /// stored path, not the ownership of a temporary file and not the damage).
  void assignFrom(const Attachment& other);

  /// True when the reader found that the stored bytes are not what the sender attached: the
  /// transfer encoding was broken (lost characters, invalid escapes), or a forwarded message in
  /// it could not be read. The file is written all the same; whoever stores attachments decides.
  bool damaged() const { return !damageReason_.empty(); }
  /// Why the attachment is damaged, as a short English text; empty when it is not.
  const std::string& damageReason() const { return damageReason_; }
  /// Marks the attachment damaged for `reason` (not empty). A second call keeps the first reason.
  void markDamaged(std::string_view reason) {
    if (damageReason_.empty()) damageReason_ = reason;
  }

 private:
  bool isTempFile_ = false;
  std::string damageReason_;
};

/// A text part: lines of text.
class TextPart : public MessagePart {
 public:
  TextPart() = default;
  Kind kind() const override { return Kind::Text; }

  TextLines body;

  /// Copies content type, transfer encoding, extra headers and body.
  void assignFrom(const TextPart& other);
};

/// The counts of a message's parts.
struct PartTally {
  int attachments = 0;
  int related = 0;  ///< attachments with a non-empty Content-ID part header
  int texts = 0;
};

/// The ordered parts of a message, owned here, with the name of the attachment encoder.
class MessageParts {
 public:
  /// Appends `part` (not null) and returns it.
  MessagePart& add(std::unique_ptr<MessagePart> part);
  /// Appends a new attachment (of the file at `path`, when given) and returns it.
  Attachment& addAttachment();
  Attachment& addAttachment(std::string path);
  /// Appends a new text part and returns it.
  TextPart& addText();
  /// Destroys the part at `index`. Precondition: index < size().
  void remove(std::size_t index);
  /// Removes the part at `index` from the list and hands it over, with its temporary file (the
  /// parts after it move up by one). Precondition: index < size().
  std::unique_ptr<MessagePart> take(std::size_t index);
  /// Destroys every part.
  void clear() { parts_.clear(); }

  std::size_t size() const { return parts_.size(); }
  bool empty() const { return parts_.empty(); }
  /// Precondition: index < size().
  MessagePart& operator[](std::size_t index) { return *parts_[index]; }
  const MessagePart& operator[](std::size_t index) const { return *parts_[index]; }

  /// The part at `index` as an attachment or text part, or null when it is of the other kind.
  /// The pointer is borrowed. Precondition: index < size().
  Attachment* attachmentAt(std::size_t index);
  const Attachment* attachmentAt(std::size_t index) const;
  TextPart* textAt(std::size_t index);
  const TextPart* textAt(std::size_t index) const;

  /// The name of the attachment encoder ("MIME" after construction).
  const std::string& attachmentEncoding() const { return attachmentEncoding_; }
  /// Selects a registered attachment encoder ("MIME", "UUE", "XXE"). Throws NetError with
  /// `name` + ": Botschafts-Encoder nicht gefunden" for any other name; the old one stays.
  void setAttachmentEncoding(std::string_view name);

  /// Counts the parts now.
  PartTally tally() const;
  /// Stores tally() in the three tallies below.
  void tallyParts();
  int attachmentTally() const { return tally_.attachments; }
  int relatedTally() const { return tally_.related; }
  int textPartTally() const { return tally_.texts; }

 private:
  std::vector<std::unique_ptr<MessagePart>> parts_;
  std::string attachmentEncoding_ = "MIME";
  PartTally tally_;
};

/// The stack of multipart boundaries met while reading a message, top first.
class MimeBoundaryStack {
 public:
  /// The top entry, or empty text when the stack is empty.
  std::string current() const;
  /// Pushes `boundary` unless it is empty or equals the current top without regard to case.
  void push(std::string boundary);
  /// Removes the top entry (nothing when empty).
  void pop();
  void clear() { stack_.clear(); }
  std::size_t size() const { return stack_.size(); }

 private:
  std::vector<std::string> stack_;  // back() is the top
};

enum class MessageEncoding { Mime, UU };

/// Priorities in their order; the X-Priority header writes the ordinal plus 1.
enum class MessagePriority { Highest = 0, High = 1, Normal = 2, Low = 3, Lowest = 4 };

/// Message flags, carried only.
enum MailFlag : unsigned {
  kMailFlagAnswered = 1u << 0,
  kMailFlagFlagged = 1u << 1,
  kMailFlagDeleted = 1u << 2,
  kMailFlagDraft = 1u << 3,
  kMailFlagSeen = 1u << 4,
  kMailFlagRecent = 1u << 5,
};

/// An Internet mail message: addresses, header fields, body lines and parts.
///
/// The message owns its lists, items, parts (and their temporary files) and the boundary stack.
/// Filled by the mail window before a letter is sent and by the message reader when a message is
/// fetched. Not copyable; not thread-safe.
class Message {
 public:
  /// A cleared message with MIME encoding and the "MIME" attachment encoder.
  Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  EmailAddressList bccList;  ///< never written into the header block
  TextLines body;
  std::string charSet;
  EmailAddressList ccList;
  std::string contentType;
  std::string contentTransferEncoding;
  std::string contentDisposition;
  /// The sending date; nullopt means: the current time when the header block is built.
  std::optional<LocalTime> date;
  /// Header lines appended at the end of the header block.
  HeaderList extraHeaders;
  unsigned mailFlags = 0;  ///< MailFlag bits
  EmailAddress from;
  /// Raw header lines of a received message; on sending, lines placed ahead of the generated ones.
  HeaderList headerLines;
  MessageParts parts;
  MimeBoundaryStack boundaryStack;
  std::string messageId;
  std::vector<std::string> newsGroups;
  /// Send headerLines and body verbatim instead of generating them.
  bool noEncode = false;
  /// On reading, keep the whole body text in `body` without decoding parts.
  bool noDecode = false;
  /// On reading, the most bytes one decoded attachment may have; a larger one fails the message
  /// (AttachmentTooLargeError) and its partial file is removed.
  std::uint64_t maxAttachmentBytes = kDefaultMaxAttachmentBytes;
  static constexpr std::uint64_t kDefaultMaxAttachmentBytes = std::uint64_t{256} << 20;
  /// On reading, the directory in which attachments are decoded into their temporary files
  /// "Vel*.tmp"; empty (the default) means $TMPDIR, or /tmp when that is unset or empty. The
  /// directory must exist.
  std::filesystem::path attachmentDirectory;
  /// When set, buildHeaders() lets it change the header character set choice.
  std::function<void(HeaderCharset&)> onInitializeIso;
  std::string organization;
  MessagePriority priority = MessagePriority::Normal;
  std::string subject;
  EmailAddress receiptRecipient;
  EmailAddressList recipients;
  std::string references;
  EmailAddressList replyTo;
  EmailAddress sender;

  /// True exactly when `date` is unset.
  bool useNowForDate() const { return !date.has_value(); }
  /// Unsets `date` (the argument is ignored, as any assignment does).
  void setUseNowForDate(bool = true) { date.reset(); }

  MessageEncoding encoding() const { return encoding_; }
  /// Also selects the attachment encoder: Mime gives "MIME", UU gives "UUE".
  void setEncoding(MessageEncoding encoding);
  const std::string& attachmentEncoding() const { return parts.attachmentEncoding(); }
  /// See MessageParts::setAttachmentEncoding.
  void setAttachmentEncoding(std::string_view name) { parts.setAttachmentEncoding(name); }

  /// clearHeaderFields() then clearContent().
  void clearAll();
  /// Destroys every part (removing their temporary files) and empties `body`.
  void clearContent();
  /// Empties every address, header field, header list and the boundary stack, unsets `date`,
  /// resets `priority` and `mailFlags`. messageId, noEncode, noDecode, maxAttachmentBytes,
  /// attachmentDirectory, encoding and the attachment encoder keep their values.
  void clearHeaderFields();

  /// The top-level content type the header block declares: from the tallies (multipart/related,
  /// multipart/mixed or multipart/alternative with their fixed boundaries), else `contentType`;
  /// with a `charSet`, followed by ";" CR LF tab "charset=" and the quoted charset.
  /// Only for MIME encoding; with UU it is `contentType`.
  std::string effectiveContentType() const;

  /// True when the writer sends `body` as a plain text letter that declares itself: MIME
  /// encoding, no parts, and none of contentType, charSet and contentTransferEncoding set.
  bool isPlainTextLetter() const;

  /// Builds the header block of an outgoing message (see the writer): headerLines first, then
  /// From, Subject, To, Cc, Newsgroups, Content-Type, MIME-Version, Content-Transfer-Encoding,
  /// Sender, Reply-To, Organization, Disposition-Notification-To, References, Date, Message-ID,
  /// X-Priority and X-Library (each only when not empty), then extraHeaders. A plain text letter
  /// (isPlainTextLetter) declares "text/plain; charset=..." with the character set and transfer
  /// encoding of plainTextBody, and "MIME-Version: 1.0". The Message-ID is `messageId`, or a new
  /// one for the sender's domain (newMessageId) when it is empty. The message is not changed.
  /// Throws MessageError for UU encoding with text or related parts, HeaderInjectionError for a
  /// value holding CR, LF or NUL, TimeZoneInfoError when the date line cannot be built.
  HeaderList buildHeaders() const;

 private:
  MessageEncoding encoding_ = MessageEncoding::Mime;
};

/// A new Message-ID, "<" 32 random hexadecimal digits (128 bits from the system's random source)
/// "@" the domain of `senderAddress` ">": the text after its last "@" when that is a plain domain
/// name (letters, digits, "-" and "." only), else "localhost". Throws MessageError when no random
/// bytes can be had.
std::string newMessageId(std::string_view senderAddress);

/// The boundaries of the multipart bodies the writer produces.
inline constexpr std::string_view kMixedBoundary = "=_NextPart_2rfkdrzvsadvnqw3nerasdf";
inline constexpr std::string_view kRelatedBoundary = "=_NextPart_2relrfksadvnqdrzvw3nerasdf";
inline constexpr std::string_view kAlternativeBoundary = "=_NextPart_2altrfkdrzvsadvnqw3nerasdf";

}  // namespace dz::mail
