// Writing outgoing messages onto a channel that only counts the bytes: a letter with one large
// attachment encoded from its file, and a message with a long quoted-printable text part. Each
// benchmark reports bytes per second of message text and the process's peak resident memory,
// which stays far below the attachment size because the file is encoded in chunks.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "mail/message/line_channel.h"
#include "mail/message/message.h"
#include "mail/message/message_writer.h"

namespace {

class CountingChannel : public dz::mail::LineChannel {
 public:
  std::string readLine() override { return {}; }
  void write(std::string_view bytes) override { count += bytes.size(); }
  void writeLine(std::string_view line) override { count += line.size() + 2; }
  std::size_t count = 0;
};

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string makeAttachment(std::size_t size) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("dz_bench_attachment_" + std::to_string(::getpid()) + ".bin"))
                               .string();
  std::ofstream out(path, std::ios::binary);
  std::mt19937 random(1);
  std::string chunk(1 << 16, '\0');
  for (std::size_t written = 0; written < size; written += chunk.size()) {
    for (char& c : chunk) c = static_cast<char>(random());
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - written)));
  }
  return path;
}

void BM_WriteLetterWithAttachment(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string path = makeAttachment(size);
  dz::mail::Message message;
  message.from.address = "office@example.org";
  message.recipients.setAddressListText("anna@example.org");
  message.subject = "Your Application";
  message.body = {"Dear Ms X", "", "please find the table attached."};
  message.parts.addAttachment(path).attachmentFileName = "cv.db";
  std::size_t bytes = 0;
  for (auto _ : state) {
    CountingChannel out;
    dz::mail::writeMessage(message, out, false);
    bytes += out.count;
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["peak_rss_KiB"] = static_cast<double>(peakResidentKiB());
}
BENCHMARK(BM_WriteLetterWithAttachment)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_WriteQuotedPrintableText(benchmark::State& state) {
  dz::mail::Message message;
  message.from.address = "office@example.org";
  message.recipients.setAddressListText("anna@example.org");
  dz::mail::TextPart& text = message.parts.addText();
  for (int i = 0; i < 20000; ++i)
    text.body.push_back(
        "Gr\xFC\xDF"
        "e aus K\xF6ln, line " +
        std::to_string(i) + std::string(90, 'x') + " =.");
  std::size_t bytes = 0;
  for (auto _ : state) {
    CountingChannel out;
    dz::mail::writeMessage(message, out, false);
    bytes += out.count;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteQuotedPrintableText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
