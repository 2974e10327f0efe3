/*
 * Builds the OAuth requests for sign-in and turns the provider's JSON answers into grants or
 * exceptions. The public functions each look up the provider's endpoint through
 * `endpoints(settings)`, post a form built by `withClient`, and hand the body to `parseObject`
 * and, on an "error" member, to `raiseProviderError`. That step picks the exception class the
 * caller acts on. The authorization-code flow is `authorizationUrl` followed by `exchangeCode`,
 * and the device flow is `startDeviceAuthorization` followed by `pollDeviceToken`. No state is
 * kept between calls.
 */
#include "signin/token_requests.h"

#include <nlohmann/json.hpp>

#include "signin/http_client.h"
#include "signin/signin_errors.h"

namespace dz::signin {

namespace {

using nlohmann::json;

// Returns an empty string both when the member is missing and when it is not a JSON string, so
// callers test only for emptiness.
std::string stringField(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts a JSON integer or a decimal string; zero, negative values, values of 100,000,000 or
// more, and unparsable strings give `fallback`. For example "3599" gives 3599 s, and 0 or "soon"
// gives the fallback.
std::chrono::seconds secondsField(const json& object, const char* name, std::chrono::seconds fallback) {
  const auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (it->is_number_integer()) {
    const auto value = it->get<long long>();
    if (value > 0 && value < 100'000'000) return std::chrono::seconds(value);
  } else if (it->is_string()) {
    try {
      // Out-of-range or non-numeric text makes `stoll` throw, which is caught below; leading
      // digits such as "12x" still parse as 12.
      const long long value = std::stoll(it->get<std::string>());
      if (value > 0 && value < 100'000'000) return std::chrono::seconds(value);
    } catch (const std::exception&) {
    }
  }
  return fallback;
}

// Printable text of an answer, short enough for an error box.
std::string shortText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Checked before appending, so a text of exactly 300 characters comes back whole, and one of
    // 301 comes back as 300 characters plus "...".
    if (out.size() >= 300) {
      out += "...";
      break;
    }
    // Control characters, newlines among them, become spaces; bytes of 0x80 and above pass through
    // unchanged because of the unsigned comparison.
    out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return out;
}

json parseObject(long status, const std::string& body, const std::string& url) {
  // Parses without exceptions, so malformed text comes back as a discarded value instead of
  // throwing a JSON error.
  json object = json::parse(body, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    throw SigninError("The identity provider at " + url + " answered with HTTP status " +
                      std::to_string(status) + " and no readable JSON.");
  }
  return object;
}

// Always throws. The consent check runs first, so an answer that carries AADSTS65001 is reported
// as missing consent even when its error is "invalid_grant".
void raiseProviderError(const json& object, const std::string& url, const std::string& user) {
  const std::string error = stringField(object, "error");
  const std::string description = stringField(object, "error_description");
  if (description.find("AADSTS65001") != std::string::npos) {
    throw ConsentMissingError(
        "The organisation's administrator has not consented to this program reading and sending "
        "mail for " +
        user + ": ask the administrator to grant consent (" + shortText(description) + ").");
  }
  if (error == "invalid_grant" || description.find("AADSTS700082") != std::string::npos) {
    throw SignInAgainError("The sign-in of " + user + " has expired or was revoked: sign in again (" +
                           shortText(error + (description.empty() ? "" : ": " + description)) + ").");
  }
  throw SigninError("The identity provider at " + url + " refused the request: " +
                    shortText(error + (description.empty() ? "" : ": " + description)));
}

// The client fields go after the caller's fields; the secret is sent only when one is configured,
// so a public client sends just `client_id`.
FormFields withClient(const SigninSettings& settings, FormFields fields) {
  fields.emplace_back("client_id", settings.clientId);
  if (!settings.clientSecret.empty()) fields.emplace_back("client_secret", settings.clientSecret);
  return fields;
}

// For example, an empty token URL throws "The sign-in settings name no token URL."
std::string requireUrl(const std::string& url, const char* what) {
  if (url.empty()) throw SigninError(std::string("The sign-in settings name no ") + what + ".");
  return url;
}

}  // namespace

std::string authorizationUrl(const SigninSettings& settings, const std::string& redirectUri,
                             const std::string& state, const std::string& codeChallenge,
                             const std::string& user) {
  const Endpoints where = endpoints(settings);
  std::string url = requireUrl(where.authorizeUrl, "authorization URL");
  // An authorize URL that already has a query string gets "&" instead of a second "?".
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "response_type=code&client_id=" + urlEncode(settings.clientId) +
         "&redirect_uri=" + urlEncode(redirectUri) + "&scope=" + urlEncode(where.scope) +
         "&state=" + urlEncode(state) + "&code_challenge=" + urlEncode(codeChallenge) +
         "&code_challenge_method=S256";
  if (!user.empty()) url += "&login_hint=" + urlEncode(user);
  // The provider's extra parameters are appended as they are, with no separator or encoding added
  // here.
  return url + where.extraAuthorizeParameters;
}

TokenGrant parseTokenResponse(long status, const std::string& body, const std::string& tokenUrl,
                              const std::string& user) {
  // `status` only appears in messages: a JSON answer with an access token and no "error" succeeds
  // whatever the HTTP status.
  const json object = parseObject(status, body, tokenUrl);
  if (object.contains("error")) raiseProviderError(object, tokenUrl, user);
  TokenGrant grant;
  grant.accessToken = stringField(object, "access_token");
  grant.refreshToken = stringField(object, "refresh_token");
  // A missing or unusable lifetime defaults to one hour.
  grant.expiresIn = secondsField(object, "expires_in", std::chrono::seconds(3600));
  if (grant.accessToken.empty()) {
    throw SigninError("The identity provider at " + tokenUrl + " answered with HTTP status " +
                      std::to_string(status) + " but gave no access token.");
  }
  return grant;
}

TokenGrant exchangeCode(const SigninSettings& settings, const std::string& code,
                        const std::string& redirectUri, const std::string& verifier) {
  const std::string url = requireUrl(endpoints(settings).tokenUrl, "token URL");
  const HttpResponse response = postForm(url, withClient(settings, {{"grant_type", "authorization_code"},
                                                                    {"code", code},
                                                                    {"redirect_uri", redirectUri},
                                                                    {"code_verifier", verifier}}));
  // No user name is known before the first sign-in, so messages say "the account".
  TokenGrant grant = parseTokenResponse(response.status, response.body, url, "the account");
  if (grant.refreshToken.empty()) {
    throw SigninError(
        "The identity provider at " + url +
        " gave no refresh token, so the program could not stay signed in (is offline access allowed?).");
  }
  return grant;
}

TokenGrant refreshAccessToken(const SigninSettings& settings, const std::string& refreshToken,
                              const std::string& user) {
  const Endpoints where = endpoints(settings);
  const std::string url = requireUrl(where.tokenUrl, "token URL");
  FormFields fields{{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}};
  // Only `Method::Microsoft` sends the scope again when refreshing.
  if (settings.method == Method::Microsoft) fields.emplace_back("scope", where.scope);
  const HttpResponse response = postForm(url, withClient(settings, std::move(fields)));
  // The grant's refresh token stays empty when the provider does not rotate it, so callers keep
  // the one they already hold.
  return parseTokenResponse(response.status, response.body, url, user);
}

DeviceAuthorization startDeviceAuthorization(const SigninSettings& settings) {
  const Endpoints where = endpoints(settings);
  const std::string url = requireUrl(where.deviceUrl, "device code URL");
  const HttpResponse response = postForm(url, withClient(settings, {{"scope", where.scope}}));
  const json object = parseObject(response.status, response.body, url);
  if (object.contains("error")) raiseProviderError(object, url, "the account");
  DeviceAuthorization device;
  device.deviceCode = stringField(object, "device_code");
  device.userCode = stringField(object, "user_code");
  device.verificationUri = stringField(object, "verification_uri");
  // The alternative member name "verification_url" is accepted when "verification_uri" is absent.
  if (device.verificationUri.empty()) device.verificationUri = stringField(object, "verification_url");
  device.message = stringField(object, "message");
  device.interval = secondsField(object, "interval", std::chrono::seconds(5));
  device.expiresIn = secondsField(object, "expires_in", std::chrono::seconds(900));
  // All three values are needed to show the user what to do and to poll afterwards.
  if (device.deviceCode.empty() || device.userCode.empty() || device.verificationUri.empty()) {
    throw SigninError("The identity provider at " + url + " gave no usable device code.");
  }
  if (device.message.empty()) {
    device.message =
        "To sign in, open " + device.verificationUri + " and enter the code " + device.userCode + ".";
  }
  return device;
}

TokenGrant pollDeviceToken(const SigninSettings& settings, const DeviceAuthorization& device,
                           const std::string& user, const std::function<void(std::chrono::seconds)>& sleep) {
  const std::string url = requireUrl(endpoints(settings).tokenUrl, "token URL");
  std::chrono::seconds interval = device.interval;
  std::chrono::seconds waited{0};
  while (true) {
    // Waits before the first request, so the user gets one interval before the first poll.
    sleep(interval);
    // `waited` adds up the requested sleeps, not elapsed time. With the defaults of 5 s and 900 s,
    // the 180th pending answer throws.
    waited += interval;
    const HttpResponse response =
        postForm(url, withClient(settings, {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                            {"device_code", device.deviceCode}}));
    const json object = parseObject(response.status, response.body, url);
    const std::string error = stringField(object, "error");
    // A body without "error" is parsed again as a token answer, which also throws when it carries
    // no access token.
    if (error.empty()) return parseTokenResponse(response.status, response.body, url, user);
    if (error == "authorization_pending" || error == "slow_down") {
      // The longer interval stays in effect for every later poll, so two slow_down answers make a
      // 5 s interval 15 s.
      if (error == "slow_down") interval += std::chrono::seconds(5);
      // Expiry is checked only on pending answers; other errors leave the loop through the throws
      // below.
      if (waited >= device.expiresIn) {
        throw SigninError("The sign-in code " + device.userCode +
                          " has expired before the sign-in was finished.");
      }
      continue;
    }
    if (error == "expired_token") {
      throw SigninError("The sign-in code " + device.userCode +
                        " has expired before the sign-in was finished.");
    }
    if (error == "access_denied")
      throw SigninError("The sign-in was refused at " + device.verificationUri + ".");
    // Any other error ends polling with the exception chosen by the provider's error.
    raiseProviderError(object, url, user);
  }
}

bool revokeToken(const SigninSettings& settings, const std::string& refreshToken) {
  const std::string url = endpoints(settings).revokeUrl;
  // No revocation endpoint means no request is made.
  if (url.empty()) return false;
  const HttpResponse response =
      postForm(url, withClient(settings, {{"token", refreshToken}, {"token_type_hint", "refresh_token"}}));
  // An unknown or already revoked token is no failure (RFC 7009 answers 200; Google 400).
  if (response.status >= 500) {
    throw SigninError("The identity provider at " + url + " could not revoke the sign-in (HTTP status " +
                      std::to_string(response.status) + ").");
  }
  return true;
}

}  // namespace dz::signin
