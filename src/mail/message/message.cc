/*
 * Builds the header block of an outgoing message and manages the parts it carries.
 * Message::buildHeaders first rejects CR, LF or NUL in every field through checkHeaderValue and
 * checkHeaderBlockLine. It then starts from headerLines and sets each field through
 * HeaderList::setValue, which replaces the first line of that name with its continuation lines,
 * appends a new one, or removes it when the value is empty. Values are encoded with the charset
 * that chooseHeaderCharset picks and onInitializeIso may change, and they are folded by
 * foldHeaderLine when the list has foldOnWrite set. MessageParts owns its parts through unique_ptr
 * and counts them in a PartTally, which decides the top-level content type.
 */
#include "mail/message/message.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cstdio>

#include "mail/message/encoders.h"
#include "mail/message/file_copy.h"
#include "mail/message/ascii.h"
#include "mail/message/message_writer.h"

namespace dz::mail {
namespace {

using ascii::trim;
constexpr auto iequals = ascii::equalsIgnoringCase;



// Drops trailing blanks and every other byte up to 0x20, such as CR, tab and other controls; the
// unsigned cast keeps bytes from 0x80 up, which as signed chars would compare below a blank.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// A line opening with a blank or tab continues the field above it; value, setValue and
// continuationEnd treat such lines as part of the preceding field.
bool isContinuation(const std::string& line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// Fold points are a blank, a tab or a comma; the last one seen outside quotes is used.
bool isFoldBreak(char c) { return c == ' ' || c == '\t' || c == ','; }

// The value with CR, LF and NUL made visible, for error texts.
std::string visible(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

void checkAddress(std::string_view what, const EmailAddress& item) {
  checkHeaderValue(what, item.address);
  checkHeaderValue(what, item.name);
}

void checkAddressList(std::string_view what, const EmailAddressList& list) {
  for (const EmailAddress& item : list) checkAddress(what, item);
}

void checkLines(std::string_view what, const HeaderList& list) {
  for (const std::string& line : list) checkHeaderBlockLine(what, line);
}

}  // namespace

AttachmentStoreError::AttachmentStoreError() : NetError("Fehler beim Speichern der Anlage.") {}

void checkHeaderValue(std::string_view what, std::string_view value) {
  // The view is built with length 3 because a plain literal would end at its NUL, and NUL would
  // then not be searched for.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return;
  throw HeaderInjectionError("Unzulässiges Zeichen (CR, LF oder NUL) in der Kopfzeile \"" +
                             std::string(what) + "\": \"" + visible(value) + "\"");
}

void checkHeaderBlockLine(std::string_view what, std::string_view line) {
  checkHeaderValue(what, line);
  // A line holding anything but blanks and tabs passes; an empty or all-blank line would be read
  // as the end of the header block.
  if (line.find_first_not_of(" \t") != std::string_view::npos) return;
  throw HeaderInjectionError("Leere Zeile in der Kopfzeile \"" + std::string(what) +
                             "\": sie würde den Kopfzeilenblock beenden");
}

std::vector<std::string> foldHeaderLine(std::string_view line, std::size_t width, SystemLanguage language) {
  static constexpr std::string_view kBreakText = "\r\n ";
  std::string wrapped;
  const std::size_t n = line.size();
  std::size_t pos = 0;
  std::size_t linePos = 0;
  // Starts at 1, so column > width first holds once width bytes of the current output line have
  // been read.
  std::size_t column = 1;
  bool haveBreak = false;
  std::size_t breakPos = 0;
  bool inQuotes = false;
  bool existingBreak = false;

  while (pos < n) {
    const char c = line[pos];
    // A lead byte and the byte after it are stepped over as one, so the trail byte is never taken
    // as a fold point or a quote.
    if (isLeadByte(static_cast<unsigned char>(c), language) && pos + 1 < n) {
      ++pos;  // the second byte travels with the first
      ++column;
    } else if (c == '\r') {
      if (!inQuotes) {
        // Only a complete CR LF blank already in the value counts as a break; a lone CR is kept as
        // an ordinary byte. The existing break forces a fold right here, with breakPos on its
        // blank.
        existingBreak = line.substr(pos, kBreakText.size()) == kBreakText;
        if (existingBreak) {
          pos += kBreakText.size() - 1;
          breakPos = pos;
          haveBreak = true;
        }
      }
    } else if (isFoldBreak(c)) {
      if (!inQuotes) {
        breakPos = pos;
        haveBreak = true;
      }
    } else if (c == '"') {
      inQuotes = !inQuotes;
    }
    ++pos;
    ++column;

    // Example with width 8 and "To: aa, bb, cc": after "To: aa, " column is 9 and the last break
    // is the blank at 7, so "To: aa, " is emitted, then "\r\n ", and column restarts at 8 - 7 = 1.
    // breakPos > linePos prevents a second fold at the break just used, and nothing inside quotes
    // is folded.
    if (!inQuotes && (existingBreak || (column > width && haveBreak && breakPos > linePos))) {
      column = pos - breakPos;
      wrapped.append(line.substr(linePos, breakPos - linePos + 1));
      // The scan moves past further blanks, tabs, commas and line-break bytes, so they are neither
      // counted in the column nor taken as the next fold point. They are still copied, because
      // linePos stays just after breakPos. After a closing quote, nothing is skipped.
      if (c != '"') {
        while (pos < n && (isFoldBreak(line[pos]) || line[pos] == '\r' || line[pos] == '\n')) ++pos;
      }
      // An existing break already carries its CR LF blank, and no break is added after the last
      // byte.
      if (!existingBreak && pos < n) wrapped += kBreakText;
      linePos = breakPos + 1;
      existingBreak = false;
    }
  }
  if (linePos < n) wrapped.append(line.substr(linePos));

  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = wrapped.find("\r\n", start);
    const std::string_view piece =
        std::string_view(wrapped).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Right-trimming removes the blanks a fold leaves at a line's end; the blank that opens the
    // next piece marks it as a continuation line.
    const std::string_view kept = trimRight(piece);
    // An empty line would end a header block, so empty pieces are dropped.
    if (!kept.empty()) lines.emplace_back(kept);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  // A value that folds to nothing still yields one empty line, so callers always get at least one
  // line.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// Compares the text before the first colon with the name, exactly when matchCase is set and
// ignoring ASCII case otherwise; a line with no colon never matches.
bool HeaderList::nameMatches(const std::string& line, std::string_view name) const {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  const std::string_view lineName = std::string_view(line).substr(0, colon);
  return matchCase ? lineName == name : iequals(lineName, name);
}

// Only the first matching line is found, so value and setValue leave later lines of the same name
// untouched.
std::optional<std::size_t> HeaderList::indexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (nameMatches(lines_[i], name)) return i;
  return std::nullopt;
}

std::size_t HeaderList::continuationEnd(std::size_t index) const {
  std::size_t end = index + 1;
  while (end < lines_.size() && isContinuation(lines_[end])) ++end;
  return end;
}

std::string HeaderList::value(std::string_view name) const {
  const std::optional<std::size_t> index = indexOfName(name);
  if (!index) return {};
  const std::string& line = lines_[*index];
  // The text after the first colon, trimmed; a matching line always has a colon, so find cannot
  // give npos here.
  std::string result(trim(std::string_view(line).substr(line.find(':') + 1)));
  if (joinContinuations) {
    // Each piece joins trimmed, with one blank between pieces; a piece that trims to nothing adds
    // nothing. Appending keeps this linear in the length of the value.
    for (std::size_t i = *index + 1; i < lines_.size() && isContinuation(lines_[i]); ++i) {
      const std::string_view piece = trim(lines_[i]);
      if (piece.empty()) continue;
      if (!result.empty()) result += ' ';
      result += piece;
    }
  }
  return result;
}

// An empty value removes the field together with its continuation lines. Otherwise the field is
// replaced where it stands, or added at the end when it is new.
void HeaderList::setValue(std::string_view name, std::string_view value) {
  const std::optional<std::size_t> index = indexOfName(name);
  const auto at = [this](std::size_t i) { return lines_.begin() + static_cast<std::ptrdiff_t>(i); };
  if (value.empty()) {
    if (index) lines_.erase(at(*index), at(continuationEnd(*index)));
    return;
  }
  std::string line(name);
  line += nameSeparator;
  line += value;
  if (!foldOnWrite) {
    if (index) {
      lines_[*index] = std::move(line);
    } else {
      lines_.push_back(std::move(line));
    }
    return;
  }
  // The system language is passed so that folding never splits a double-byte character.
  std::vector<std::string> folded = foldHeaderLine(line, foldWidth, systemLanguage());
  if (index) {
    lines_.erase(at(*index), at(continuationEnd(*index)));
    // The old continuation lines are erased too, so the folded lines take the place of the whole
    // old field.
    lines_.insert(at(*index), folded.begin(), folded.end());
  } else {
    lines_.insert(lines_.end(), folded.begin(), folded.end());
  }
}

void HeaderList::insert(std::size_t index, std::string line) {
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
}

void HeaderList::remove(std::size_t index) {
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

void HeaderList::append(const HeaderList& other) {
  lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
}

void MessagePart::assignCommon(const MessagePart& other) {
  setContentTransfer(other.contentTransfer());
  setContentType(other.contentType());
  extraHeaders.assign(other.extraHeaders);
}

// The attachment's file name is the path after its last slash, or the whole path when it has none.
Attachment::Attachment(std::string path) {
  const std::size_t slash = path.rfind('/');
  attachmentFileName = slash == std::string::npos ? path : path.substr(slash + 1);
  setStoredPath(std::move(path));
}

// Only a file handed over through adoptTemporaryFile is deleted together with the attachment.
Attachment::~Attachment() {
  if (isTempFile_ && !storedPath().empty()) std::remove(storedPath().c_str());
}

void Attachment::adoptTemporaryFile(std::string path) {
  setStoredPath(std::move(path));
  isTempFile_ = true;
}

// Copies the stored file to a destination that must not exist yet. It returns true or throws
// AttachmentStoreError, and on a failed copy the partly written destination is deleted first.
bool Attachment::storeAs(const std::string& destination) const {
  const int in = ::open(storedPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw AttachmentStoreError();
  // Like fopen "wbx": a new file (never an existing one), mode 0666 less the umask.
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    throw AttachmentStoreError();
  }
  bool ok = copyFileBytes(in, out);
  ::close(in);
  // A failed close of the output counts as a failed copy, since the written data may not have
  // reached the file.
  if (::close(out) != 0) ok = false;
  if (!ok) {
    std::remove(destination.c_str());
    throw AttachmentStoreError();
  }
  return true;
}

void Attachment::assignFrom(const Attachment& other) {
  assignCommon(other);
  setContentDisposition(other.contentDisposition());
  attachmentFileName = other.attachmentFileName;
}

void TextPart::assignFrom(const TextPart& other) {
  assignCommon(other);
  body = other.body;
}

MessagePart& MessageParts::add(std::unique_ptr<MessagePart> part) {
  return *parts_.emplace_back(std::move(part));
}

// The list owns the part; the returned reference stays valid until the part is removed, taken or
// the list is cleared.
Attachment& MessageParts::addAttachment() {
  auto part = std::make_unique<Attachment>();
  Attachment& result = *part;
  parts_.push_back(std::move(part));
  return result;
}

Attachment& MessageParts::addAttachment(std::string path) {
  auto part = std::make_unique<Attachment>(std::move(path));
  Attachment& result = *part;
  parts_.push_back(std::move(part));
  return result;
}

TextPart& MessageParts::addText() {
  auto part = std::make_unique<TextPart>();
  TextPart& result = *part;
  parts_.push_back(std::move(part));
  return result;
}

void MessageParts::remove(std::size_t index) {
  parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Moves ownership of the part out to the caller; index must be below the count of parts.
std::unique_ptr<MessagePart> MessageParts::take(std::size_t index) {
  std::unique_ptr<MessagePart> part = std::move(parts_[index]);
  parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(index));
  return part;
}

// Returns null when the part at index is not an attachment, so the kind test and the cast happen
// in one step.
Attachment* MessageParts::attachmentAt(std::size_t index) {
  return parts_[index]->kind() == MessagePart::Kind::Attachment
             ? static_cast<Attachment*>(parts_[index].get())
             : nullptr;
}

const Attachment* MessageParts::attachmentAt(std::size_t index) const {
  // The const form reuses the non-const one, which changes nothing.
  return const_cast<MessageParts*>(this)->attachmentAt(index);
}

TextPart* MessageParts::textAt(std::size_t index) {
  return parts_[index]->kind() == MessagePart::Kind::Text ? static_cast<TextPart*>(parts_[index].get())
                                                          : nullptr;
}

const TextPart* MessageParts::textAt(std::size_t index) const {
  return const_cast<MessageParts*>(this)->textAt(index);
}

void MessageParts::setAttachmentEncoding(std::string_view name) {
  attachmentEncoding_ = findMessageEncoder(name);
}

// A non-text part with a non-empty Content-ID counts both as an attachment and as a related part.
PartTally MessageParts::tally() const {
  PartTally result;
  for (const auto& part : parts_) {
    if (part->kind() == MessagePart::Kind::Text) {
      ++result.texts;
    } else {
      ++result.attachments;
      if (!part->partHeaders.value("Content-ID").empty()) ++result.related;
    }
  }
  return result;
}

void MessageParts::tallyParts() { tally_ = tally(); }

std::string MimeBoundaryStack::current() const { return stack_.empty() ? std::string() : stack_.back(); }

// An empty boundary and a repeat of the top one (ignoring case) are not pushed, so push X, push X,
// pop leaves the stack without X.
void MimeBoundaryStack::push(std::string boundary) {
  if (boundary.empty()) return;
  if (!stack_.empty() && iequals(stack_.back(), boundary)) return;
  stack_.push_back(std::move(boundary));
}

void MimeBoundaryStack::pop() {
  if (!stack_.empty()) stack_.pop_back();
}

// clearAll resets every field first; setEncoding then also selects the MIME attachment encoder.
Message::Message() {
  clearAll();
  setEncoding(MessageEncoding::Mime);
}

void Message::setEncoding(MessageEncoding value) {
  encoding_ = value;
  parts.setAttachmentEncoding(value == MessageEncoding::Mime ? "MIME" : "UUE");
}

void Message::clearAll() {
  clearHeaderFields();
  clearContent();
}

void Message::clearContent() {
  parts.clear();
  body.clear();
}

void Message::clearHeaderFields() {
  ccList.clear();
  bccList.clear();
  date.reset();
  from = EmailAddress();
  newsGroups.clear();
  organization.clear();
  references.clear();
  replyTo.clear();
  subject.clear();
  recipients.clear();
  priority = MessagePriority::Normal;
  receiptRecipient = EmailAddress();
  contentType.clear();
  charSet.clear();
  contentTransferEncoding.clear();
  contentDisposition.clear();
  sender = EmailAddress();
  headerLines.clear();
  extraHeaders.clear();
  boundaryStack.clear();
  mailFlags = 0;
}

// Outside MIME the stored content type is returned unchanged. Otherwise the parts decide, in this
// order: any related part gives multipart/related, else any attachment gives multipart/mixed, else
// any text gives multipart/alternative. Example: two attachments, one with a Content-ID, and
// charSet "utf-8" give the related type followed by ";\r\n\tcharset=\"utf-8\"" on a continuation
// line.
std::string Message::effectiveContentType() const {
  if (encoding_ != MessageEncoding::Mime) return contentType;
  const PartTally counts = parts.tally();
  std::string result = contentType;
  if (counts.related > 0) {
    result = "multipart/related; type=\"multipart/alternative\"; boundary=\"" +
             std::string(kRelatedBoundary) + "\"";
  } else if (counts.attachments > 0) {
    result = "multipart/mixed; boundary=\"" + std::string(kMixedBoundary) + "\"";
  } else if (counts.texts > 0) {
    // A single text part is written as a multipart/alternative body too, so that it is sent.
    result = "multipart/alternative; boundary=\"" + std::string(kMixedBoundary) + "\"";
  }
  if (!charSet.empty()) {
    if (!result.empty()) {
      result += ";\r\n\tcharset=\"" + charSet + "\"";
    } else {
      result = "charset=\"" + charSet + "\"";
    }
  }
  return result;
}

// A MIME message with no parts and none of the content fields set is sent as one text/plain body.
bool Message::isPlainTextLetter() const {
  return encoding_ == MessageEncoding::Mime && parts.empty() && contentType.empty() && charSet.empty() &&
         contentTransferEncoding.empty();
}

std::string newMessageId(std::string_view senderAddress) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1)
    throw MessageError("No Message-ID can be made: the system's random source gave no bytes.");
  std::string id = "<";
  for (const unsigned char b : random) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  const std::size_t at = senderAddress.rfind('@');
  std::string_view domain = at == std::string_view::npos ? std::string_view() : senderAddress.substr(at + 1);
  const bool plain = !domain.empty() && domain.front() != '.' && domain.back() != '.' &&
                     domain.find("..") == std::string_view::npos &&
                     domain.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
                         std::string_view::npos;
  if (!plain) domain = "localhost";
  return id + "@" + std::string(domain) + ">";
}

HeaderList Message::buildHeaders() const {
  const PartTally counts = parts.tally();
  // UU encoding carries only a body and plain attachments, so text parts or parts with a
  // Content-ID are refused.
  if (encoding_ == MessageEncoding::UU && (counts.related > 0 || counts.texts > 0))
    throw MessageError("Ungültige Codierung. UU gestattet nur Rumpf und Anlage");

  // Every field is checked before any is encoded, so a CR, LF or NUL anywhere throws before any
  // header is built.
  checkAddress("From", from);
  checkHeaderValue("Subject", subject);
  checkAddressList("To", recipients);
  checkAddressList("Cc", ccList);
  for (const std::string& group : newsGroups) checkHeaderValue("Newsgroups", group);
  checkHeaderValue("Content-Type", contentType);
  checkHeaderValue("Content-Type", charSet);
  checkHeaderValue("Content-Transfer-Encoding", contentTransferEncoding);
  checkAddress("Sender", sender);
  checkAddressList("Reply-To", replyTo);
  checkHeaderValue("Organization", organization);
  checkAddress("Disposition-Notification-To", receiptRecipient);
  checkHeaderValue("References", references);
  checkHeaderValue("Message-ID", messageId);
  checkLines("HeaderLines", headerLines);
  checkLines("ExtraHeaders", extraHeaders);

  HeaderCharset charset = chooseHeaderCharset();
  // The callback may replace the charset choice before any field is encoded.
  if (onInitializeIso) onInitializeIso(charset);

  HeaderList result;
  // Lines from headerLines come first. Each setValue below replaces the same-named line in place,
  // and an empty value removes it, so an unset field also drops a line of that name given in
  // headerLines.
  result.assign(headerLines);
  result.setValue("From", encodeAddressForHeader(from, charset));
  // No specials are passed, so only control bytes and bytes from 127 up cause a word to be
  // encoded.
  result.setValue("Subject", encodeHeaderText(subject, {}, charset));
  result.setValue("To", encodeAddressListForHeader(recipients, charset));
  result.setValue("Cc", encodeAddressListForHeader(ccList, charset));
  std::string groups;
  for (const std::string& group : newsGroups) {
    if (!groups.empty()) groups += ',';
    groups += group;
  }
  result.setValue("Newsgroups", groups);
  if (isPlainTextLetter()) {
    const PlainTextBody text = plainTextBody(body);
    result.setValue("Content-Type", "text/plain; charset=" + text.charset);
    result.setValue("MIME-Version", "1.0");
    result.setValue("Content-Transfer-Encoding", text.transferEncoding);
  } else if (encoding_ == MessageEncoding::Mime) {
    result.setValue("Content-Type", effectiveContentType());
    if (!parts.empty()) result.setValue("MIME-Version", "1.0");
    result.setValue("Content-Transfer-Encoding", contentTransferEncoding);
  }
  result.setValue("Sender", sender.text());
  result.setValue("Reply-To", encodeAddressListForHeader(replyTo, charset));
  result.setValue("Organization", encodeHeaderText(organization, {}, charset));
  result.setValue("Disposition-Notification-To", encodeAddressForHeader(receiptRecipient, charset));
  result.setValue("References", references);
  result.setValue("Date", formatMailDate(date ? *date : localNow()));
  result.setValue("Message-ID", messageId.empty() ? newMessageId(from.address) : messageId);
  result.setValue("X-Priority", std::to_string(static_cast<int>(priority) + 1));
  result.setValue("X-Library", "direzavuzedidoz 1.0");
  // Extra headers are appended after all the others and do not replace lines of the same name.
  result.append(extraHeaders);
  return result;
}

}  // namespace dz::mail
