#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mail/net/transport.h"

namespace dz::mail {

/// A transport over bytes in memory, for driving the clients without a network: `open` succeeds,
/// reads hand out `incoming` in chunks of at most `chunkSize` bytes and then the end of the stream,
/// writes are appended to `sent()`, a record that outlives the transport (the connection frees its
/// transport at disconnect). Reading never waits. Not thread-safe.
class MemoryTransport final : public Transport {
 public:
  explicit MemoryTransport(std::string incoming, std::size_t chunkSize = 32768)
      : incoming_(std::move(incoming)), chunkSize_(chunkSize == 0 ? 1 : chunkSize) {}

  void open(const std::string&, int, int) override { open_ = true; }
  bool isOpen() const override { return open_; }
  void close() noexcept override { open_ = false; }
  bool waitReadable(int) override { return true; }
  std::size_t receive(char* buffer, std::size_t size) override;
  std::size_t send(std::string_view bytes, int) override;

  /// Everything written so far; shared so that a test can keep it.
  std::shared_ptr<const std::string> sent() const { return sent_; }

 private:
  std::string incoming_;
  std::size_t chunkSize_;
  std::size_t position_ = 0;
  std::shared_ptr<std::string> sent_ = std::make_shared<std::string>();
  bool open_ = false;
};

}  // namespace dz::mail
