#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace dz::mail {

/// A list of text lines held back to back in one buffer, each behind its length.
///
/// A line costs its bytes and one to three bytes of length however short it is, so a message of
/// many short or empty lines costs about its own size in memory (a std::vector<std::string> costs
/// 32 to 64 bytes per line). Lines may hold any bytes. Indexing is by a sparse index (one entry
/// per kIndexStep lines) followed by a short walk, iteration is sequential.
class TextLines {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return TextLines::lineAt(*text_, offset_); }
    const_iterator& operator++() {
      offset_ = TextLines::nextOffset(*text_, offset_);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.offset_ == b.offset_; }

   private:
    friend class TextLines;
    const_iterator(const std::string* text, std::size_t offset) : text_(text), offset_(offset) {}
    const std::string* text_ = nullptr;
    std::size_t offset_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;
  using size_type = std::size_t;

  TextLines() = default;
  TextLines(std::initializer_list<std::string_view> lines);
  explicit TextLines(const std::vector<std::string>& lines);
  TextLines& operator=(std::initializer_list<std::string_view> lines);
  TextLines& operator=(const std::vector<std::string>& lines);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  /// Line `index` (< size()).
  std::string_view operator[](std::size_t index) const;
  std::string_view front() const { return lineAt(text_, 0); }
  std::string_view back() const { return lineAt(text_, lastOffset_); }
  const_iterator begin() const { return {&text_, 0}; }
  const_iterator end() const { return {&text_, text_.size()}; }

  void push_back(std::string_view line);
  void emplace_back(std::string_view line) { push_back(line); }
  void clear();

  /// Builds a line piece by piece without holding it anywhere else: openLine() starts a line,
  /// appendToOpenLine() adds bytes to it, closeLine() ends it. No other change in between.
  void openLine();
  void appendToOpenLine(std::string_view bytes) { text_.append(bytes); }
  void closeLine();
  bool hasOpenLine() const { return open_; }

  /// The lines as strings.
  std::vector<std::string> toVector() const;

  /// Bytes that holding a line of `length` bytes adds to a list, counted the way limits on the
  /// memory of kept text count them: the length's bytes, the line and its share of the index.
  static constexpr std::size_t memoryCost(std::size_t length) { return lengthSize(length) + length + 1; }

  friend bool operator==(const TextLines& a, const TextLines& b) { return a.text_ == b.text_; }
  friend bool operator==(const TextLines& a, const std::vector<std::string>& b);

 private:
  static constexpr std::size_t kIndexStep = 64;
  // The length of a line is written before it in 7-bit groups, low group first; a set high bit
  // says another group follows.
  static constexpr std::size_t lengthSize(std::size_t length) {
    std::size_t bytes = 1;
    while (length >= 0x80) {
      length >>= 7;
      ++bytes;
    }
    return bytes;
  }
  static std::string_view lineAt(const std::string& text, std::size_t offset);
  static std::size_t nextOffset(const std::string& text, std::size_t offset);
  void noteLineStart(std::size_t offset);

  std::string text_;
  std::vector<std::size_t> index_;  // offset of line 0, kIndexStep, 2 * kIndexStep, ...
  std::size_t count_ = 0;
  std::size_t lastOffset_ = 0;
  std::size_t openStart_ = 0;  // where the open line's bytes begin
  bool open_ = false;
};

}  // namespace dz::mail
