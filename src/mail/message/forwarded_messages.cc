/*
 * Pulls attachments out of forwarded messages. expand walks a message's parts and has
 * readForwarded read each forwarded attachment's file as a message, expanding that inner message
 * first. It then moves the inner attachments to the end of the outer message. Depth is counted
 * down in levelsLeft, while maxDepth serves only the damage text.
 */
#include "mail/message/forwarded_messages.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mail/message/file_line_channel.h"
#include "mail/message/message_reader.h"
#include "mail/message/part_readers.h"

namespace dz::mail {

namespace {

// Reads the forwarded message in `forwarded`'s file into `inner`, with its own forwarded
// messages `levelsLeft` levels down. Throws what the reader throws.
void readForwarded(const Attachment& forwarded, Message& inner, int levelsLeft, int maxDepth);

void expand(Message& message, int levelsLeft, int maxDepth) {
  // The count is taken before appending, so attachments brought up from inner messages are not
  // visited again at this level; they were already expanded while their own message was read.
  const std::size_t count = message.parts.size();
  for (std::size_t i = 0; i < count; ++i) {
    Attachment* forwarded = message.parts.attachmentAt(i);
    if (forwarded == nullptr || !isForwardedMessageType(forwarded->contentType())) continue;
    // Broken bytes would read as a different message.
    if (forwarded->damaged()) continue;
    // With maxDepth 3, the three inner levels are expanded with levelsLeft 2, 1 and 0, and a
    // forwarded part inside the third is marked here.
    if (levelsLeft <= 0) {
      forwarded->markDamaged("forwarded message nested more than " + std::to_string(maxDepth) +
                             " levels deep; it was not read");
      continue;
    }
    auto inner = std::make_unique<Message>();
    inner->maxAttachmentBytes = message.maxAttachmentBytes;
    inner->attachmentDirectory = message.attachmentDirectory;
    try {
      readForwarded(*forwarded, *inner, levelsLeft - 1, maxDepth);
    } catch (const NetError& error) {
      forwarded->markDamaged(std::string("the forwarded message cannot be read: ") + error.what());
      continue;
    }
    std::vector<std::size_t> found;
    for (std::size_t j = 0; j < inner->parts.size(); ++j) {
      if (inner->parts.attachmentAt(j) != nullptr) found.push_back(j);
    }
    // The first test keeps the unsigned subtraction from wrapping, and comparing against the
    // difference avoids overflow in a sum.
    if (message.parts.size() > ReadLimits::kMaxParts ||
        found.size() > ReadLimits::kMaxParts - message.parts.size()) {
      forwarded->markDamaged("the forwarded message has more attachments than one message may have (" +
                             std::to_string(ReadLimits::kMaxParts) + " parts)");
      continue;
    }
    // Taken from the back so that the indices still to come stay valid.
    std::vector<std::unique_ptr<MessagePart>> taken(found.size());
    for (std::size_t k = found.size(); k-- > 0;) taken[k] = inner->parts.take(found[k]);
    // taken keeps the inner order, so the attachments are appended in the order met.
    for (std::unique_ptr<MessagePart>& part : taken) message.parts.add(std::move(part));
  }
}

void readForwarded(const Attachment& forwarded, Message& inner, int levelsLeft, int maxDepth) {
  // The file is opened in binary mode so that the channel sees its bytes unchanged.
  std::ifstream file(forwarded.storedPath(), std::ios::binary);
  if (!file) throw NetError("its file \"" + forwarded.storedPath() + "\" cannot be opened");
  MessageFileChannel channel(file);
  if (readHeaderBlock(inner, channel, "").empty()) readBody(inner, channel, ".");
  expand(inner, levelsLeft, maxDepth);
}

}  // namespace

void expandForwardedMessages(Message& message, int maxDepth) { expand(message, maxDepth, maxDepth); }

}  // namespace dz::mail
