// needs: dz_exchange OpenSSL::Crypto
// What the program makes of one message file: its subject, whether it is an application mail, and
// each attachment with the name it would be stored under (or why not), its size and SHA-256.
// Nothing is stored; the attachments' temporary files go with the message.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "cli_text.h"
#include "command.h"
#include "exchange/attachment_names.h"
#include "mail/message/message.h"
#include "mail/message/message_reader.h"
#include "exchange/receive_run.h"

namespace dz::cli {
namespace {

// The lines of a message file as the mail server would send them after RETR: each line
// dot-stuffed, LF or CR LF line ends alike, and the terminating line "." after the last one.
class MessageFileChannel : public mail::LineChannel {
 public:
  explicit MessageFileChannel(std::ifstream& file) : file_(file) {}

  std::string readLine() override {
    if (ended_) throw mail::NetError("Die Datei ist zu Ende.");
    std::string line;
    if (!std::getline(file_, line)) {
      if (file_.bad()) throw mail::NetError("Die Datei kann nicht gelesen werden.");
      ended_ = true;
      return ".";
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('.')) line.insert(0, 1, '.');
    return line;
  }
  void write(std::string_view) override {}
  void writeLine(std::string_view) override {}

 private:
  std::ifstream& file_;
  bool ended_ = false;
};

struct FileDigest {
  std::uintmax_t bytes = 0;
  std::string sha256;
};

FileDigest digestOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw mail::NetError("Die Anlage \"" + path + "\" kann nicht gelesen werden.");
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  FileDigest digest;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(in.gcount()));
    digest.bytes += static_cast<std::uintmax_t>(in.gcount());
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), value, &length);
  digest.sha256 = hexOf(std::string_view(reinterpret_cast<const char*>(value), length));
  return digest;
}

int mailInfo(std::span<const std::string> args) {
  const bool json = args.size() == 2 && args[1] == "--json";
  if (args.empty() || args.size() > 2 || (args.size() == 2 && !json)) {
    std::fprintf(stderr, "usage: direzavuzedidoz-cli mail-info FILE [--json]\n");
    return 2;
  }
  std::ifstream file(args[0], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "Die Datei \"%s\" kann nicht geöffnet werden.\n", args[0].c_str());
    return 1;
  }
  mail::Message message;
  try {
    MessageFileChannel channel(file);
    if (mail::readHeaderBlock(message, channel, "").empty()) mail::readBody(message, channel, ".");
  } catch (const mail::NetError& error) {
    std::fprintf(stderr, "%s\n", error.what());  // the library's texts are UTF-8 already
    return 1;
  }

  const bool application = message.subject == mail::kApplicationSubject;
  if (json) {
    std::printf("{\"subject\": %s, \"application\": %s, \"attachments\": [", jsonString(message.subject).c_str(),
                application ? "true" : "false");
  } else {
    std::printf("Subject: %s\nApplication: %s\n", shownText(message.subject).c_str(), application ? "yes" : "no");
  }
  bool first = true;
  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    const mail::Attachment* attachment = message.parts.attachmentAt(i);
    if (attachment == nullptr) continue;
    const mail::AttachmentTarget target = mail::attachmentTarget(attachment->attachmentFileName);
    const FileDigest digest = digestOf(attachment->storedPath());
    if (json) {
      std::printf("%s{\"name\": %s, \"stored_as\": %s, ", first ? "" : ", ",
                  jsonString(attachment->attachmentFileName).c_str(),
                  target.stored() ? jsonString(target.fileName).c_str() : "null");
      if (!target.stored()) std::printf("\"refusal\": %s, ", jsonString(target.refusal).c_str());
      std::printf("\"bytes\": %ju, \"sha256\": \"%s\"}", digest.bytes, digest.sha256.c_str());
    } else {
      std::printf("Attachment: %s\n", shownText(attachment->attachmentFileName).c_str());
      if (target.stored()) {
        std::printf("  stored as: %s\n", shownText(target.fileName).c_str());
      } else {
        std::printf("  not stored: %s\n", shownText(target.refusal).c_str());
      }
      std::printf("  bytes: %ju\n  sha256: %s\n", digest.bytes, digest.sha256.c_str());
    }
    first = false;
  }
  if (json) std::printf("]}\n");
  return 0;
}

const Registration registration({"mail-info", "mail-info FILE [--json]", mailInfo});

}  // namespace
}  // namespace dz::cli
