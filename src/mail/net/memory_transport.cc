/*
 * Serves preset bytes in bounded chunks and records sent bytes in a shared string; receive returns
 * 0 once every incoming byte has been handed out.
 */
#include "mail/net/memory_transport.h"

#include <algorithm>
#include <cstring>

namespace dz::mail {

std::size_t MemoryTransport::receive(char* buffer, std::size_t size) {
  const std::size_t count = std::min({size, chunkSize_, incoming_.size() - position_});
  std::memcpy(buffer, incoming_.data() + position_, count);
  position_ += count;
  return count;
}

std::size_t MemoryTransport::send(std::string_view bytes, int) {
  sent_->append(bytes);
  return bytes.size();
}

}  // namespace dz::mail
