/*
 * Sends sign-in form posts through libcurl, and refuses any URL that is neither https nor plain
 * http to a loopback host before anything is sent. postForm checks the URL with isAllowedUrl,
 * which parses it with libcurl's URL API through schemeAndHost. It then initialises libcurl once
 * per process, encodes the fields with urlEncode, and gathers the reply body through collect into
 * a string capped at kMaxBody. A failed transfer becomes a SigninError carrying libcurl's error
 * text, while any HTTP status is returned for the caller to judge.
 */
#include "signin/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "signin/signin_errors.h"

namespace dz::signin {

namespace {

// 1 << 20 is 1,048,576 bytes, the most body collect accepts before it ends the transfer.
constexpr std::size_t kMaxBody = 1 << 20;

// curl_global_init must run before any easy handle is used; call_once makes the first postForm,
// from whichever thread, run it once.
void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr free libcurl handles on every return and throw path.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The scheme and host of `url`; empty strings when it does not parse.
std::pair<std::string, std::string> schemeAndHost(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  // A handle that cannot be made, or a URL libcurl cannot parse, yields the pair of empty strings,
  // which isAllowedUrl refuses.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string parts[2];
  const CURLUPart which[2] = {CURLUPART_SCHEME, CURLUPART_HOST};
  for (int i = 0; i < 2; ++i) {
    char* value = nullptr;
    // A URL without one of the parts, such as one with no host, also gives both strings empty.
    if (curl_url_get(handle.get(), which[i], &value, 0) != CURLUE_OK) return {};
    parts[i] = value;
    curl_free(value);
  }
  return {parts[0], parts[1]};
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (const char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

// This is libcurl's write callback; target is response.body, set through CURLOPT_WRITEDATA, and
// size * count is the length of the chunk.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  const std::size_t bytes = size * count;
  if (body->size() + bytes > kMaxBody) return 0;  // ends the transfer with a write error
  body->append(data, bytes);
  return bytes;
}

}  // namespace

bool isAllowedUrl(const std::string& url) {
  const auto [scheme, host] = schemeAndHost(url);
  if (scheme == "https") return !host.empty();
  return scheme == "http" && isLoopbackHost(host);
}

// Every byte outside letters, digits and "-._~" becomes %XX in uppercase hex. A blank becomes
// "%20", not "+", and each UTF-8 byte is encoded on its own, so "é" gives "%C3%A9".
std::string urlEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

HttpResponse postForm(const std::string& url, const FormFields& fields) {
  // The check comes before libcurl is touched, so a refused URL never opens a connection.
  if (!isAllowedUrl(url)) {
    throw SigninError(
        "The sign-in address \"" + url +
        "\" is not used: sign-in requests go only over https (plain http only to this computer).");
  }
  initialiseOnce();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw SigninError("The request to " + url + " could not be prepared.");
  std::string form;
  // Fields are joined as name=value with '&' in the order given, and duplicate names are kept.
  for (const auto& [name, value] : fields) {
    if (!form.empty()) form += '&';
    form += urlEncode(name) + "=" + urlEncode(value);
  }
  HttpResponse response;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Limits the handle to the two schemes isAllowedUrl admits.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Stops libcurl from using signals for its time-outs, which matters when requests run outside
  // the main thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Non-empty SSL_CERT_FILE and SSL_CERT_DIR replace libcurl's default CA locations.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  }
  // libcurl does not copy POSTFIELDS, so form must outlive curl_easy_perform; it lives to the end
  // of this function.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "direzavuzedidoz");
  // A provider on this computer is reached directly, whatever proxy the environment names.
  if (isLoopbackHost(schemeAndHost(url).second)) curl_easy_setopt(h, CURLOPT_PROXY, "");
  const CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    // libcurl fills errorText with the details; when it stays empty, the generic text for the code
    // is used.
    const std::string reason = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
    throw SigninError("The sign-in request to " + url + " failed: " + reason);
  }
  // The status is read only after a transfer succeeds, and 4xx and 5xx responses are returned like
  // any other.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace dz::signin
