#include "exchange/receive_run.h"

#include <unistd.h>

#include <exception>
#include <memory>
#include <new>
#include <set>

#include "data/codepage.h"
#include "exchange/attachment_names.h"
#include "mail/message/message.h"
#include "mail/message/message_reader.h"
#include "mail/net/net_errors.h"
#include "mail/net/pop3_client.h"
#include "mail/net/reply.h"
#include "exchange/stored_files.h"
#include "exchange/tls_server_file.h"

namespace dz::mail {

namespace {

// Passes lines through and notes whether the last one was the "." that ends a fetched message.
class EndWatchingChannel : public LineChannel {
 public:
  explicit EndWatchingChannel(LineChannel& inner) : inner_(inner) {}

  std::string readLine() override {
    std::string line = inner_.readLine();
    sawEnd_ = line == ".";
    return line;
  }
  std::string_view readLineView() override {
    const std::string_view line = inner_.readLineView();
    sawEnd_ = line == ".";
    return line;
  }
  void write(std::string_view bytes) override { inner_.write(bytes); }
  void writeLine(std::string_view line) override { inner_.writeLine(line); }

  bool sawEnd() const { return sawEnd_; }

 private:
  LineChannel& inner_;
  bool sawEnd_ = false;
};

// Whether a failure while reading a message leaves the connection unusable (the run ends), as
// opposed to a message that cannot be read (the run skips it).
bool endsTheConnection(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SocketError&) {
    return true;
  } catch (const SilentError&) {
    return true;
  } catch (const ReadTimeoutError&) {
    return true;
  } catch (const TransferLimitError&) {
    return true;
  } catch (const ConnectionError&) {
    return true;
  } catch (const InvalidSocketError&) {
    return true;
  } catch (const SocketHandleError&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string messageOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

int portNumber(const std::string& text) {
  if (auto value = parseInteger(text)) return *value;
  throw IntegerConversionError(text);
}

// The mailbox part of the run: everything between logging in and saying goodbye.
class MailboxPass {
 public:
  MailboxPass(const ReceiveSettings& settings, std::filesystem::path dataDir, RunView& view, ReceiveOutcome& outcome)
      : settings_(settings), dataDir_(std::move(dataDir)), view_(view), outcome_(outcome) {}

  void run() {
    Pop3Client pop3;
    pop3.setHost(settings_.host);
    pop3.setPort(portNumber(settings_.port));
    pop3.setUsername(settings_.username);
    pop3.setPassword(settings_.password);
    pop3.setFetchLimits(settings_.fetchLimits);
    TlsServerFile tlsOffers = TlsServerFile::inDataDirectory(dataDir_);
    pop3.setTlsOffers(&tlsOffers);
    pop3.connect();
    const int count = pop3.messageCount();
    outcome_.messageCount = count;
    view_.setProgressPosition(0);
    Message message;
    for (int number = 1; number <= count; ++number) {
      view_.setProgressText(std::to_string(number) + " Emails of " + std::to_string(count) + " recieved");
      view_.setProgressMaximum(count);
      view_.setProgressPosition(number);
      message.clearAll();
      if (!fetch(pop3, number, message)) continue;
      if (message.subject != kApplicationSubject) continue;
      ++outcome_.applications;
      if (storeApplication(number, message) && settings_.deleteApplications) {
        pop3.deleteMessage(number);
        outcome_.deletedOnServer.push_back(number);
        view_.note("message " + std::to_string(number) + " deleted on the server");
      }
    }
    message.clearAll();
    // The stored files' names must be on disk before the server forgets the mails.
    syncStoredFiles(dataDir_);
    pop3.disconnect();
  }

 private:
  // Fetches message `number`; false when it is refused or cannot be read (the run goes on).
  bool fetch(Pop3Client& pop3, int number, Message& message) {
    std::exception_ptr failure;
    const bool sent = pop3.fetchMessage(number, [&](LineChannel& channel) {
      EndWatchingChannel watched(channel);
      try {
        if (readHeaderBlock(message, watched, "").empty()) readBody(message, watched, ".");
      } catch (...) {
        failure = std::current_exception();
        if (endsTheConnection(failure)) throw;
        if (!watched.sawEnd()) pop3.skipRestOfMessage(messageOf(failure));
      }
    });
    if (!sent) return false;
    if (failure) {
      message.clearAll();
      reportProblem("message " + std::to_string(number) + " could not be read: " + messageOf(failure));
      return false;
    }
    return true;
  }

  // Stores the CV tables of an application mail; true when every one of them was stored.
  bool storeApplication(int number, const Message& message) {
    struct Candidate {
      const Attachment* attachment;
      std::size_t record;
    };
    std::vector<Candidate> tables;
    std::set<std::string> namesOfThisMail;
    std::string collision;
    const std::set<std::string> existing = lowerCaseEntryNames(dataDir_);
    for (std::size_t i = 0; i < message.parts.size(); ++i) {
      const Attachment* attachment = message.parts.attachmentAt(i);
      if (attachment == nullptr) continue;
      outcome_.runNames.push_back(attachment->attachmentFileName);
      const AttachmentTarget target = attachmentTarget(attachment->attachmentFileName);
      outcome_.attachments.push_back({number, attachment->attachmentFileName, {}, target.refusal});
      if (!target.stored()) continue;
      const std::string lower = lowerCase(target.fileName);
      if (collision.empty() && (existing.contains(lower) || !namesOfThisMail.insert(lower).second)) {
        collision = target.fileName;
      }
      tables.push_back({attachment, outcome_.attachments.size() - 1});
    }
    if (!collision.empty()) {
      for (const Candidate& table : tables) {
        outcome_.attachments[table.record].reason = "kept on the server: " + collision + " is already in the data directory";
      }
      reportProblem("message " + std::to_string(number) + " was left on the server: " + data::forMessage(collision) +
                    " is already in the data directory");
      return false;
    }
    std::vector<std::string> storedNow;
    for (const Candidate& table : tables) {
      auto& record = outcome_.attachments[table.record];
      const std::string name = attachmentTarget(record.presented).fileName;
      std::string problem;
      try {
        if (storeExclusively(table.attachment->storedPath(), dataDir_, name) == StoreResult::Stored) {
          record.storedAs = name;
          storedNow.push_back(name);
          view_.note("stored " + name);
          continue;
        }
        problem = name + " is already in the data directory";
      } catch (const AttachmentStoreError& error) {
        problem = name + ": " + data::fromUtf8Lossy(error.what(), data::systemCodePage());
      }
      // Take back what this mail stored, so that its tables stay together on the server.
      for (const std::string& stored : storedNow) ::unlink((dataDir_ / stored).c_str());
      for (const Candidate& other : tables) {
        outcome_.attachments[other.record].storedAs.clear();
        outcome_.attachments[other.record].reason = "kept on the server: " + problem;
      }
      reportProblem("message " + std::to_string(number) + " was left on the server: " + data::forMessage(problem));
      return false;
    }
    return true;
  }

  // Keeps `problem` (UTF-8, as every error message) for the report and shows it as a note.
  void reportProblem(std::string problem) {
    view_.note(data::fromUtf8Lossy(problem, data::systemCodePage()));
    outcome_.messageProblems.push_back(std::move(problem));
  }

  const ReceiveSettings& settings_;
  std::filesystem::path dataDir_;
  RunView& view_;
  ReceiveOutcome& outcome_;
};

}  // namespace

std::string ReceiveOutcome::problemReport() const {
  std::string report;
  for (const std::string& problem : messageProblems) {
    if (!report.empty()) report += "\n";
    report += problem;
  }
  if (import.hasErrors()) {
    if (!report.empty()) report += "\n";
    report += import.errorReport();
  }
  return report;
}

ReceiveOutcome receiveApplications(data::Workspace& workspace, data::Dialogs& dialogs, RunView& view,
                                   const ReceiveSettings& settings) {
  ReceiveOutcome outcome;
  outcome.confirmed = dialogs.confirm(kInternetQuestion);
  data::BusyScope busy(dialogs);
  const std::filesystem::path dataDir = workspace.paths.dataDir();
  if (outcome.confirmed) {
    view.setProgressPosition(0);
    view.setProgressText("0 Emails von 0 empfangen");
  }
  view.runNetworkWork([&] {
    if (outcome.confirmed) MailboxPass(settings, dataDir, view, outcome).run();
    deleteFilesWithExtension(dataDir, ".mme");
    deleteFilesWithExtension(dataDir, ".tmp");
  });
  view.setProgressText(std::to_string(outcome.messageCount) + " Emails recieved");
  outcome.import = import::importCvFiles(workspace.candidates, dataDir);
  view.closeWindow();
  return outcome;
}

}  // namespace dz::mail
