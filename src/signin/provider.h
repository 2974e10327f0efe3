#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dz::signin {

/// How an account signs in to its mail servers.
enum class Method {
  Password,   ///< user name and password (USER/PASS, AUTH LOGIN)
  Microsoft,  ///< OAuth 2.0 with Microsoft 365 (Microsoft Entra ID)
  Google,     ///< OAuth 2.0 with Google
  Custom,     ///< OAuth 2.0 with endpoints and scope the user gives
};

/// The word of `method` in the settings file and on the command line: "password", "microsoft",
/// "google", "custom".
std::string_view methodWord(Method method);
/// The method named by `word` (as `methodWord` writes it); nullopt for any other text.
std::optional<Method> parseMethod(std::string_view word);
/// What the user reads: "password", "OAuth 2.0 (Microsoft 365)", "OAuth 2.0 (Google)",
/// "OAuth 2.0 (custom provider)".
std::string_view methodText(Method method);

/// The sign-in settings of the account, as the user or the administrator enters them. For the
/// presets the URLs and scope may stay empty: `endpoints` fills them in.
struct SigninSettings {
  Method method = Method::Password;
  std::string clientId;
  std::string clientSecret;  ///< Google's desktop clients have one; empty for public clients
  std::string tenant;        ///< Microsoft: the directory; empty means "organizations"
  std::string authorizeUrl;  ///< custom provider (overrides a preset's when set)
  std::string tokenUrl;
  std::string deviceUrl;
  std::string revokeUrl;  ///< custom provider's revocation endpoint (RFC 7009); may stay empty
  std::string scope;      ///< blank-separated

  bool usesOAuth() const { return method != Method::Password; }
  friend bool operator==(const SigninSettings&, const SigninSettings&) = default;
};

/// Where and what to ask: the provider's endpoints and scope.
struct Endpoints {
  std::string authorizeUrl;
  std::string tokenUrl;
  std::string deviceUrl;  ///< empty: no device code flow
  std::string revokeUrl;  ///< empty: the provider has no revocation endpoint
  std::string scope;
  /// Extra parameters of the authorization request ("&name=value..."), e.g. Google's offline access.
  std::string extraAuthorizeParameters;
};

inline constexpr std::string_view kMicrosoftDefaultTenant = "organizations";

/// The endpoints of `settings`' provider: Microsoft's for its tenant, Google's, or the custom
/// ones; any URL or scope given in `settings` takes the place of the preset's.
Endpoints endpoints(const SigninSettings& settings);

/// The key the refresh token of `user` is kept under for `settings`' provider: the token URL
/// (which names the provider and, for Microsoft, the tenant) and the client ID.
std::string providerKey(const SigninSettings& settings);

}  // namespace dz::signin
