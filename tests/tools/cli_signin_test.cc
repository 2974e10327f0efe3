// The tool's sign-in commands end to end: "signin" through a browser stand-in, the refresh token
// in a real Secret Service (gnome-keyring under its own session bus), "receive" from Dovecot over
// POP3S with XOAUTH2 and no password, "signout"; no token in any file or output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/dovecot_mailbox.h"
#include "integration/server_process.h"
#include "support/run_shell.h"

namespace dz {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Reads a whole file byte for byte, so a token can be searched for in any file, text or not.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tokens of a JSON list of strings, as the provider's /control/issued gives it.
std::vector<std::string> tokensOf(const std::string& json) {
  std::vector<std::string> tokens;
  // The text between each pair of quotes becomes one token. Setting at to end moves the next
  // search past the closing quote; for example, ["x1","y2"] gives at 1 and end 4, so "x1", then at
  // 6 and end 9, so "y2".
  for (std::size_t at = json.find('"'); at != std::string::npos; at = json.find('"', at + 1)) {
    const std::size_t end = json.find('"', at + 1);
    if (end == std::string::npos) break;
    tokens.push_back(json.substr(at + 1, end - at - 1));
    at = end;
  }
  return tokens;
}

TEST(CliSigninTest, SignsInReceivesWithoutAPasswordAndSignsOut) {
  if (const std::string reason = integration::DovecotMailbox::unavailableReason(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  for (const char* program :
       {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/curl"}) {
    if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
  }
  bool denied = false;
  // POP3S uses port 995, so the test needs a loopback address on which that port is free; without
  // one it is skipped.
  const std::string address = integration::freeLoopbackAddress(995, &denied);
  if (address.empty()) GTEST_SKIP() << "no loopback address with port 995 free";
  const std::string folder = integration::makeTempFolder("dz-cli-signin-");
  // The CA file made here is later given to the tool through SSL_CERT_FILE, so it accepts the test
  // server's certificate.
  ASSERT_TRUE(integration::makeTestCertificates(folder, address));
  const int idpPort = integration::freePort();
  const std::string idp = "http://" + address + ":" + std::to_string(idpPort);
  integration::ServerProcess provider;
  ASSERT_TRUE(provider.start({kPython, std::string(DZ_INTEGRATION_DIR) + "/identity_provider.py", address,
                              std::to_string(idpPort), "120"},
                             folder + "/idp.log"));
  ASSERT_TRUE(integration::waitForPort(idpPort, 15000, address));
  integration::DovecotMailbox mailbox;
  // Dovecot checks each XOAUTH2 access token by calling the provider's tokeninfo URL.
  mailbox.useOAuth(address, idp + "/tokeninfo?access_token=", folder);
  // The one message delivered here is why both successful receives must report exactly "messages
  // fetched: 1".
  mailbox.deliver("Subject: Re: your offer\n\nDear Sir\n");
  std::string error;
  ASSERT_TRUE(mailbox.start(&error)) << error;

  // Everything the tool and the keyring can write goes under this desk directory: HOME, TMPDIR,
  // the tool's base directory and the runtime directory. That is what the token search at the end
  // walks.
  const std::string t = folder + "/desk";
  for (const char* sub : {"/home", "/tmp", "/dz"}) std::filesystem::create_directories(t + sub);
  // The runtime directory must be private to its owner (mode 0700) before XDG_RUNTIME_DIR is
  // pointed at it.
  std::filesystem::create_directories(t + "/run");
  ::chmod((t + "/run").c_str(), 0700);
  integration::writeFile(t + "/browser.sh", "#!/bin/sh\nexec /usr/bin/curl -s -L -o /dev/null \"$1\"\n");
  ::chmod((t + "/browser.sh").c_str(), 0755);
  const std::string cli = std::string("'") + DZ_CLI_PATH + "'";
  // The steps run in this fixed order in one shell, so they all share one keyring: configure the
  // account, sign in, show the account, receive, sign out, receive again (which must fail), sign
  // in through the device flow, and receive once more. With the password variable unset, receive
  // can only succeed through the token.
  const std::string script =
      "export XDG_RUNTIME_DIR=" + t + "/run HOME=" + t + "/home TMPDIR=" + t +
      "/tmp DIREZAVUZEDIDOZ_HOME=" + t + "/dz SSL_CERT_FILE=" + folder +
      "/ca.pem\n"
      "unset DIREZAVUZEDIDOZ_PASSWORD\n"
      "echo -n x | gnome-keyring-daemon --unlock --components=secrets >/dev/null\n" +
      cli + " account --pop3 " + address +
      " --pop3-port 995 --signin custom --client-id test-client --authorize-url " + idp +
      "/authorize --token-url " + idp + "/token --device-url " + idp + "/devicecode --revoke-url " + idp +
      "/revoke --scope mail >/dev/null\n"
      "echo '== signin'; BROWSER=" +
      t + "/browser.sh " + cli +
      " signin --user cand@example.com; echo rc=$?\n"
      "echo '== account'; " +
      cli +
      " account\n"
      "echo '== receive'; " +
      cli +
      " receive --user cand@example.com </dev/null; echo rc=$?\n"
      "echo '== signout'; " +
      cli +
      " signout --user cand@example.com; echo rc=$?\n"
      "echo '== again'; " +
      cli + " receive --user cand@example.com </dev/null; echo rc=$?\n" + "echo '== device'; " + cli +
      " signin --user cand@example.com --device; echo rc=$?\n" + cli +
      " receive --user cand@example.com </dev/null; echo rc=$?\n";
  integration::writeFile(t + "/run.sh", script);
  // dbus-run-session gives the script a session bus of its own, so the keyring daemon started
  // inside it is private to this run.
  const testing::CliRun run = testing::runShell("/usr/bin/dbus-run-session -- /bin/sh " + t + "/run.sh");
  const std::string& out = run.output;
  // Setting DZ_SHOW_OUTPUT dumps the full script output to stderr for debugging.
  if (std::getenv("DZ_SHOW_OUTPUT")) std::fprintf(stderr, "%s", out.c_str());

  EXPECT_NE(out.find("== signin\n"), std::string::npos) << out;
  EXPECT_NE(out.find("/authorize?response_type=code&client_id=test-client"), std::string::npos)
      << "the authorization URL is printed: " << out;
  EXPECT_NE(out.find("signed in: cand@example.com\nrc=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("signin     OAuth 2.0 (custom provider)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("signed in  cand@example.com\n"), std::string::npos) << out;
  EXPECT_NE(out.find("messages fetched: 1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("keyring cannot be used"), std::string::npos)
      << "the Secret Service held the token: " << out;
  EXPECT_NE(out.find("signed out; the sign-in was revoked at the provider: cand@example.com\nrc=0\n"),
            std::string::npos)
      << out;
  // The searches after this point start at the "== again" marker, so they can only match the
  // output of the receive that follows the sign-out.
  const std::size_t again = out.find("== again\n");
  ASSERT_NE(again, std::string::npos) << out;
  EXPECT_NE(out.find("sign in first", again), std::string::npos) << out;
  EXPECT_NE(out.find("rc=1\n", again), std::string::npos) << out;
  const std::size_t device = out.find("== device\n");
  ASSERT_NE(device, std::string::npos) << out;
  // The device-flow code is the one the test provider hands out.
  EXPECT_NE(out.find("enter the code ABCD-EFGH", device), std::string::npos)
      << "the provider's code: " << out;
  EXPECT_NE(out.find("signed in: cand@example.com\nrc=0\n", device), std::string::npos) << out;
  EXPECT_NE(out.find("messages fetched: 1\n", device), std::string::npos) << out;

  const testing::CliRun issued = testing::runShell("/usr/bin/curl -s " + idp + "/control/issued");
  const std::vector<std::string> tokens = tokensOf(issued.output);
  // Each of the two sign-ins gives at least one access token and one refresh token, so fewer than
  // four means a flow did not reach the provider.
  ASSERT_GE(tokens.size(), 4u) << "a sign-in and a refresh: " << issued.output;
  for (const std::string& token : tokens) {
    EXPECT_EQ(out.find(token), std::string::npos) << "a token in the output";
    // The whole desk tree is searched, the keyring's own files included, for the exact text of
    // each token.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(t)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(fileText(entry.path()).find(token), std::string::npos) << "a token in " << entry.path();
    }
  }
  provider.stop();
  integration::removeTree(folder);
}

}  // namespace
}  // namespace dz
