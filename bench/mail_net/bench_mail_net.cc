// Benchmarks of the mail connection and clients.
//
// BM_ReadLines needs nothing. BM_Pop3Fetch and BM_SmtpSend need servers that compare.py starts;
// they read where to find them from the environment:
//   DZ_BENCH_POP3_PORT  a POP3 server with the login cand / secret (on port 995: POP3 over TLS,
//                       whose authority SSL_CERT_FILE names)
//   DZ_BENCH_POP3_HOST  its address (default 127.0.0.1)
//   DZ_BENCH_OUT        an empty folder for the stored attachments
//   DZ_BENCH_SMTP_PORT  an SMTP server on 127.0.0.1 with AUTH LOGIN sender / secret
//   DZ_BENCH_LETTERS    letters per iteration (default 500)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mail/message/message.h"
#include "mail/net/memory_transport.h"
#include "mail/net/pop3_client.h"
#include "mail/net/smtp_client.h"

namespace {

using namespace dz::mail;

std::string envText(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

int envInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Lines of 76 characters (as base64 bodies come) through the input buffer.
void BM_ReadLines(benchmark::State& state) {
  const std::string line = std::string(76, 'A') + "\r\n";
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += line;
  bytes += ".\r\n";
  for (auto _ : state) {
    TcpConnection connection([&] { return std::make_unique<MemoryTransport>(bytes); });
    connection.connect();
    std::size_t count = 0;
    while (connection.readLine() != ".") ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);

// Fetches the whole mailbox through the message reader and stores every attachment as a file.
// Keeps `ahead` messages asked for beyond the one just read: one is the next command of a one-at-a-
// time dialogue, sent before the attachments are stored; more need a server that pipelines.
void fetchAndStore(benchmark::State& state, int ahead) {
  const int port = envInt("DZ_BENCH_POP3_PORT", 0);
  const char* out = std::getenv("DZ_BENCH_OUT");
  if (port == 0 || out == nullptr) {
    state.SkipWithError("DZ_BENCH_POP3_PORT and DZ_BENCH_OUT are not set (run compare.py)");
    return;
  }
  int64_t attachments = 0;
  for (auto _ : state) {
    Pop3Client client;
    client.setHost(envText("DZ_BENCH_POP3_HOST", "127.0.0.1"));
    client.setPort(port);
    client.setUsername("cand");
    client.setPassword("secret");
    client.connect();
    const int count = client.messageCount();
    if (ahead > 1 && !client.canPipeline()) ahead = 1;
    int requested = 0;
    const auto askUpTo = [&](int last) {
      while (requested < std::min(count, last)) client.requestMessage(++requested);
    };
    askUpTo(ahead);
    Message message;
    for (int n = 1; n <= count; ++n) {
      message.clearAll();
      client.fetchMessage(n, message);
      requested = std::max(requested, n);
      askUpTo(n + ahead);
      for (std::size_t i = 0; i < message.parts.size(); ++i) {
        if (const Attachment* attachment = message.parts.attachmentAt(i)) {
          const std::string path = std::string(out) + "/" + std::to_string(n) + "-" + attachment->attachmentFileName;
          attachment->storeAs(path);
          ++attachments;
        }
      }
    }
    client.disconnect();
    state.PauseTiming();
    for (const auto& entry : std::filesystem::directory_iterator(out)) std::filesystem::remove(entry.path());
    state.ResumeTiming();
  }
  state.counters["attachments"] = benchmark::Counter(static_cast<double>(attachments), benchmark::Counter::kAvgIterations);
}

// Eight ahead keep the server busy; more gain nothing measurable on loopback. (Asking for just the
// next message before storing this one's attachments gains nothing measurable either.)
constexpr int kAhead = 8;

void BM_Pop3Fetch(benchmark::State& state) { fetchAndStore(state, kAhead); }
BENCHMARK(BM_Pop3Fetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One command at a time, as the receive run speaks.
void BM_Pop3FetchOneByOne(benchmark::State& state) { fetchAndStore(state, 0); }
BENCHMARK(BM_Pop3FetchOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Fetches the whole mailbox as lines only (no message reader), asking ahead: the connection's own
// share.
void BM_Pop3FetchLines(benchmark::State& state) {
  const int port = envInt("DZ_BENCH_POP3_PORT", 0);
  if (port == 0) {
    state.SkipWithError("DZ_BENCH_POP3_PORT is not set (run compare.py)");
    return;
  }
  for (auto _ : state) {
    Pop3Client client;
    client.setHost(envText("DZ_BENCH_POP3_HOST", "127.0.0.1"));
    client.setPort(port);
    client.setUsername("cand");
    client.setPassword("secret");
    client.connect();
    const int count = client.messageCount();
    const int ahead = client.canPipeline() ? kAhead : 1;
    std::size_t bytes = 0;
    int requested = 0;
    for (int n = 1; n <= count; ++n) {
      while (requested < std::min(count, n + ahead)) client.requestMessage(++requested);
      client.fetchMessage(n, [&](LineChannel& channel) {
        for (std::string line = channel.readLine(); line != "."; line = channel.readLine()) bytes += line.size();
      });
    }
    client.disconnect();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_Pop3FetchLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Sends letters, one connection each, as "Send" does.
void BM_SmtpSend(benchmark::State& state) {
  const int port = envInt("DZ_BENCH_SMTP_PORT", 0);
  if (port == 0) {
    state.SkipWithError("DZ_BENCH_SMTP_PORT is not set (run compare.py)");
    return;
  }
  const int letters = envInt("DZ_BENCH_LETTERS", 500);
  Message message;
  message.from.address = "sender@example.org";
  message.recipients.add(EmailAddress("meier@example.org", ""));
  message.subject = "Your Application";
  message.body = {"Dear Mr Meier,", "", "we would like to invite you to an interview.", "", "Regards"};
  for (auto _ : state) {
    for (int i = 0; i < letters; ++i) {
      SmtpClient client;
      client.setHost("127.0.0.1");
      client.setPort(port);
      client.setUsername("sender");
      client.setPassword("secret");
      client.setAuthentication(SmtpClient::Authentication::Login);
      client.connect();
      client.sendMail(message);
      client.disconnect();
    }
  }
  state.counters["letters"] = benchmark::Counter(letters, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SmtpSend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
