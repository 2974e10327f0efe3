/*
 * Starts helper programs for the integration tests as child processes and probes local TCP ports
 * and addresses. spawn forks and execs a program with its output sent to a log file, and waitFor
 * polls the child's status; ServerProcess::start and stop and runProgram are built on these two,
 * so long-running servers and one-shot programs get the same child setup. waitForPort, freePort
 * and freeLoopbackAddress open short-lived sockets to test a port or find a free one. The file
 * helpers read and write whole files in binary mode.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace dz::integration {

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
  std::vector<char*> args;
  // The pointers refer to the caller's strings; fork gives the child a copy of that memory, so
  // they stay valid until execv.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The pid is taken before fork, so the child can tell whether its parent had already exited
  // before the death signal was set up.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child: end together with the test process.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl ran, no SIGTERM would ever arrive, so the child exits at once
  // instead of running orphaned.
  if (::getppid() != parent) ::_exit(127);
  // Append mode means a server restarted with the same log adds to the earlier output instead of
  // overwriting it.
  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (log >= 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::close(log);
  }
  // stdin comes from /dev/null so the child cannot block waiting for terminal input.
  int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) ::dup2(null, 0);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Waits for `pid` up to `ms`; returns its status or -1 when it is still running.
int waitFor(pid_t pid, int ms) {
  // Polls every 20 ms without blocking, so a child that never exits costs at most ms plus one
  // poll.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // A waitpid error, for example for a pid that was already reaped, returns 0, which callers
    // read as a normal exit with status 0.
    if (done < 0) return 0;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool ServerProcess::start(const std::vector<std::string>& argv, const std::string& logPath) {
  // Stopping any earlier child first means each object tracks at most one process.
  stop();
  pid_ = spawn(argv, logPath);
  // Only a failed fork returns false; a failed execv shows up as the child exiting with status
  // 127.
  return pid_ > 0;
}

void ServerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The sequence is SIGTERM, up to 10 s for an orderly exit, then SIGKILL and another wait, so the
  // child is reaped and leaves no zombie.
  if (waitFor(pid_, 10000) == -1) {
    ::kill(pid_, SIGKILL);
    waitFor(pid_, 10000);
  }
  pid_ = -1;
}

bool waitForPort(int port, int ms, const std::string& address) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  // An address that is not dotted IPv4 fails at once, without waiting.
  if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return false;
  while (std::chrono::steady_clock::now() < deadline) {
    // A socket whose connect failed cannot be reused, so each attempt opens a new one; the
    // attempts are 50 ms apart.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string freeLoopbackAddress(int port, bool* denied) {
  *denied = false;
  constexpr int kFirst = 20, kCount = 231;
  const int start = static_cast<int>(std::random_device{}() % kCount);
  for (int i = 0; i < kCount; ++i) {
    const std::string address = "127.0.0." + std::to_string(kFirst + (start + i) % kCount);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    // errno is saved before close, which could overwrite it.
    const int error = errno;
    ::close(fd);
    if (rc == 0) return address;
    // A refusal for lack of rights would repeat on every address, so the scan stops; other errors,
    // such as the address being in use, move on to the next address.
    if (error == EACCES || error == EPERM) {
      *denied = true;
      return {};
    }
  }
  return {};
}

bool makeTestCertificates(const std::string& folder, const std::string& address) {
  // DZ_INTEGRATION_DIR must be defined at compile time as the folder that holds the script.
  return runProgram({"/bin/bash", std::string(DZ_INTEGRATION_DIR) + "/make_test_certs.sh", folder, address}) == 0;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Binding to port 0 lets the kernel pick a port, and getsockname reads it back. The socket is
  // closed afterwards, so another process could take the port before the server binds it.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string makeTempFolder(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR is treated as unset; mkdtemp replaces the XXXXXX in place and creates the
  // folder.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  // Errors are collected and ignored, so removing a tree that is missing or partly removed does
  // not throw.
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::string readFile(const std::string& path) {
  // A missing file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  // Truncates any existing file.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

int runProgram(const std::vector<std::string>& argv) {
  // The program's output is discarded.
  pid_t pid = spawn(argv, "/dev/null");
  if (pid <= 0) return -1;
  // After 30 s the program is killed and -1 is returned; a child ended by a signal also gives -1.
  int status = waitFor(pid, 30000);
  if (status == -1) {
    ::kill(pid, SIGKILL);
    waitFor(pid, 5000);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace dz::integration
