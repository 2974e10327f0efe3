// Signing in with OAuth 2.0 and receiving and sending with XOAUTH2 end to end: a test identity
// provider, Dovecot with an oauth2 password database on POP3S, and aiosmtpd taking XOAUTH2 after
// STARTTLS, all on a loopback address of their own, started by the tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "exchange/receive_run.h"
#include "exchange/send_run.h"
#include "exchange_test_support.h"
#include "integration/dovecot_mailbox.h"
#include "integration/server_process.h"
#include "mail/net/xoauth2.h"
#include "signin/loopback_listener.h"
#include "signin/pkce.h"
#include "signin/sign_in.h"
#include "signin/signin_errors.h"
#include "signin/token_requests.h"

namespace dz::mail {
namespace {

using testing::AnsweringDialogs;
using testing::mailText;
using testing::RecordingView;

// Both the skip checks and every server start use this interpreter.
constexpr const char* kPython = "/usr/bin/python3";
// The mailbox user is also the account name for sign-in and token storage, and the SMTP envelope
// sender.
constexpr const char* kUser = "cand@example.com";

// Removes every CR, turning the CR LF text from mailText into the LF form Dovecot stores.
std::string storedForm(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// The SetUp order matters. The certificates need the loopback address. SSL_CERT_FILE must point at
// their CA before any TLS connection. Both servers check tokens against the identity provider, so
// it starts first.
class OAuthServersTest : public dz::testing::WorkspaceTest {
 protected:
  void SetUp() override {
    if (const std::string reason = integration::DovecotMailbox::unavailableReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    if (integration::runProgram({kPython, "-c", "import aiosmtpd"}) != 0 ||
        ::access("/usr/bin/curl", X_OK) != 0) {
      GTEST_SKIP() << "aiosmtpd for " << kPython << " or curl is not installed";
    }
    bool denied = false;
    // This looks for a loopback address where port 995 is free, because the receive settings
    // connect to port 995. An empty result means none was found, and the test is skipped.
    address_ = integration::freeLoopbackAddress(995, &denied);
    if (address_.empty()) GTEST_SKIP() << "no loopback address with port 995 free";
    folder_ = integration::makeTempFolder("dz-oauth-");
    // The certificates are made for address_; good.pem and server.key are later given to the SMTP
    // sink.
    ASSERT_TRUE(integration::makeTestCertificates(folder_, address_));
    ::setenv("SSL_CERT_FILE", (folder_ + "/ca.pem").c_str(), 1);
    // The identity provider is reached over plain HTTP on the same loopback address.
    const int idpPort = integration::freePort();
    idp_ = "http://" + address_ + ":" + std::to_string(idpPort);
    ASSERT_TRUE(idpProcess_.start({kPython, std::string(DZ_INTEGRATION_DIR) + "/identity_provider.py",
                                   address_, std::to_string(idpPort), "120"},
                                  folder_ + "/idp.log"));
    ASSERT_TRUE(integration::waitForPort(idpPort, 15000, address_))
        << integration::readFile(folder_ + "/idp.log");
    smtpPort_ = integration::freePort();
    std::filesystem::create_directories(folder_ + "/sent");
    // The SMTP sink takes XOAUTH2 only after STARTTLS. It asks the provider's tokeninfo URL, with
    // the token appended, whether an access token is valid.
    ASSERT_TRUE(smtpProcess_.start({kPython, std::string(DZ_INTEGRATION_DIR) + "/smtp_sink.py",
                                    std::to_string(smtpPort_), folder_ + "/sent", "120", "--address",
                                    address_, "--tls", "starttls", "--cert", folder_ + "/good.pem", "--key",
                                    folder_ + "/server.key", "--xoauth2", idp_ + "/tokeninfo?access_token="},
                                   folder_ + "/smtp.log"));
    ASSERT_TRUE(integration::waitForPort(smtpPort_, 15000, address_))
        << integration::readFile(folder_ + "/smtp.log");
    // Dovecot checks tokens against the same tokeninfo URL, so expiring or revoking a token at the
    // provider affects POP3 and SMTP alike.
    mailbox_.useOAuth(address_, idp_ + "/tokeninfo?access_token=", folder_);
    // One mail that is not an application: a successful receive run reports messageCount 1 and has
    // nothing to delete.
    mailbox_.deliver(storedForm(mailText("Re: your offer", {{"letter.txt", "Dear Sir"}})));
    std::string error;
    ASSERT_TRUE(mailbox_.start(&error)) << error;

    // Every sign-in endpoint points at the test provider. The device URL serves the device flow
    // and the revoke URL serves signOut.
    settings_.method = signin::Method::Custom;
    settings_.clientId = "test-client";
    settings_.authorizeUrl = idp_ + "/authorize";
    settings_.tokenUrl = idp_ + "/token";
    settings_.deviceUrl = idp_ + "/devicecode";
    settings_.revokeUrl = idp_ + "/revoke";
    settings_.scope = "mail";
  }

  // folder_ stays empty when SetUp skipped before creating it, so the removal is guarded.
  void TearDown() override {
    smtpProcess_.stop();
    idpProcess_.stop();
    ::unsetenv("SSL_CERT_FILE");
    if (!folder_.empty()) integration::removeTree(folder_);
  }

  // What the identity provider's control URL `path` answers (curl's output).
  void control(const std::string& path) {
    // curl's output is thrown away; only its exit status is checked, and it must be 0 for the
    // control call to count.
    ASSERT_EQ(integration::runProgram({"/usr/bin/curl", "-s", "-o", "/dev/null", idp_ + path}), 0);
  }

  // The browser stand-in: follows the authorization URL's redirect to the program's listener.
  signin::SignInIo browserIo() {
    // curl follows the redirects in its own thread, so the caller's loopback listener can take the
    // code at the same time. browser_ must be joined before openBrowser is called again, because
    // assigning to a joinable std::thread calls std::terminate.
    signin::SignInIo io;
    io.openBrowser = [this](const std::string& url) {
      browser_ = std::thread([url] {
        integration::runProgram({"/usr/bin/curl", "-s", "-L", "-o", "/dev/null", url});
      });
    };
    return io;
  }

  void signIn() {
    // This waits up to 30 seconds for the redirect and keeps the refresh token in store_.
    // joinBrowser then waits for curl to finish.
    signin::signInWithBrowser(settings_, kUser, store_, browserIo(), std::chrono::seconds(30));
    joinBrowser();
  }

  void joinBrowser() {
    // The joinable check makes this harmless when no browser was opened or it was already joined.
    if (browser_.joinable()) browser_.join();
  }

  ReceiveSettings receiveSettings(signin::AccessTokens& tokens) {
    // The password is empty, so the login has to use the access token. The callback holds tokens
    // by reference, so tokens must outlive every run that uses these settings.
    ReceiveSettings settings{address_, "995", kUser, "", true};
    settings.accessToken = [&tokens] { return tokens.current(); };
    return settings;
  }

  SendSettings sendSettings(signin::AccessTokens& tokens) {
    SendSettings settings{address_, std::to_string(smtpPort_), kUser, ""};
    // Like the receive settings: an empty password and the token callback, with the same lifetime
    // rule for tokens.
    settings.accessToken = [&tokens] { return tokens.current(); };
    return settings;
  }

  // A non-empty status with an address and a correspondence text makes this row one letter for the
  // next send run.
  void addPendingLetter() {
    addRow(workspace_.candidates, {{"Lastname", "Meier"},
                                   {"Status", "Refusal"},
                                   {"Email", "meier@example.org"},
                                   {"Correspondence", "Dear Mr. Meier,\r\nno.\r\n"}});
  }

  std::string address_;
  std::string folder_;
  std::string idp_;
  int smtpPort_ = 0;
  integration::ServerProcess idpProcess_;
  integration::ServerProcess smtpProcess_;
  integration::DovecotMailbox mailbox_;
  signin::SigninSettings settings_;
  signin::MemoryTokenStore store_;
  std::thread browser_;
  AnsweringDialogs answers_;
  RecordingView view_;
};

TEST_F(OAuthServersTest, SignsInThenReceivesAndSendsWithoutAPassword) {
  signIn();
  // The store's entry key comes from the sign-in settings, so the same settings are needed to find
  // the refresh token again.
  const std::string key = signin::providerKey(settings_);
  const std::optional<std::string> first = store_.load(key, kUser);
  ASSERT_TRUE(first.has_value());

  signin::AccessTokens tokens(settings_, kUser, store_);
  const ReceiveOutcome received = receiveApplications(workspace_, answers_, view_, receiveSettings(tokens));
  EXPECT_EQ(received.problemReport(), "");
  EXPECT_EQ(received.messageCount, 1);
  const std::optional<std::string> rotated = store_.load(key, kUser);
  ASSERT_TRUE(rotated.has_value());
  // The receive run had to fetch an access token with the refresh token, and the provider replaced
  // the refresh token. A different stored value shows the new one was saved.
  EXPECT_NE(*rotated, *first) << "the refresh token the provider rotated replaces the old one";

  addPendingLetter();
  const SendOutcome sent = sendLetters(workspace_, answers_, view_, sendSettings(tokens));
  ASSERT_EQ(sent.sent.size(), 1u) << sent.problemReport();
  EXPECT_EQ(storedCandidates("Status"), std::vector<std::string>{"Refusal was sent"});
  EXPECT_EQ(integration::readFile(folder_ + "/sent/000001.env"),
            std::string(kUser) + "\nmeier@example.org\n");
  // The send run found the access token from the receive run still valid, so it made no refresh
  // request and the stored refresh token is unchanged.
  EXPECT_EQ(*store_.load(key, kUser), *rotated)
      << "a live access token is used again, not refreshed per session";
}

TEST_F(OAuthServersTest, AnExpiredAccessTokenIsRefreshedBeforeTheSession) {
  signIn();
  auto now = std::chrono::steady_clock::now();
  // AccessTokens reads the time from this callback, so moving now forward makes the cached access
  // token look expired without waiting.
  signin::AccessTokens tokens(settings_, kUser, store_, [&now] { return now; });
  EXPECT_EQ(receiveApplications(workspace_, answers_, view_, receiveSettings(tokens)).messageCount, 1);
  // The provider now rejects the old access token, and the clock jump makes the program see it as
  // expired too. Only a refresh before the session can let the send succeed.
  control("/control/expire-access");  // the provider forgets the token after its lifetime...
  now += std::chrono::hours(2);       // ...which has passed here too
  addPendingLetter();
  const SendOutcome sent = sendLetters(workspace_, answers_, view_, sendSettings(tokens));
  EXPECT_EQ(sent.sent.size(), 1u) << sent.problemReport();
}

TEST_F(OAuthServersTest, ARevokedSignInAsksToSignInAgainAndChangesNothing) {
  signIn();
  // Every token the provider issued becomes invalid, so no new access token can be fetched and the
  // user must sign in again.
  control("/control/revoke-all");
  signin::AccessTokens tokens(settings_, kUser, store_);
  try {
    receiveApplications(workspace_, answers_, view_, receiveSettings(tokens));
    FAIL() << "the receive run went on without a sign-in";
  } catch (const signin::SignInAgainError& error) {
    EXPECT_NE(std::string(error.what()).find("sign in again"), std::string::npos) << error.what();
  }
  // The failure comes before any deletion, so the single mail is still on the server.
  EXPECT_EQ(mailbox_.messageCount(), 1) << "nothing was deleted on the server";
  addPendingLetter();
  // Sending fails the same way, before any letter status changes.
  EXPECT_THROW(sendLetters(workspace_, answers_, view_, sendSettings(tokens)), signin::SignInAgainError);
  EXPECT_EQ(storedCandidates("Status"), std::vector<std::string>{"Refusal"}) << "no letter status changed";
}

// A server that refuses a token the provider has just issued answers with an error continuation
// (POP3 "+ <base64 JSON>", SMTP "334 <base64 JSON>"); the error tells to ask the administrator.
TEST_F(OAuthServersTest, AServerRefusingAFreshTokenPointsToTheAdministrator) {
  signIn();
  signin::AccessTokens tokens(settings_, kUser, store_);
  // This hands out a token the client believes is fresh, and expires it at the provider right
  // away. The server then refuses a token it was just issued, which is the case that points to the
  // administrator rather than to a new sign-in.
  const auto refusedToken = [&] {
    const std::string token = tokens.current();
    control("/control/expire-access");
    return token;
  };
  ReceiveSettings receive = receiveSettings(tokens);
  receive.accessToken = refusedToken;
  try {
    receiveApplications(workspace_, answers_, view_, receive);
    FAIL() << "the POP3 login was taken";
  } catch (const OAuthLoginRefusedError& error) {
    EXPECT_NE(std::string(error.what()).find("ask the mailbox's administrator"), std::string::npos)
        << error.what();
    // The POP3 server's -ERR answer is kept in the error text.
    EXPECT_NE(std::string(error.what()).find("-ERR"), std::string::npos) << error.what();
  }
  EXPECT_EQ(mailbox_.messageCount(), 1);
  addPendingLetter();
  SendSettings send = sendSettings(tokens);
  send.accessToken = refusedToken;
  try {
    sendLetters(workspace_, answers_, view_, send);
    FAIL() << "the SMTP login was taken";
  } catch (const OAuthLoginRefusedError& error) {
    // The SMTP error includes the decoded JSON continuation and the final 535 reply.
    EXPECT_NE(std::string(error.what()).find("\"status\":"), std::string::npos)
        << "the JSON continuation: " << error.what();
    EXPECT_NE(std::string(error.what()).find("535"), std::string::npos) << error.what();
  }
  EXPECT_EQ(storedCandidates("Status"), std::vector<std::string>{"Refusal"});
}

TEST_F(OAuthServersTest, AWrongStateOrVerifierIsRefused) {
  // The provider sends back a state other than the one the program sent, which signInWithBrowser
  // has to reject.
  control("/control/state-mismatch");
  try {
    signin::signInWithBrowser(settings_, kUser, store_, browserIo(), std::chrono::seconds(30));
    FAIL() << "an answer with another state was taken";
  } catch (const signin::SigninError& error) {
    EXPECT_NE(std::string(error.what()).find("wrong state"), std::string::npos) << error.what();
  }
  joinBrowser();
  // Nothing is stored when the state check fails.
  EXPECT_FALSE(signin::isSignedIn(settings_, kUser, store_));

  // A code bought with one verifier's challenge cannot be traded with another verifier.
  signin::LoopbackListener listener;
  // Here the flow is done by hand with state "s1" and the challenge of one verifier. The wrong
  // verifier below has the same length, so only its content differs.
  const std::string url =
      signin::authorizationUrl(settings_, listener.redirectUri(), "s1",
                               signin::s256Challenge("right-verifier-right-verifier-right-verif"), kUser);
  // openBrowser puts the curl thread into browser_. It is joined once the code has arrived, before
  // exchangeCode runs.
  browserIo().openBrowser(url);
  const std::string code =
      listener.waitForCode("s1", std::chrono::steady_clock::now() + std::chrono::seconds(30));
  joinBrowser();
  try {
    signin::exchangeCode(settings_, code, listener.redirectUri(),
                         "wrong-verifier-wrong-verifier-wrong-verif");
    FAIL() << "the code was traded with a wrong verifier";
  } catch (const signin::SigninError& error) {
    EXPECT_NE(std::string(error.what()).find("PKCE"), std::string::npos) << error.what();
  }
}

TEST_F(OAuthServersTest, TheDeviceCodeFlowSignsIn) {
  signin::SignInIo io;
  std::string shown;
  // The lines shown to the user are collected, and sleep does nothing, so polling the provider
  // takes no real time.
  io.say = [&shown](const std::string& line) { shown += line; };
  io.sleep = [](std::chrono::seconds) {};
  signin::signInWithDevice(settings_, kUser, store_, io);
  // The user code from the provider has to reach the user through say.
  EXPECT_NE(shown.find("ABCD-EFGH"), std::string::npos) << shown;
  signin::AccessTokens tokens(settings_, kUser, store_);
  EXPECT_EQ(receiveApplications(workspace_, answers_, view_, receiveSettings(tokens)).messageCount, 1);
  // signOut returns its text, and a successful revocation at the provider is part of it.
  EXPECT_EQ(signin::signOut(settings_, kUser, store_), "signed out; the sign-in was revoked at the provider");
  EXPECT_FALSE(signin::isSignedIn(settings_, kUser, store_));
}

}  // namespace
}  // namespace dz::mail
