#pragma once

#include <string>
#include <vector>

#include "candidates/workspace_fixture.h"
#include "mail/message/encoders.h"
#include "exchange/run_view.h"

namespace dz::mail::testing {

/// Dialogs that answer the internet question with `answer` and log every box.
class AnsweringDialogs : public dz::testing::ScriptedDialogs {
 public:
  bool answer = true;
  int busyDepth = 0;
  bool confirm(std::string_view text) override {
    shown.push_back("confirm: " + std::string(text));
    return answer;
  }
  void beginBusy() override { ++busyDepth; }
  void endBusy() override { --busyDepth; }
};

/// Records what a run shows: progress texts ("text: ..."), bar changes ("max: N", "pos: N"),
/// notes and whether the window was closed.
class RecordingView : public RunView {
 public:
  std::vector<std::string> events;
  bool closed = false;
  void setProgressText(std::string_view text) override { events.push_back("text: " + std::string(text)); }
  void setProgressMaximum(int maximum) override { events.push_back("max: " + std::to_string(maximum)); }
  void setProgressPosition(int position) override { events.push_back("pos: " + std::to_string(position)); }
  void note(std::string_view line) override { events.push_back("note: " + std::string(line)); }
  void closeWindow() override { closed = true; }
};

/// An attachment of a test mail.
struct TestAttachment {
  std::string name;
  std::string bytes;
};

/// A mail text with CR LF line ends as a server sends it after RETR (without the final "."):
/// multipart/mixed with one text part and base64 attachments, or a single text part.
inline std::string mailText(const std::string& subject, const std::vector<TestAttachment>& attachments,
                            const std::string& bodyLine = "Dear Sir or Madam,") {
  std::string text = "From: cand@example.org\r\nTo: hr@example.org\r\nSubject: " + subject + "\r\nMIME-Version: 1.0\r\n";
  if (attachments.empty()) return text + "Content-Type: text/plain\r\n\r\n" + bodyLine + "\r\n";
  text += "Content-Type: multipart/mixed; boundary=\"b0undary\"\r\n\r\n--b0undary\r\nContent-Type: text/plain\r\n\r\n" +
          bodyLine + "\r\n";
  for (const auto& attachment : attachments) {
    // The name as a quoted string: a backslash or quote in it written as a quoted pair.
    std::string quoted;
    for (const char c : attachment.name) {
      if (c == '\\' || c == '"') quoted += '\\';
      quoted += c;
    }
    text += "--b0undary\r\nContent-Type: application/octet-stream; name=\"" + quoted +
            "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + quoted +
            "\"\r\n\r\n";
    const std::string encoded = encodeBase64(attachment.bytes);
    for (std::size_t i = 0; i < encoded.size(); i += 76) text += encoded.substr(i, 76) + "\r\n";
  }
  return text + "--b0undary--\r\n";
}

}  // namespace dz::mail::testing
