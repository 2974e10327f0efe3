#pragma once

#include "mail/message/message.h"

namespace dz::mail {

/// How many levels of forwarded messages expandForwardedMessages reads by default: a message
/// forwarded as an attachment, one forwarded inside that, and one more.
inline constexpr int kDefaultForwardedMessageDepth = 3;

/// Brings the attachments of messages forwarded as attachments up to `message`.
///
/// A forwarded message is an attachment of `message` whose content type is "message/rfc822"
/// (the reader keeps such a part as an attachment file whatever its disposition). Each one that
/// is not damaged is read from its file with the message reader (MessageFileChannel), with the
/// `maxAttachmentBytes` and `attachmentDirectory` of `message`; the messages forwarded inside it
/// are read in turn, down to `maxDepth` levels in all. The attachments found (those of the inner
/// messages at every level, forwarded ones among them) are appended to `message.parts` in the
/// order met, after all parts already there; the forwarded attachment itself stays where it was.
/// Ownership of the appended attachments' temporary files moves to `message`. The text parts
/// and body lines of inner messages are not kept.
///
/// Never throws for what the files hold; instead the forwarded attachment is marked damaged
/// (Attachment::markDamaged) with the reason, and nothing of that inner message is appended:
///  - the inner message cannot be read (any error of the reader, a limit passed included);
///  - appending its attachments would give `message` more than ReadLimits::kMaxParts parts;
///  - it lies deeper than `maxDepth` levels (then it is not read at all).
/// An inner attachment keeps its own damage mark. May throw std::bad_alloc.
void expandForwardedMessages(Message& message, int maxDepth = kDefaultForwardedMessageDepth);

}  // namespace dz::mail
