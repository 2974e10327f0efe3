// needs: dz_exchange dz_signin
// The mail exchange without a window: the account settings file, receiving applications and
// sending the pending letters. The password comes from $DIREZAVUZEDIDOZ_PASSWORD or from one line
// of standard input, never from the command line; an account that signs in with OAuth 2.0 reads
// none and takes its access token from the sign-in held in the desktop keyring.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_text.h"
#include "command.h"
#include "data/codepage.h"
#include "data/dialogs.h"
#include "data/paths.h"
#include "data/workspace.h"
#include "exchange/account_file.h"
#include "exchange/errors.h"
#include "mail/net/net_errors.h"
#include "mail/net/reply.h"
#include "mail/net/security.h"
#include "exchange/receive_run.h"
#include "exchange/send_run.h"
#include "exchange/signin_file.h"
#include "signin/sign_in.h"
#include "signin/token_store.h"

namespace dz::cli {
namespace {

// Text of the core (system code page) as the terminal shows it (UTF-8).
std::string shown(std::string_view text) { return shownText(text); }

// A command-line argument (UTF-8) as a text of the core.
std::string typed(std::string_view text) { return data::fromUtf8Lossy(text, data::systemCodePage()); }

// Every line the tool prints to standard output passes through here, converted from the system
// code page to UTF-8.
void printLine(std::string_view text) { std::printf("%s\n", shown(text).c_str()); }

// Runs a receive or send run; a network failure names the server it concerns (the port as the
// account file has it).
void onServer(const char* protocol, const std::string& host, const std::string& port,
              const std::function<void()>& run) {
  // IntegerConversionError is caught first, so it is rethrown unchanged instead of being wrapped
  // with the server's name.
  try {
    run();
  } catch (const mail::IntegerConversionError&) {
    throw;  // the port's text itself is the fault
  } catch (const mail::NetError& error) {
    // The rethrow is a plain NetError whose message names the protocol, host and port; host and
    // port are shown as UTF-8 from the account file's text.
    throw mail::NetError(mail::withServer(error.what(), protocol, shown(host), shown(port)));
  }
}

// The tool answers the internet question with yes and prints what a window would show.
class ToolDialogs : public data::Dialogs {
 public:
  // Every warning and confirmation is answered yes, so a receive run never waits for input.
  bool confirmWarning(std::string_view) override { return true; }
  bool confirm(std::string_view) override { return true; }
  void showMessage(std::string_view text) override { printLine(text); }
  // Errors go to standard error, messages to standard output.
  void showError(std::string_view text) override { std::fprintf(stderr, "%s\n", shown(text).c_str()); }
};

class ToolView : public mail::RunView {
 public:
  // Progress and notes of a run are printed as plain lines, one per call.
  void setProgressText(std::string_view text) override { printLine(text); }
  void note(std::string_view line) override { printLine(line); }
};

struct Credentials {
  std::string user;
  std::string password;
};

// Reads "--user NAME" from `args` and, unless the account signs in with OAuth 2.0 (`withPassword`
// false), the password; nullopt (after a usage line) when malformed.
std::optional<Credentials> credentials(std::span<const std::string> args, const char* command, bool withPassword) {
  // Exactly "--user NAME" and nothing else; an extra or missing word gives the usage line and
  // nullopt.
  if (args.size() != 2 || args[0] != "--user") {
    std::fprintf(stderr, "usage: direzavuzedidoz-cli %s --user NAME  (password from DIREZAVUZEDIDOZ_PASSWORD or stdin)\n",
                 command);
    return std::nullopt;
  }
  Credentials result{typed(args[1]), {}};
  // With OAuth no password is read, so standard input is left untouched.
  if (!withPassword) return result;
  // The environment variable wins; standard input is read only when it is unset.
  if (const char* password = std::getenv("DIREZAVUZEDIDOZ_PASSWORD")) {
    result.password = password;
  } else {
    std::getline(std::cin, result.password);
    // A line ended by CRLF, e.g. "secret\r\n", gives "secret" rather than a password ending in a
    // carriage return.
    if (!result.password.empty() && result.password.back() == '\r') result.password.pop_back();
  }
  // Both sources are taken as UTF-8 and converted to the system code page, the same way as the
  // user name.
  result.password = typed(result.password);
  return result;
}

std::unique_ptr<data::Workspace> openWorkspace() {
  auto workspace = std::make_unique<data::Workspace>(data::AppPaths::fromEnvironment());
  // The base directory is created before the tables are opened.
  workspace->paths.createOnFirstStart();
  workspace->openTables();
  return workspace;
}

// What a connection to the port typed as `port` gives, e.g. " (SSL/TLS)"; nothing for a port
// that is not a number.
std::string security(const std::string& port, mail::Security (*byPort)(int)) {
  // A port that is not a number, e.g. "abc" or an empty field, gives an empty string, so the
  // printed line just ends after the port.
  const auto number = mail::parseInteger(port);
  if (!number) return {};
  return " (" + std::string(mail::securityText(byPort(*number))) + ")";
}

signin::SigninSettings loadSignin(const data::AppPaths& paths) {
  // The sign-in settings are read from the file in the data directory.
  return mail::SigninFile::inDataDirectory(paths.dataDir()).load();
}

// The keyring, told once on standard error when it cannot be used.
std::unique_ptr<signin::KeyringOrMemoryStore> tokenStore() {
  // The notice callback prints to standard error when the keyring cannot be used.
  return signin::desktopTokenStore([](const std::string& notice) { std::fprintf(stderr, "%s\n", notice.c_str()); });
}

mail::AccountSettings loadSettings(const data::AppPaths& paths) {
  mail::AccountSettings settings;
  mail::AccountFile::inDataDirectory(paths.dataDir()).load(settings);
  return settings;
}

int runAccount(std::span<const std::string> args) {
  // Both files are loaded first, so options change only what they name, and the rest keeps the
  // saved values.
  const data::AppPaths paths = data::AppPaths::fromEnvironment();
  paths.createOnFirstStart();
  const mail::AccountFile file = mail::AccountFile::inDataDirectory(paths.dataDir());
  mail::AccountSettings settings = loadSettings(paths);
  const mail::SigninFile signinFile = mail::SigninFile::inDataDirectory(paths.dataDir());
  signin::SigninSettings signin = signinFile.load();
  bool changed = false;
  bool signinChanged = false;
  // A typed port that is no port number refuses the whole command; the file stays as it is.
  bool refused = false;
  // An invalid port prints its error and sets `refused`; the loop then returns 2 right after that
  // option, before any file is saved.
  const auto port = [&](const char* protocol, const std::string& typedPort) {
    try {
      mail::checkPort(protocol, typedPort);
      return true;
    } catch (const mail::InvalidPort& e) {
      std::fprintf(stderr, "direzavuzedidoz-cli account: %s\n", e.what());
      refused = true;
      return false;
    }
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Takes the next argument as the option's value and converts it to the core's code page. It
    // returns false when the option is the last argument.
    const auto value = [&](std::string& target) {
      if (i + 1 >= args.size()) return false;
      target = typed(args[++i]);
      // The assignment's value is true, so a consumed value both marks the account changed and
      // reports success.
      return changed = true;
    };
    bool ok = true;
    // value() sets `changed` for sign-in options too, so this snapshot is restored after them.
    // That way "--signin google" alone leaves mailaccount.txt unwritten.
    const bool accountChanged = changed;  // the sign-in options leave mailaccount.txt alone
    // The port check runs only when a value was present, thanks to && short-circuiting; a missing
    // value falls to the usage line.
    if (option == "--pop3") ok = value(settings.pop3Host);
    else if (option == "--smtp") ok = value(settings.smtpHost);
    else if (option == "--pop3-port") ok = value(settings.pop3Port) && port("POP3", settings.pop3Port);
    else if (option == "--smtp-port") ok = value(settings.smtpPort) && port("SMTP", settings.smtpPort);
    else if (option == "--delete") settings.deleteAfterReception = changed = true;
    else if (option == "--keep") changed = true, settings.deleteAfterReception = false;
    else if (option == "--signin") {
      std::string word;
      ok = value(word);
      const auto method = signin::parseMethod(word);
      // An unknown method word exits with 2 at once; a missing word falls through to the general
      // usage line.
      if (ok && !method) {
        std::fprintf(stderr, "direzavuzedidoz-cli account: '%s' is no sign-in method: use password, microsoft, google "
                             "or custom.\n", shown(word).c_str());
        return 2;
      }
      if (ok) signin.method = *method, signinChanged = true;
      changed = accountChanged;
    } else {
      std::string* target = nullptr;
      if (option == "--client-id") target = &signin.clientId;
      else if (option == "--client-secret") target = &signin.clientSecret;
      else if (option == "--tenant") target = &signin.tenant;
      else if (option == "--authorize-url") target = &signin.authorizeUrl;
      else if (option == "--token-url") target = &signin.tokenUrl;
      else if (option == "--device-url") target = &signin.deviceUrl;
      else if (option == "--revoke-url") target = &signin.revokeUrl;
      else if (option == "--scope") target = &signin.scope;
      // Any option not matched above leaves `target` null, so an unknown option also ends in the
      // usage line.
      ok = target != nullptr && value(*target);
      signinChanged = signinChanged || ok;
      changed = accountChanged;
    }
    if (refused) return 2;
    if (!ok) {
      std::fprintf(stderr,
                   "usage: direzavuzedidoz-cli account [--pop3 HOST] [--smtp HOST] [--pop3-port N] [--smtp-port N] "
                   "[--delete|--keep] [--signin password|microsoft|google|custom] [--client-id ID] "
                   "[--client-secret S] [--tenant T] [--authorize-url URL] [--token-url URL] [--device-url URL] "
                   "[--revoke-url URL] [--scope \"S ...\"]\n");
      return 2;
    }
  }
  // Each file is written only if one of its options was given, so "account" alone only prints the
  // settings.
  if (changed) file.save(settings);
  if (signinChanged) signinFile.save(signin);
  std::printf("pop3       %s\n", shown(settings.pop3Host).c_str());
  // The port is followed by the security its number gives, looked up per protocol.
  std::printf("pop3-port  %s%s\n", shown(settings.pop3Port).c_str(), security(settings.pop3Port, mail::pop3Security).c_str());
  std::printf("smtp       %s\n", shown(settings.smtpHost).c_str());
  std::printf("smtp-port  %s%s\n", shown(settings.smtpPort).c_str(), security(settings.smtpPort, mail::smtpSecurity).c_str());
  std::printf("delete     %s\n", settings.deleteAfterReception ? "yes" : "no");
  std::printf("file       %s\n", file.path().c_str());
  std::printf("signin     %s\n", std::string(signin::methodText(signin.method)).c_str());
  // OAuth details and signed-in users are printed only for a method other than password.
  if (signin.usesOAuth()) {
    const signin::Endpoints where = signin::endpoints(signin);
    std::printf("client-id  %s\n", signin.clientId.c_str());
    if (!signin.clientSecret.empty()) std::printf("client-secret  (set)\n");
    if (signin.method == signin::Method::Microsoft) {
      // An empty tenant is printed as "organizations".
      std::printf("tenant     %s\n", signin.tenant.empty() ? "organizations" : signin.tenant.c_str());
    }
    std::printf("authorize  %s\n", where.authorizeUrl.c_str());
    std::printf("token      %s\n", where.tokenUrl.c_str());
    if (!where.deviceUrl.empty()) std::printf("device     %s\n", where.deviceUrl.c_str());
    if (!where.revokeUrl.empty()) std::printf("revoke     %s\n", where.revokeUrl.c_str());
    std::printf("scope      %s\n", where.scope.c_str());
    // Sorted so that the "signed in" lines come out in a stable order.
    std::vector<std::string> users = tokenStore()->users(signin::providerKey(signin));
    std::sort(users.begin(), users.end());
    if (users.empty()) std::printf("signed in  no\n");
    for (const std::string& user : users) std::printf("signed in  %s\n", shown(user).c_str());
  }
  std::printf("sign-in file  %s\n", signinFile.path().c_str());
  return 0;
}

int runReceive(std::span<const std::string> args) {
  // The sign-in settings are loaded before credentials are parsed, because they decide whether a
  // password is read at all.
  const signin::SigninSettings signin = loadSignin(data::AppPaths::fromEnvironment());
  const auto login = credentials(args, "receive", !signin.usesOAuth());
  if (!login) return 2;
  const std::unique_ptr<data::Workspace> workspace = openWorkspace();
  const mail::AccountSettings account = loadSettings(workspace->paths);
  mail::ReceiveSettings settings{account.pop3Host, account.pop3Port, login->user, login->password,
                                 account.deleteAfterReception};
  const auto store = tokenStore();
  // The token store is keyed by the user name converted back to UTF-8, as it was typed, rather
  // than the code-page text the server gets.
  signin::AccessTokens tokens(signin, shown(login->user), *store);  // keyed by the name as typed (UTF-8)
  // The lambda captures `tokens` by reference, and `tokens` lives until this function returns,
  // after the run.
  if (signin.usesOAuth()) settings.accessToken = [&tokens] { return tokens.current(); };
  ToolDialogs dialogs;
  ToolView view;
  mail::ReceiveOutcome outcome;
  // Network errors leave through onServer with the POP3 server named, and the output below is
  // skipped.
  onServer("POP3", account.pop3Host, account.pop3Port,
           [&] { outcome = mail::receiveApplications(*workspace, dialogs, view, settings); });

  std::printf("messages fetched: %d\n", outcome.messageCount);
  std::printf("applications: %d\n", outcome.applications);
  for (const auto& attachment : outcome.attachments) {
    // An attachment with a stored name was saved to the data directory; any other is reported as
    // skipped with its reason.
    if (!attachment.storedAs.empty()) {
      std::printf("stored   %s (message %d)\n", shown(attachment.storedAs).c_str(), attachment.message);
    } else {
      std::printf("skipped  %s (message %d): %s\n", shown(attachment.presented).c_str(), attachment.message,
                  shown(attachment.reason).c_str());
    }
  }
  std::printf("deleted on the server: %zu\n", outcome.deletedOnServer.size());
  for (const auto& file : outcome.import.files) {
    // Names are escaped first, so a control character in a file name cannot start a forged line,
    // then converted for the terminal.
    const std::string name = shown(import::escapeControlCharacters(file.file));
    if (file.imported) std::printf("imported %s\n", name.c_str());
    if (file.alreadyImported) std::printf("already imported: %s\n", name.c_str());
    if (!file.duplicateNote.empty())
      std::printf("%s: %s\n", name.c_str(), shown(import::escapeControlCharacters(file.duplicateNote)).c_str());
  }
  const int failed = outcome.import.failedCount();
  std::printf("import: %d CV table(s) imported, %d failed\n", outcome.import.importedCount(), failed);
  const std::string problems = outcome.problemReport();
  // The exit status is 1 when the outcome reports problems, which are printed to standard error;
  // otherwise 0.
  if (problems.empty()) return 0;
  std::fprintf(stderr, "%s\n", problems.c_str());
  return 1;
}

// The send run's questions: yes to the internet question; whether to send a letter again that
// was in flight when an earlier run stopped, as --resend-interrupted says.
class SendDialogs : public ToolDialogs {
 public:
  explicit SendDialogs(bool resendInterrupted) : resendInterrupted_(resendInterrupted) {}
  // The internet question is always answered yes; any other question, such as resending an
  // interrupted letter, gets the flag's value.
  bool confirm(std::string_view text) override { return text == mail::kInternetQuestion || resendInterrupted_; }

