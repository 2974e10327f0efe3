/*
 * Builds the raw text of a multipart/mixed application mail from the candidate number, with one
 * plain-text part and then one base64 attachment part for each name/bytes pair, all under the
 * fixed boundary "b0undary".
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mail/message/encoders.h"

namespace dz::testing {

// An application mail as a mail transfer agent stores it (LF line ends) with base64 attachments.
inline std::string applicationMail(int number, const std::vector<std::pair<std::string, std::string>>& attachments) {
  std::string text = "From: cand" + std::to_string(number) +
                     "@example.org\nTo: jobs@example.org\nSubject: Velmo application\nMIME-Version: 1.0\n"
                     "Content-Type: multipart/mixed; boundary=\"b0undary\"\n\n--b0undary\n"
                     "Content-Type: text/plain\n\nPlease find my CV attached.\n";
  for (const auto& [name, bytes] : attachments) {
    text += "--b0undary\nContent-Type: application/octet-stream; name=\"" + name +
            "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" + name + "\"\n\n";
    const std::string encoded = dz::mail::encodeBase64(bytes);
    // Wraps the base64 text into lines of at most 76 characters; for example, 100 encoded
    // characters become one line of 76 and one of 24, each ending in LF.
    for (std::size_t i = 0; i < encoded.size(); i += 76) text += encoded.substr(i, 76) + "\n";
  }
  // The closing boundary, with its trailing "--", ends the multipart body after the last
  // attachment, or straight after the text part when there are none.
  return text + "--b0undary--\n";
}

}  // namespace dz::testing
