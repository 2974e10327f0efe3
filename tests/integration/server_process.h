#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dz::integration {

/// A server program started by a test: a child process that receives SIGTERM when the test
/// process ends, so that no server outlives a crashed test.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  /// Starts `argv[0]` (a path) with the arguments; its output goes to `logPath`. False when it
  /// could not be started.
  bool start(const std::vector<std::string>& argv, const std::string& logPath);

  /// Sends SIGTERM, waits up to 10 s, then SIGKILL; waits for the child. Nothing when not running.
  void stop();

  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

/// Whether a TCP connect to `address`:`port` succeeds within `ms` milliseconds (tried repeatedly).
bool waitForPort(int port, int ms, const std::string& address = "127.0.0.1");

/// An address in 127.0.0.0/8 (127.0.0.20 to 127.0.0.250, tried from a random start) on which
/// `port` was free a moment ago, so that tests running side by side can each serve a well-known
/// port on an address of their own. Empty when there is none; `*denied` tells whether binding was
/// refused for lack of rights (ports below 1024 need root).
std::string freeLoopbackAddress(int port, bool* denied);

/// Makes a throw-away certificate authority and server certificates for `address` in `folder`
/// with make_test_certs.sh (see there for the files). False when the script failed.
bool makeTestCertificates(const std::string& folder, const std::string& address);

/// A port on 127.0.0.1 that was free a moment ago.
int freePort();

/// A new empty folder under $TMPDIR (or /tmp); removed with `removeTree`.
std::string makeTempFolder(const std::string& prefix);
void removeTree(const std::string& path);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

/// Runs a program and waits for it (at most 30 s); returns its exit status or -1.
int runProgram(const std::vector<std::string>& argv);

}  // namespace dz::integration
