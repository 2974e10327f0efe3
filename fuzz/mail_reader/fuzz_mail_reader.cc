// A whole message from a byte buffer through the reader with every part decoder, as the POP3
// client reads it: the header block, then the body when the block ended with the empty line;
// then the messages forwarded as attachments, read from their files as the receive run reads them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "buffer_line_channel.h"
#include "mail/message/forwarded_messages.h"
#include "mail/message/message.h"
#include "mail/message/message_reader.h"

namespace {

// Attachment files go to a private directory, and go again with the message. It lies in memory
// (/dev/shm) where the system has that, so that writing them costs no disk.
void useOwnTemporaryDirectory() {
  static const bool done = [] {
    static std::string dir =
        std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/dz-fuzz-mail-reader-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) return false;
    ::setenv("TMPDIR", dir.c_str(), 1);
    std::atexit([] { ::rmdir(dir.c_str()); });
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  useOwnTemporaryDirectory();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  dz::mail::BufferLineChannel channel(bytes);
  // One message for all inputs, cleared after each as the receive run clears it between mails.
  static dz::mail::Message message;
  // The first byte chooses the whole-body mode now and then, so both paths are covered.
  message.noDecode = size > 0 && data[0] == 0x01;
  try {
    if (dz::mail::readHeaderBlock(message, channel, "").empty()) dz::mail::readBody(message, channel, ".");
    dz::mail::expandForwardedMessages(message);
  } catch (const dz::mail::NetError&) {
  }
  message.clearAll();
  return 0;
}
