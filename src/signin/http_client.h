#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dz::signin {

/// Name and value of a form field (sent URL-encoded).
using FormFields = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  long status = 0;
  std::string body;
};

/// Whether `url` may carry sign-in requests: "https://", or "http://" to a loopback address
/// (127.0.0.0/8, ::1, "localhost"), which only a local identity provider uses.
bool isAllowedUrl(const std::string& url);

/// POSTs `fields` as application/x-www-form-urlencoded to `url` through libcurl and returns the
/// status and body (at most 1 MiB) whatever the status. Certificates are checked as for the mail
/// connections: the system's store, or `SSL_CERT_FILE`/`SSL_CERT_DIR` when set; redirects are not
/// followed; 30 s at most. Throws `SigninError` naming the URL for a URL `isAllowedUrl` refuses
/// (before anything is sent) and for a failed transfer (connection, certificate, time-out). The
/// fields never appear in a message.
HttpResponse postForm(const std::string& url, const FormFields& fields);

/// `text` percent-encoded for a URL query or a form (unreserved characters kept).
std::string urlEncode(const std::string& text);

}  // namespace dz::signin
