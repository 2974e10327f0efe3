#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dz::mail::testing {

/// One step of a scripted dialogue, seen from the server.
struct Step {
  enum class Kind { Send, Expect, Close, Pause, Data, Forever };
  Kind kind;
  std::string text;
  int ms = 0;
};

/// The server sends `line` and CR LF.
inline Step S(std::string line) { return {Step::Kind::Send, std::move(line) + "\r\n"}; }
/// The server sends `bytes` as they are.
inline Step Raw(std::string bytes) { return {Step::Kind::Send, std::move(bytes)}; }
/// The server expects the client to send `line` and CR LF.
inline Step C(std::string line) { return {Step::Kind::Expect, std::move(line)}; }
/// The server takes the client's lines up to and including the line "." as one message text
/// (kept for `dataBlocks()`).
inline Step Data() { return {Step::Kind::Data, {}}; }
/// The server closes the connection here.
inline Step Close() { return {Step::Kind::Close, {}}; }
/// The server waits `ms` milliseconds.
inline Step Pause(int ms) { return {Step::Kind::Pause, {}, ms}; }
/// The server sends `bytes` again and again, waiting `ms` milliseconds between sends, until the
/// client closes the connection (or, as every wait here, a bound of some seconds runs out: then
/// the step is reported as a problem).
inline Step Forever(std::string bytes, int ms = 0) { return {Step::Kind::Forever, std::move(bytes), ms}; }

using Script = std::vector<Step>;

/// A TCP server on 127.0.0.1 (a free port) that plays one script per accepted connection, in
/// order, on a thread of its own. After the last step of a script it reads until the client
/// closes, and reports whatever the client sent beyond the script. Every wait is bounded (a few
/// seconds), so the server stops by itself.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Script> connections);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }

  /// Waits for the server to finish and returns what went against the scripts: lines that differ,
  /// lines beyond a script, lines not ended by CR LF, missing or unexpected connections. Empty
  /// when the client followed the scripts.
  std::vector<std::string> finish();

  /// The message texts taken by `Data` steps, in order: each line without its CR LF, the final
  /// "." left out. Call after `finish`.
  std::vector<std::vector<std::string>> dataBlocks();

 private:
  void run();
  void play(int fd, const Script& script);
  void problem(std::string text);

  std::vector<Script> scripts_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> problems_;
  std::vector<std::vector<std::string>> dataBlocks_;
};

}  // namespace dz::mail::testing
