/*
 * Tests the sign-in pieces without a real identity provider. It covers PKCE generation and how
 * token-endpoint answers become grants or typed SigninError subclasses with advice for the user.
 * It also covers the rule that requests go over HTTPS or to this computer, decoding of the
 * redirect query and the listener's time-out. Finally it checks the provider presets and the
 * authorization URL, and the token store's fall-back to memory when the keyring fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "signin/http_client.h"
#include "signin/loopback_listener.h"
#include "signin/pkce.h"
#include "signin/provider.h"
#include "signin/response_driver.h"
#include "signin/signin_errors.h"
#include "signin/token_requests.h"
#include "signin/token_store.h"

namespace dz::signin {
namespace {

TEST(PkceTest, ChallengeIsTheS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(s256Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A fresh verifier is 43 characters long and its challenge is computed from it. Two calls give
  // different verifiers.
  const Pkce pair = newPkce();
  EXPECT_EQ(pair.verifier.size(), 43u);
  EXPECT_EQ(pair.challenge, s256Challenge(pair.verifier));
  EXPECT_NE(newPkce().verifier, pair.verifier);
  // The expected text has no '=' padding and uses '-' and '_' where standard base64 uses '+' and
  // '/'.
  EXPECT_EQ(base64Url(std::string("\xfb\xff", 2)), "-_8");
}

TEST(TokenResponseTest, ErrorsTellTheUserWhatToDo) {
  struct Case {
    const char* body;
    const std::type_info& kind;
    const char* shown;
  };
  // typeid is compared, so the exact subclass must be thrown: a SignInAgainError where a plain
  // SigninError is expected fails. invalid_grant maps to SignInAgainError or to
  // ConsentMissingError depending on the description, and invalid_request can also mean sign in
  // again. A JSON array counts as unreadable, just like HTML.
  const Case cases[] = {
      {R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
       typeid(SignInAgainError), "sign in again"},
      {R"({"error":"invalid_request","error_description":"AADSTS700082: The refresh token has expired due to inactivity."})",
       typeid(SignInAgainError), "sign in again"},
      {R"({"error":"invalid_grant","error_description":"AADSTS65001: The user or administrator has not consented."})",
       typeid(ConsentMissingError), "ask the administrator"},
      {R"({"error":"invalid_client","error_description":"AADSTS7000218: client_secret missing"})",
       typeid(SigninError), "invalid_client: AADSTS7000218"},
      {R"(<html>Bad gateway</html>)", typeid(SigninError), "no readable JSON"},
      {R"([1,2])", typeid(SigninError), "no readable JSON"},
      {R"({"token_type":"Bearer"})", typeid(SigninError), "no access token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      parseTokenResponse(400, c.body, "https://idp.example/token", "hr@example.com");
      FAIL() << "taken";
    } catch (const SigninError& error) {
      EXPECT_EQ(typeid(error), c.kind);
      EXPECT_NE(std::string(error.what()).find(c.shown), std::string::npos) << error.what();
    }
  }
  // With status 200, a lifetime given as the string "120" is read as 120 seconds.
  const TokenGrant grant = parseTokenResponse(
      200, R"({"access_token":"a1","refresh_token":"r1","expires_in":"120","token_type":"Bearer"})", "u",
      "hr");
  EXPECT_EQ(grant.accessToken, "a1");
  EXPECT_EQ(grant.refreshToken, "r1");
  EXPECT_EQ(grant.expiresIn, std::chrono::seconds(120));
}

TEST(TokenResponseTest, HostileAnswersNeverCrash) {
  // driveResponse swallows SigninError only from the token parser. Any other exception, and any
  // exception from queryValue, fails this test.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(DZ_FIXTURES_DIR) / "signin")) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NO_THROW(testing::driveResponse(content.str()));
  }
  // A number where a string belongs is no token; a lifetime out of range falls back to an hour.
  const TokenGrant grant =
      parseTokenResponse(200, R"({"access_token":"a","expires_in":1e308,"refresh_token":7})", "u", "hr");
  EXPECT_EQ(grant.refreshToken, "");
  EXPECT_EQ(grant.expiresIn, std::chrono::seconds(3600));
}

TEST(HttpClientTest, SignInRequestsGoOverHttpsOrToThisComputer) {
  for (const char* url :
       {"https://login.microsoftonline.com/organizations/oauth2/v2.0/token", "http://127.0.0.1:8080/token",
        "http://127.0.0.42/token", "http://localhost:9/t", "http://[::1]:9/t"}) {
    EXPECT_TRUE(isAllowedUrl(url)) << url;
  }
  for (const char* url : {"http://idp.example/token", "http://127.0.0.1.example.com/token",
                          "ftp://127.0.0.1/x", "file:///etc/passwd", "", "token"}) {
    EXPECT_FALSE(isAllowedUrl(url)) << url;
  }
  // postForm applies the same check and throws SigninError for a refused URL.
  EXPECT_THROW(postForm("http://idp.example/token", {{"refresh_token", "secret"}}), SigninError);
}

// '+' decodes to a space and %2B to a literal plus. A malformed escape is kept as written. A
// missing key, or a target without a query, gives an empty string.
TEST(LoopbackListenerTest, TheRedirectsQueryIsDecoded) {
  const std::string target = "/?state=a%2Bb%20c&code=x+y%3D&error_description=%ZZ";
  EXPECT_EQ(queryValue(target, "code"), "x y=");
  EXPECT_EQ(queryValue(target, "state"), "a+b c");
  EXPECT_EQ(queryValue(target, "error_description"), "%ZZ");
  EXPECT_EQ(queryValue(target, "missing"), "");
  EXPECT_EQ(queryValue("/", "code"), "");
}

// With a 50 ms deadline, waitForCode throws a message that still says five minutes, so the wording
// does not follow the deadline passed in.
TEST(LoopbackListenerTest, TimesOutWhenTheBrowserNeverComes) {
  LoopbackListener listener;
  EXPECT_GT(listener.port(), 0);
  EXPECT_EQ(listener.redirectUri(), "http://127.0.0.1:" + std::to_string(listener.port()) + "/");
  try {
    listener.waitForCode("s", std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    FAIL() << "no answer came";
  } catch (const SigninError& error) {
    EXPECT_NE(std::string(error.what()).find("within 5 minutes"), std::string::npos) << error.what();
  }
}

// The Microsoft preset uses the organizations path until a tenant is set, and the tenant then
// replaces that segment. A scope setting replaces the preset's scope. parseMethod rejects
// "Google", so the stored word differs from the enumerator's spelling.
TEST(ProviderTest, PresetsAndTheirOverrides) {
  SigninSettings settings;
  settings.method = Method::Microsoft;
  Endpoints where = endpoints(settings);
  EXPECT_EQ(where.tokenUrl, "https://login.microsoftonline.com/organizations/oauth2/v2.0/token");
  EXPECT_EQ(where.deviceUrl, "https://login.microsoftonline.com/organizations/oauth2/v2.0/devicecode");
  EXPECT_EQ(
      where.scope,
      "https://outlook.office.com/POP.AccessAsUser.All https://outlook.office.com/SMTP.Send offline_access");
  settings.tenant = "contoso.onmicrosoft.com";
  EXPECT_EQ(endpoints(settings).authorizeUrl,
            "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/authorize");
  settings.method = Method::Google;
  where = endpoints(settings);
  EXPECT_EQ(where.authorizeUrl, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(where.deviceUrl, "https://oauth2.googleapis.com/device/code");
  EXPECT_EQ(where.scope, "https://mail.google.com/");
  settings.scope = "openid";
  EXPECT_EQ(endpoints(settings).scope, "openid");
  for (const Method method : {Method::Password, Method::Microsoft, Method::Google, Method::Custom}) {
    EXPECT_EQ(parseMethod(methodWord(method)), method);
  }
  EXPECT_EQ(parseMethod("Google"), std::nullopt);
}

// The whole URL is compared, so the parameter order is fixed. A space is encoded as %20, not '+'.
// access_type=offline and prompt=consent close the URL for this setting.
TEST(AuthorizationUrlTest, CarriesPkceStateAndTheRedirect) {
  SigninSettings settings;
  settings.method = Method::Google;
  settings.clientId = "id 1";
  const std::string url = authorizationUrl(settings, "http://127.0.0.1:5000/", "st", "ch", "hr@example.com");
  EXPECT_EQ(url,
            "https://accounts.google.com/o/oauth2/v2/auth?response_type=code&client_id=id%201"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2F&scope=https%3A%2F%2Fmail.google.com%2F&state=st"
            "&code_challenge=ch&code_challenge_method=S256&login_hint=hr%40example.com"
            "&access_type=offline&prompt=consent");
}

// A keyring that fails as one without a Secret Service does.
class BrokenKeyring : public TokenStore {
 public:
  std::optional<std::string> load(const std::string&, const std::string&) override { fail(); }
  void save(const std::string&, const std::string&, const std::string&) override { fail(); }
  void forget(const std::string&, const std::string&) override { fail(); }
  std::vector<std::string> users(const std::string&) override { fail(); }

 private:
  [[noreturn]] static void fail() { throw KeyringUnavailableError("no session bus"); }
};

// Every keyring call fails, yet all four operations work from memory, and the second save replaces
// the first. The notice arrives once for all these failures and carries the keyring's message.
TEST(TokenStoreTest, WithoutAKeyringTheTokenLivesInMemoryAndTheUserIsToldOnce) {
  std::vector<std::string> notices;
  KeyringOrMemoryStore store(std::make_unique<BrokenKeyring>(),
                             [&](const std::string& text) { notices.push_back(text); });
  store.save("p", "hr", "r1");
  store.save("p", "hr", "r2");
  EXPECT_EQ(store.load("p", "hr"), "r2");
  EXPECT_EQ(store.users("p"), std::vector<std::string>{"hr"});
  store.forget("p", "hr");
  EXPECT_EQ(store.load("p", "hr"), std::nullopt);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("no session bus"), std::string::npos) << notices[0];
  EXPECT_FALSE(store.usesKeyring());
}

}  // namespace
}  // namespace dz::signin
