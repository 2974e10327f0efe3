// needs: dz_exchange dz_signin
// Signing the mail account in and out with OAuth 2.0: the browser (authorization code with PKCE,
// redirect to a listener on 127.0.0.1) or the device code flow. The refresh token goes only to the
// desktop keyring; nothing of it is ever printed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "data/paths.h"
#include "exchange/signin_file.h"
#include "signin/sign_in.h"
#include "signin/token_store.h"

// The spawned browser gets this process's environment.
extern char** environ;

namespace dz::cli {
namespace {

// Opens `url` with $BROWSER (the URL as its one argument) or xdg-open, without waiting for it;
// the browser's own output is dropped. Returns the process id, or 0 when it could not start.
pid_t openBrowser(const std::string& url) {
  const char* browser = std::getenv("BROWSER");
  // An empty $BROWSER counts as unset.
  const std::string program = browser != nullptr && *browser != '\0' ? browser : "xdg-open";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 of the child are opened on /dev/null; its standard input is inherited.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp looks the program up in PATH; the file actions are destroyed whether or not the
  // start succeeded.
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed start is only reported and nothing is thrown; returning 0 tells the caller there is
  // no process to reap.
  if (failed != 0) {
    std::fprintf(stderr, "The browser (%s) could not be started; open the address above yourself.\n",
                 program.c_str());
    return 0;
  }
  return pid;
}

// Reads `--user NAME` and, when allowDevice is set, `--device`; any other argument, or `--user` as
// the last argument, gives nullopt, as does leaving out `--user`. A later `--user` replaces an
// earlier one.
std::optional<std::string> userOption(std::span<const std::string> args, bool& device, bool allowDevice) {
  std::optional<std::string> user;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--user" && i + 1 < args.size()) {
      user = args[++i];
    } else if (allowDevice && args[i] == "--device") {
      device = true;
    } else {
      return std::nullopt;
    }
  }
  return user;
}

signin::SigninSettings oauthSettings() {
  // The settings come from the sign-in file in the data directory; a password account throws,
  // which main prints with exit code 1.
  const signin::SigninSettings settings =
      mail::SigninFile::inDataDirectory(data::AppPaths::fromEnvironment().dataDir()).load();
  if (!settings.usesOAuth()) {
    throw std::runtime_error(
        "The mail account signs in with a password; choose an OAuth 2.0 provider first "
        "(account --signin microsoft|google|custom).");
  }
  return settings;
}

int runSignin(std::span<const std::string> args) {
  bool device = false;
  const std::optional<std::string> user = userOption(args, device, true);
  if (!user) {
    std::fprintf(stderr, "usage: direzavuzedidoz-cli signin --user NAME [--device]\n");
    return 2;
  }
  const signin::SigninSettings settings = oauthSettings();
  // Keyring notices go to stderr so that stdout carries only the sign-in lines and the result.
  const auto store = signin::desktopTokenStore(
      [](const std::string& notice) { std::fprintf(stderr, "%s\n", notice.c_str()); });
  pid_t browser = 0;
  signin::SignInIo io;
  io.say = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed at once so each line shows while the flow is still waiting for the user.
    std::fflush(stdout);
  };
  // Keeps the browser's process id so it can be reaped after the flow; a second call overwrites
  // it.
  io.openBrowser = [&browser](const std::string& url) { browser = openBrowser(url); };
  try {
    if (device) {
      signin::signInWithDevice(settings, *user, *store, io);
    } else {
      signin::signInWithBrowser(settings, *user, *store, io);
    }
  } catch (...) {
    // WNOHANG reaps the browser only if it has already exited, so neither path blocks on a browser
    // that is still open; the exception then goes on to main.
    if (browser > 0) ::waitpid(browser, nullptr, WNOHANG);
    throw;
  }
  if (browser > 0) ::waitpid(browser, nullptr, WNOHANG);
  std::printf("signed in: %s\n", user->c_str());
  return 0;
}

int runSignout(std::span<const std::string> args) {
  bool device = false;
  const std::optional<std::string> user = userOption(args, device, false);
  if (!user) {
    std::fprintf(stderr, "usage: direzavuzedidoz-cli signout --user NAME\n");
    return 2;
  }
  const signin::SigninSettings settings = oauthSettings();
  const auto store = signin::desktopTokenStore(
      [](const std::string& notice) { std::fprintf(stderr, "%s\n", notice.c_str()); });
  // Prints the text signOut returns, then the user name.
  std::printf("%s: %s\n", signin::signOut(settings, *user, *store).c_str(), user->c_str());
  return 0;
}

const Registration kSignin{
    {"signin",
     "signin --user NAME [--device]\n"
     "                         sign the mail account in with OAuth 2.0 in the browser (or with a\n"
     "                         device code) and keep the sign-in in the desktop keyring",
     runSignin}};
const Registration kSignout{
    {"signout", "signout --user NAME    forget (and where possible revoke) the sign-in", runSignout}};

}  // namespace
}  // namespace dz::cli
