// needs: dz_exchange OpenSSL::Crypto
// What the program makes of one message file: its subject, whether it is an application mail, and
// each attachment with the name it would be stored under (or why not), its size and SHA-256, and
// why it is damaged when it is. The attachments of messages forwarded as attachments are listed
// after the message's own. Nothing is stored; the attachments' temporary files go with the
// message.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "cli_text.h"
#include "command.h"
#include "exchange/attachment_names.h"
#include "exchange/receive_run.h"
#include "mail/message/file_line_channel.h"
#include "mail/message/forwarded_messages.h"
#include "mail/message/message.h"
#include "mail/message/message_reader.h"

namespace dz::cli {
namespace {

// A damage reason as a JSON string: the reader's texts are UTF-8 already.
std::string jsonUtf8(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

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
    mail::MessageFileChannel channel(file);
    if (mail::readHeaderBlock(message, channel, "").empty()) mail::readBody(message, channel, ".");
    mail::expandForwardedMessages(message);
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
      std::printf("\"bytes\": %ju, \"sha256\": \"%s\"", digest.bytes, digest.sha256.c_str());
      if (attachment->damaged())
        std::printf(", \"damaged\": %s", jsonUtf8(attachment->damageReason()).c_str());
      std::printf("}");
    } else {
      std::printf("Attachment: %s\n", shownText(attachment->attachmentFileName).c_str());
      if (target.stored()) {
        std::printf("  stored as: %s\n", shownText(target.fileName).c_str());
      } else {
        std::printf("  not stored: %s\n", shownText(target.refusal).c_str());
      }
      std::printf("  bytes: %ju\n  sha256: %s\n", digest.bytes, digest.sha256.c_str());
      if (attachment->damaged()) std::printf("  damaged: %s\n", attachment->damageReason().c_str());
    }
    first = false;
  }
  if (json) std::printf("]}\n");
  return 0;
}

const Registration registration({"mail-info", "mail-info FILE [--json]", mailInfo});

}  // namespace
}  // namespace dz::cli
