#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace dz::import {

// Random access to the bytes of one file, read with positioned reads only.
// Not thread-safe. Errors are ParadoxError with the source's name in front of the message.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The name used in messages, e.g. "MEIER.DB".
  virtual const std::string& name() const = 0;
  // The size in bytes, fixed when the source was opened.
  virtual std::uint64_t size() const = 0;
  // Fills `out` with the bytes at `offset`. Precondition: offset + out.size() <= size().
  // Throws ParadoxError when the bytes cannot be read (an I/O error, or a file that shrank meanwhile).
  virtual void readAt(std::uint64_t offset, std::span<char> out) const = 0;
  // Fills `head` and then `body` with the bytes at `offset`, as one read where the source allows.
  // Precondition and failures as for readAt.
  virtual void readAt(std::uint64_t offset, std::span<char> head, std::span<char> body) const {
    readAt(offset, head);
    readAt(offset + head.size(), body);
  }
};

// Opens `path` (a link is followed) for reading, without blocking. Throws ParadoxError "<file name>:
// cannot open (<reason>)" when that fails, "<file name>: is a directory" for a directory and
// "<file name>: not a regular file" for a FIFO, socket or device, which is never opened.
std::unique_ptr<ByteSource> openFileSource(const std::filesystem::path& path);

// "is a directory", "not a regular file", or "" for a regular file: a file mode (st_mode) as the
// messages of openFileSource name it.
std::string fileTypeProblem(unsigned mode);

// A source over bytes held in memory (tests and fuzzing); it keeps its own copy.
std::unique_ptr<ByteSource> memorySource(std::string name, std::string bytes);

}  // namespace dz::import