 private:
  bool resendInterrupted_;
};

int runSend(std::span<const std::string> args) {
  std::vector<std::string> rest(args.begin(), args.end());
  // Only the first "--resend-interrupted" is removed, wherever it stands, so "--user NAME" may
  // come before or after it; a second copy leaves three words and gives the usage line.
  const auto option = std::find(rest.begin(), rest.end(), "--resend-interrupted");
  const bool resendInterrupted = option != rest.end();
  if (resendInterrupted) rest.erase(option);
  const signin::SigninSettings signin = loadSignin(data::AppPaths::fromEnvironment());
  const auto login = credentials(rest, "send [--resend-interrupted]", !signin.usesOAuth());
  if (!login) return 2;
  const std::unique_ptr<data::Workspace> workspace = openWorkspace();
  const mail::AccountSettings account = loadSettings(workspace->paths);
  mail::SendSettings settings{account.smtpHost, account.smtpPort, login->user, login->password};
  // The token handling is the same as in runReceive, with the SMTP settings in place of POP3.
  const auto store = tokenStore();
  signin::AccessTokens tokens(signin, shown(login->user), *store);  // keyed by the name as typed (UTF-8)
  if (signin.usesOAuth()) settings.accessToken = [&tokens] { return tokens.current(); };
  SendDialogs dialogs(resendInterrupted);
  ToolView view;
  mail::SendOutcome outcome;
  onServer("SMTP", account.smtpHost, account.smtpPort,
           [&] { outcome = mail::sendLetters(*workspace, dialogs, view, settings); });
  std::printf("letters sent: %zu\n", outcome.sent.size());
  int status = 0;
  // A letter that was being sent when an earlier run stopped and is not resent makes the exit
  // status 1. It stays pending.
  for (const auto& letter : outcome.interrupted) {
    if (letter.resent) {
      std::printf("sent again: the letter to %s (row %d), which was being sent when the program stopped last time\n",
                  shown(letter.lastname).c_str(), letter.row);
      continue;
    }
    std::fprintf(stderr,
                 "not sent: the letter to %s (row %d) was being sent when the program stopped last time; the server "
                 "may have received it. It stays pending; send --resend-interrupted sends it again.\n",
                 shown(letter.lastname).c_str(), letter.row);
    status = 1;
  }
  // Problems reported by the run also give status 1, in addition to any interrupted letter left
  // unsent.
  const std::string problems = outcome.problemReport();
  if (!problems.empty()) {
    std::fprintf(stderr, "%s\n", problems.c_str());
    status = 1;
  }
  return status;
}

// The multi-line help is indented so that its description lines up with the single-line commands'
// descriptions.
const Registration kAccount{{"account",
                             "account [--pop3 HOST] [--smtp HOST] [--pop3-port N] [--smtp-port N] [--delete|--keep]\n"
                             "          [--signin password|microsoft|google|custom] [--client-id ID] [--client-secret S]\n"
                             "          [--tenant T] [--authorize-url URL] [--token-url URL] [--device-url URL]\n"
                             "          [--revoke-url URL] [--scope \"S ...\"]\n"
                             "                         show the mail account settings; with options, save them",
                             runAccount}};
// Registers "receive", which fetches mail and imports in one run.
const Registration kReceive{{"receive", "receive --user NAME    fetch the applications and import their CVs", runReceive}};
// Registers "send"; its help states that interrupted letters are skipped unless the flag is given.
const Registration kSend{{"send",
                          "send --user NAME [--resend-interrupted]\n"
                          "                         mail every pending letter; a letter that was being sent when an\n"
                          "                         earlier run stopped (the server may have it) is skipped unless\n"
                          "                         --resend-interrupted is given",
                          runSend}};

}  // namespace
}  // namespace dz::cli
