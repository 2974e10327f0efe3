/*
 * Maps sign-in methods to their settings-file words and the texts users read, and works out a
 * provider's endpoints and scope from presets plus the user's overrides. endpoints fills in
 * Microsoft's URLs for the tenant or Google's fixed ones and leaves them empty for the other
 * methods. Any non-empty field in the settings then replaces the preset's value. providerKey
 * builds the token store key from the resulting token URL.
 */
#include "signin/provider.h"

namespace dz::signin {

std::string_view methodWord(Method method) {
  switch (method) {
    case Method::Password:
      return "password";
    case Method::Microsoft:
      return "microsoft";
    case Method::Google:
      return "google";
    case Method::Custom:
      return "custom";
  }
  // Reached only for a value outside the enumerators, which falls back to the password word.
  return "password";
}

std::optional<Method> parseMethod(std::string_view word) {
  // The match is exact and case-sensitive, so "Google" gives nullopt.
  for (const Method method : {Method::Password, Method::Microsoft, Method::Google, Method::Custom}) {
    if (word == methodWord(method)) return method;
  }
  return std::nullopt;
}

std::string_view methodText(Method method) {
  switch (method) {
    case Method::Password:
      return "password";
    case Method::Microsoft:
      return "OAuth 2.0 (Microsoft 365)";
    case Method::Google:
      return "OAuth 2.0 (Google)";
    case Method::Custom:
      return "OAuth 2.0 (custom provider)";
  }
  return "password";
}

Endpoints endpoints(const SigninSettings& settings) {
  Endpoints result;
  if (settings.method == Method::Microsoft) {
    const std::string tenant =
        settings.tenant.empty() ? std::string(kMicrosoftDefaultTenant) : settings.tenant;
    const std::string base = "https://login.microsoftonline.com/" + tenant + "/oauth2/v2.0/";
    result.authorizeUrl = base + "authorize";
    result.tokenUrl = base + "token";
    result.deviceUrl = base + "devicecode";
    result.scope =
        "https://outlook.office.com/POP.AccessAsUser.All https://outlook.office.com/SMTP.Send offline_access";
  } else if (settings.method == Method::Google) {
    result.authorizeUrl = "https://accounts.google.com/o/oauth2/v2/auth";
    result.tokenUrl = "https://oauth2.googleapis.com/token";
    result.deviceUrl = "https://oauth2.googleapis.com/device/code";
    result.revokeUrl = "https://oauth2.googleapis.com/revoke";
    result.scope = "https://mail.google.com/";
    // Google gives a refresh token only for offline access, and again only with a new consent.
    result.extraAuthorizeParameters = "&access_type=offline&prompt=consent";
  }
  // Overrides apply to every method; Password and Custom end up with only what the settings give.
  if (!settings.authorizeUrl.empty()) result.authorizeUrl = settings.authorizeUrl;
  if (!settings.tokenUrl.empty()) result.tokenUrl = settings.tokenUrl;
  if (!settings.deviceUrl.empty()) result.deviceUrl = settings.deviceUrl;
  if (!settings.revokeUrl.empty()) result.revokeUrl = settings.revokeUrl;
  if (!settings.scope.empty()) result.scope = settings.scope;
  return result;
}

std::string providerKey(const SigninSettings& settings) {
  // The token URL and the client ID are joined by a blank. Changing the tenant, the token URL or
  // the client ID gives a new key, so a refresh token stored under the old key is no longer found.
  return endpoints(settings).tokenUrl + " " + settings.clientId;
}

}  // namespace dz::signin
