#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message/line_channel.h"
#include "mail/message/net_error.h"

namespace dz::mail::testing {

/// A line channel over the bytes of a message: lines end at LF, one CR before it is dropped, at
/// most 16384 bytes before the line end. Past the end of the bytes readLine() throws NetError.
class StringLineChannel : public LineChannel {
 public:
  explicit StringLineChannel(std::string data) : data_(std::move(data)) {}

  std::string readLine() override {
    const std::size_t lf = data_.find('\n', pos_);
    if (lf == std::string::npos) throw NetError("Die Verbindung wurde erfolgreich geschlossen.");
    std::size_t end = lf;
    if (end - pos_ > 16384) throw NetError("Max. Zeilenlänge überschritten.");
    if (end > pos_ && data_[end - 1] == '\r') --end;
    std::string line = data_.substr(pos_, end - pos_);
    pos_ = lf + 1;
    ++linesRead_;
    return line;
  }
  void write(std::string_view bytes) override { written_.append(bytes); }
  void writeLine(std::string_view line) override { written_.append(line).append("\r\n"); }

  bool atEnd() const { return pos_ == data_.size(); }
  std::string rest() const { return data_.substr(pos_); }
  std::size_t linesRead() const { return linesRead_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t linesRead_ = 0;
  std::string written_;
};

/// Joins lines with CR LF after each.
inline std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\r\n");
  return text;
}

/// A fresh directory made TMPDIR for the lifetime of the object, removed with its files after.
class ScopedTmpDir {
 public:
  ScopedTmpDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dz-reader-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    const char* old = std::getenv("TMPDIR");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (hadOld_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }

  /// The names of the files in the directory.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::filesystem::path dir_;
  bool hadOld_ = false;
  std::string old_;
};

/// The whole content of the file at `path` (empty when it cannot be read).
inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace dz::mail::testing
