/*
 * Splits a borrowed stream into server-style lines. readLineView searches a buffer for LF,
 * readMore drops consumed bytes and appends up to 64 KiB, and deliver strips one CR, enforces the
 * length limit and dot-stuffs. A returned view points into buffer_ or stuffed_, so it lasts only
 * until the next read.
 */
#include "mail/message/file_line_channel.h"

#include <cstring>

#include "mail/message/net_error.h"

namespace dz::mail {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

MessageFileChannel::MessageFileChannel(std::istream& in, std::size_t maxLineLength)
    : in_(in), maxLineLength_(maxLineLength) {}

std::string_view MessageFileChannel::readLineView() {
  if (ended_) throw NetError("Die Datei ist zu Ende.");
  for (;;) {
    const char* const start = buffer_.data() + pos_;
    const std::size_t available = buffer_.size() - pos_;
    // The search starts past scanned_, so bytes already searched before a readMore are not
    // searched again.
    const void* lf = std::memchr(start + scanned_, '\n', available - scanned_);
    if (lf != nullptr) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
      pos_ += length + 1;
      scanned_ = 0;
      return deliver(std::string_view(start, length));
    }
    scanned_ = available;
    // Without its line end the line is already too long: no need to read on.
    if (available > maxLineLength_ + 1) deliver(std::string_view(start, available));
    if (!streamEnded_ && readMore()) continue;
    if (available == 0) {
      ended_ = true;
      // A real "." line reaches the caller as "..", so this bare "." can only be the terminating
      // line.
      return ".";
    }
    pos_ = buffer_.size();
    scanned_ = 0;
    return deliver(std::string_view(buffer_).substr(buffer_.size() - available));
  }
}

bool MessageFileChannel::readMore() {
  // scanned_ counts from pos_, so it stays valid once the consumed prefix is erased and pos_
  // becomes 0.
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + kChunk);
  in_.read(buffer_.data() + kept, static_cast<std::streamsize>(kChunk));
  const auto got = static_cast<std::size_t>(in_.gcount());
  buffer_.resize(kept + got);
  if (in_.bad()) throw NetError("Die Datei kann nicht gelesen werden.");
  if (got == 0) streamEnded_ = true;
  return got != 0;
}

std::string_view MessageFileChannel::deliver(std::string_view line) {
  ++lineNumber_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > maxLineLength_) {
    throw NetError("Line " + std::to_string(lineNumber_) + " of the message file is longer than " +
                   std::to_string(maxLineLength_) + " bytes.");
  }
  if (!line.starts_with('.')) return line;
  stuffed_.assign(1, '.');
  stuffed_.append(line);
  return stuffed_;
}

}  // namespace dz::mail
