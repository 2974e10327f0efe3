// Reading one large message, its attachment decoded into a temporary file: our reader against
// GMime 3 on the same bytes. The message file is named by DZ_BENCH_MESSAGE (make_message.py
// writes one; run.sh does all of it). Each benchmark reports the process's peak resident memory;
// run them in separate processes (--benchmark_filter) to tell the two apart.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/message/line_channel.h"
#include "mail/message/message.h"
#include "mail/message/message_reader.h"

#ifdef DZ_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace {

// Lines from a file through a 32 KiB read buffer, as the connection reads the socket.
class FileLineChannel : public dz::mail::LineChannel {
 public:
  // Throws NetError when the file cannot be opened, so a bad path never reaches the reader.
  explicit FileLineChannel(const char* path) : fd_(::open(path, O_RDONLY)) {
    if (fd_ < 0) throw dz::mail::NetError(std::string("cannot open ") + path);
  }
  ~FileLineChannel() override { ::close(fd_); }

  // Gives back the next line without its LF, and without a CR just before the LF if that CR is
  // inside the line. For example, with buffer_ "AB\r\nC" and pos_ 0, the LF is at 3, end becomes
  // 2, the line is "AB", and pos_ and scan_ move to 4.
  std::string readLine() override {
    for (;;) {
      const std::size_t lf = buffer_.find('\n', scan_);
      if (lf != std::string::npos) {
        std::size_t end = lf;
        if (end > pos_ && buffer_[end - 1] == '\r') --end;
        std::string line = buffer_.substr(pos_, end - pos_);
        pos_ = scan_ = lf + 1;
        return line;
      }
      // No LF is found, so the whole tail counts as scanned. The consumed prefix is erased and
      // scan_ shifted by the same amount, which keeps the buffer from growing with the file.
      scan_ = buffer_.size();
      if (pos_ > 0) {
        buffer_.erase(0, pos_);
        scan_ -= pos_;
        pos_ = 0;
      }
      // Checked before each read, so a line without an LF fails once more than 16384 bytes are
      // buffered. The buffer can hold up to that plus one 32 KiB chunk.
      if (buffer_.size() > 16384) throw dz::mail::NetError("Max. Zeilenlänge überschritten.");
      char chunk[32768];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      // End of file and read errors both throw, so a readLine past the last line never returns.
      if (n <= 0) throw dz::mail::NetError("Die Verbindung wurde erfolgreich geschlossen.");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Writes are dropped; only reading is measured.
  void write(std::string_view) override {}
  void writeLine(std::string_view) override {}

 private:
  int fd_;
  // Holds bytes from pos_ on that are not yet returned.
  std::string buffer_;
  std::size_t pos_ = 0;
  // Where the next LF search starts, so scanned bytes are not searched twice; pos_ <= scan_ <=
  // buffer_.size().
  std::size_t scan_ = 0;
};

// Returns null after marking the benchmark skipped; callers must return at once.
const char* messagePath(benchmark::State& state) {
  const char* path = std::getenv("DZ_BENCH_MESSAGE");
  if (path == nullptr) state.SkipWithError("DZ_BENCH_MESSAGE names no message file (see run.sh)");
  return path;
}

void reportPeakMemory(benchmark::State& state, const char* path) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MB. It is the peak of the whole
  // process, including any earlier benchmark.
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  struct stat info {};
  // If stat fails, no bytes-per-second figure is reported.
  if (::stat(path, &info) == 0) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * info.st_size);
  }
}

void BM_OurReader(benchmark::State& state) {
  const char* path = messagePath(state);
  if (path == nullptr) return;
  std::size_t attachments = 0;
  for (auto _ : state) {
    // A new channel each iteration reopens the file at its start.
    FileLineChannel channel(path);
    dz::mail::Message message;
    if (dz::mail::readHeaderBlock(message, channel, "").empty()) dz::mail::readBody(message, channel, ".");
    attachments += message.parts.size();
    benchmark::DoNotOptimize(attachments);
  }  // the message and its temporary file go here
  reportPeakMemory(state, path);
}
BENCHMARK(BM_OurReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

#ifdef DZ_HAVE_GMIME
void BM_GMime(benchmark::State& state) {
  const char* path = messagePath(state);
  if (path == nullptr) return;
  // GMime must be initialised before any stream or parser is made.
  g_mime_init();
  std::size_t written = 0;
  for (auto _ : state) {
    GMimeStream* in = g_mime_stream_fs_open(path, O_RDONLY, 0, nullptr);
    GMimeParser* parser = g_mime_parser_new_with_stream(in);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    benchmark::DoNotOptimize(g_mime_message_get_subject(message));
    GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
    do {
      GMimeObject* current = g_mime_part_iter_get_current(iter);
      if (GMIME_IS_PART(current) && g_mime_part_is_attachment(GMIME_PART(current))) {
        benchmark::DoNotOptimize(g_mime_part_get_filename(GMIME_PART(current)));
        std::string name =
            std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/VelXXXXXX.tmp";
        // Suffix length 4 keeps ".tmp" while the six Xs become a unique name. The file is unlinked
        // once written, so the disk holds at most one attachment at a time.
        const int fd = ::mkstemps(name.data(), 4);
        GMimeStream* out = g_mime_stream_fs_new(fd);
        written += static_cast<std::size_t>(
            g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(current)), out));
        g_mime_stream_flush(out);
        g_object_unref(out);  // closes the file
        ::unlink(name.c_str());
      }
    } while (g_mime_part_iter_next(iter));
    // Everything is released each iteration, so peak memory reflects one message at a time.
    g_mime_part_iter_free(iter);
    g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(in);
    benchmark::DoNotOptimize(written);
  }
  reportPeakMemory(state, path);
}
BENCHMARK(BM_GMime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
