#include "exchange/receive_run.h"

#include <unistd.h>

#include <exception>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>

#include "data/codepage.h"
#include "exchange/attachment_names.h"
#include "mail/message/forwarded_messages.h"
#include "mail/message/message.h"
#include "mail/message/message_reader.h"
#include "mail/message/part_readers.h"
#include "mail/net/cancel_signal.h"
#include "mail/net/net_errors.h"
#include "mail/net/pop3_client.h"
#include "mail/net/reply.h"
#include "exchange/errors.h"
#include "exchange/stored_files.h"
#include "import/content_record.h"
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
  } catch (const CancelledError&) {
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
  MailboxPass(const ReceiveSettings& settings, std::filesystem::path dataDir, const import::ImportedContent& imported,
              RunView& view, ReceiveOutcome& outcome, int& read)
      : settings_(settings),
        dataDir_(std::move(dataDir)),
        imported_(imported),
        view_(view),
        outcome_(outcome),
        read_(read) {}

  void run() {
    // The names taken in the data directory, known once for the run and kept current as files are
    // stored (the exclusive create guards against anything else adding one meanwhile).
    for (const std::string& name : entryNames(dataDir_)) entries_.emplace(lowerCase(name), name);
    Pop3Client pop3;
    pop3.setHost(settings_.host);
    pop3.setPort(portNumber(settings_.port));
    pop3.setUsername(settings_.username);
    pop3.setPassword(settings_.password);
    if (settings_.accessToken) pop3.setAccessToken(settings_.accessToken());
    pop3.setFetchLimits(settings_.fetchLimits);
    TlsServerFile tlsOffers = TlsServerFile::inDataDirectory(dataDir_);
    pop3.setTlsOffers(&tlsOffers);
    pop3.connect();
    const int count = pop3.messageCount();
    outcome_.messageCount = count;
    view_.setProgressPosition(0);
    Message message;
    // Decoded attachments stay in the data directory: a run killed at any point leaves applicants'
    // data nowhere else (the next run removes the temporary files).
    message.attachmentDirectory = dataDir_;
    std::vector<int> deleted;
    for (int number = 1; number <= count; ++number) {
      view_.setProgressText(std::to_string(number) + " Emails of " + std::to_string(count) + " recieved");
      view_.setProgressMaximum(count);
      view_.setProgressPosition(number);
      message.clearAll();
      const bool fetched = fetch(pop3, number, message);
      read_ = number;
      if (!fetched) continue;
      if (message.subject != kApplicationSubject) continue;
      ++outcome_.applications;
      // Tables in forwarded mails count as if attached directly.
      expandForwardedMessages(message);
      if (storeApplication(number, message) && settings_.deleteApplications) {
        pop3.deleteMessage(number);
        deleted.push_back(number);
      }
    }
    message.clearAll();
    // The stored files' names must be on disk before the server forgets the mails.
    syncStoredFiles(dataDir_);
    // The server carries the deletions out at the goodbye, and says so in its reply.
    const bool confirmed = pop3.quit();
    if (!confirmed && !deleted.empty()) {
      reportProblem("the server did not confirm the end of the session: the " + std::to_string(deleted.size()) +
                    " mail(s) marked for deletion may still be on it (a later run takes nothing in twice)");
      return;
    }
    for (const int number : deleted) {
      outcome_.deletedOnServer.push_back(number);
      view_.note("message " + std::to_string(number) + " deleted on the server");
    }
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

  // One CV table file of an application mail.
  struct TableFile {
    const Attachment* attachment = nullptr;
    std::size_t record = 0;  // its entry in outcome_.attachments
    std::string name;        // the name it is stored under (last component of the presented name)
  };
  // A table with its blob file, both from the same mail.
  struct TablePair {
    TableFile table;
    TableFile blob;
  };

  // Stores the CV table pairs of an application mail; true when the mail can go: it brought at
  // least one pair, every pair is now in the data directory or was taken in before, and nothing
  // else of it that looks like a CV table was lost (damaged, unusable name, half a pair).
  bool storeApplication(int number, const Message& message) {
    std::vector<std::string> problems;
    std::map<std::string, TableFile> tables;  // by lower-case stem: ".db" files
    std::map<std::string, TableFile> blobs;   // and ".mb" files
    std::set<std::string> twice;
    std::set<std::string> failed;  // stems of tables reported already: their partners are no news
    for (std::size_t i = 0; i < message.parts.size(); ++i) {
      const Attachment* attachment = message.parts.attachmentAt(i);
      if (attachment == nullptr) continue;
      const std::string& presented = attachment->attachmentFileName;
      outcome_.runNames.push_back(presented);
      const AttachmentTarget target = attachmentTarget(presented);
      outcome_.attachments.push_back({number, presented, {}, target.refusal});
      const std::size_t record = outcome_.attachments.size() - 1;
      const bool forwarded = isForwardedMessageType(attachment->contentType());
      if (attachment->damaged() && (forwarded || hasTableExtension(presented))) {
        // A table, or a forwarded mail that may hold tables, whose bytes cannot be trusted.
        const std::string what = forwarded ? "a forwarded mail" : quoted(presented);
        outcome_.attachments[record].reason = "damaged: " + attachment->damageReason();
        problems.push_back(what + " is damaged (" + attachment->damageReason() + ")");
        if (target.stored()) failed.insert(stemOf(target.fileName));
        continue;
      }
      if (!target.stored()) {
        // Attachments that are no CV tables (a photo, a letter, a forwarded mail, whose tables
        // follow as attachments of their own) are passed over; a table whose name cannot be used
        // would be lost with the mail.
        if (hasTableExtension(presented)) problems.push_back(quoted(presented) + ": " + target.refusal);
        continue;
      }
      const std::string lower = lowerCase(target.fileName);
      auto& kind = lower.ends_with(".db") ? tables : blobs;
      const std::string stem = stemOf(target.fileName);
      if (!kind.emplace(stem, TableFile{attachment, record, target.fileName}).second) {
        if (twice.insert(lower).second) problems.push_back("it carries " + target.fileName + " twice");
        outcome_.attachments[record].reason = "the mail carries this name twice";
      }
    }
    std::vector<TablePair> pairs;
    for (const auto& [stem, table] : tables) {
      if (twice.contains(stem + ".db")) continue;
      const auto blob = blobs.find(stem);
      if (blob == blobs.end() && failed.contains(stem)) continue;
      if (blob == blobs.end()) {
        outcome_.attachments[table.record].reason = "its blob file (.mb) is missing";
        problems.push_back(table.name + " comes without its blob file (.mb)");
        continue;
      }
      if (twice.contains(stem + ".mb")) continue;
      pairs.push_back({table, blob->second});
    }
    for (const auto& [stem, blob] : blobs) {
      if (!tables.contains(stem) && !failed.contains(stem)) {
        outcome_.attachments[blob.record].reason = "its table file (.db) is missing";
        problems.push_back(blob.name + " comes without its table file (.db)");
      }
    }
    bool complete = !pairs.empty();
    for (const TablePair& pair : pairs) {
      if (const std::string problem = storePair(pair); !problem.empty()) {
        problems.push_back(problem);
        complete = false;
      }
    }
    if (pairs.empty() && problems.empty()) problems.push_back("it carries no CV table (.db with .mb)");
    for (const std::string& problem : problems) {
      reportProblem("message " + std::to_string(number) + " was left on the server: " + data::forMessage(problem));
    }
    return complete && problems.empty();
  }

  // Puts one pair into the data directory, or finds it there or taken in already. Returns why it
  // could not, or empty text.
  std::string storePair(const TablePair& pair) {
    import::PairContent content;
    try {
      content.table = import::digestOfFile(pair.table.attachment->storedPath());
      content.blob = import::digestOfFile(pair.blob.attachment->storedPath());
    } catch (const std::exception& error) {
      return pair.table.name + ": " + data::fromUtf8Lossy(error.what(), data::systemCodePage());
    }
    auto& tableRecord = outcome_.attachments[pair.table.record];
    auto& blobRecord = outcome_.attachments[pair.blob.record];
    if (imported_.contains(content)) {
      tableRecord.reason = blobRecord.reason = "taken in before (a CV with the same content was imported)";
      view_.note(pair.table.name + " was taken in before");
      return {};
    }
    // The pair's own names, or when a different CV holds them, "<stem>-2", "<stem>-3", ...: a
    // file that lies there with the same content is the pair itself, left by a broken-off run.
    const std::string stem = pair.table.name.substr(0, pair.table.name.size() - 3);
    const std::string tableExtension = pair.table.name.substr(pair.table.name.size() - 3);
    const std::string blobExtension = pair.blob.name.substr(pair.blob.name.size() - 3);
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
      const std::string base = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
      const std::string tableName = base + tableExtension;
      const std::string blobName = base + blobExtension;
      if (tableName.size() > kMaxFileName) break;
      const Presence table = presenceOf(tableName, content.table);
      const Presence blob = presenceOf(blobName, *content.blob);
      if (table == Presence::Different || blob == Presence::Different) continue;
      try {
        // The blob file first: a run broken off in between leaves at worst a lone blob file, which
        // the import removes, never a table without its blobs.
        if (blob == Presence::Absent) storeFile(pair.blob, blobName);
        if (table == Presence::Absent) storeFile(pair.table, tableName);
      } catch (const std::exception& error) {
        return data::fromUtf8Lossy(error.what(), data::systemCodePage());
      }
      blobRecord.storedAs = blobName;
      tableRecord.storedAs = tableName;
      blobRecord.reason = tableRecord.reason = "";
      if (table == Presence::Same && blob == Presence::Same) view_.note(tableName + " is already in the data directory");
      return {};
    }
    tableRecord.reason = blobRecord.reason = "no free name in the data directory";
    return pair.table.name + " has no free name in the data directory";
  }

  enum class Presence { Absent, Same, Different };

  // Whether the data directory holds `name` (letter case aside), and with the content `digest`.
  Presence presenceOf(const std::string& name, const import::ContentDigest& digest) {
    const auto entry = entries_.find(lowerCase(name));
    if (entry == entries_.end()) return Presence::Absent;
    try {
      return import::digestOfFile(dataDir_ / entry->second) == digest ? Presence::Same : Presence::Different;
    } catch (const std::exception&) {
      return Presence::Different;  // a directory, a link, a file that cannot be read: not ours
    }
  }

  void storeFile(const TableFile& file, const std::string& name) {
    StoreResult result;
    try {
      result = storeExclusively(file.attachment->storedPath(), dataDir_, name);
    } catch (const std::exception& error) {
      throw std::runtime_error(name + ": " + error.what());
    }
    if (result != StoreResult::Stored) {
      throw std::runtime_error(name + " appeared in the data directory while it was being stored");
    }
    entries_.emplace(lowerCase(name), name);
    view_.note("stored " + name);
  }

  // A table's name less its extension, in lower case: what a table and its blob file share.
  static std::string stemOf(const std::string& name) { return lowerCase(name.substr(0, name.size() - 3)); }

  static std::string quoted(std::string_view name) { return "\"" + import::escapeControlCharacters(name) + "\""; }

  // Keeps `problem` (UTF-8, as every error message) for the report and shows it as a note.
  void reportProblem(std::string problem) {
    view_.note(data::fromUtf8Lossy(problem, data::systemCodePage()));
    outcome_.messageProblems.push_back(std::move(problem));
  }

  static constexpr int kMaxNameAttempts = 99;
  static constexpr std::size_t kMaxFileName = 255;

  const ReceiveSettings& settings_;
  std::filesystem::path dataDir_;
  const import::ImportedContent& imported_;
  std::map<std::string, std::string> entries_;  // the data directory's names: lower case to as found
  RunView& view_;
  ReceiveOutcome& outcome_;
  int& read_;  // messages read so far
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
  // One desk at a time receives: two desks at one mailbox would fetch the same mails.
  const data::ScopedTableLock intake(workspace.candidates, data::kIntakeLock, "receiving or importing applications");
  const std::filesystem::path dataDir = workspace.paths.dataDir();
  if (outcome.confirmed) {
    view.setProgressPosition(0);
    view.setProgressText("0 Emails von 0 empfangen");
  }
  const import::ImportedContent imported = import::ImportedContent::load(workspace.candidates);
  int read = 0;  // messages looked at, for the report of a cancelled run
  try {
    view.runNetworkWork([&] {
      // Temporary files of a run that was broken off hold applicants' data: gone before anything.
      deleteFilesWithExtension(dataDir, ".tmp");
      if (outcome.confirmed) MailboxPass(settings, dataDir, imported, view, outcome, read).run();
      deleteFilesWithExtension(dataDir, ".mme");
      deleteFilesWithExtension(dataDir, ".tmp");
    });
  } catch (const CancelledError&) {
    // The connection ended without a goodbye, so the server deletes nothing.
    int stored = 0;
    for (const auto& attachment : outcome.attachments) stored += attachment.storedAs.empty() ? 0 : 1;
    const std::string when = read == 0 ? "before any mail was read"
                                       : "after " + std::to_string(read) + " of " +
                                             std::to_string(outcome.messageCount) + " mails";
    throw RunCancelled("Receiving was cancelled " + when + "; nothing was deleted on the server." +
                       (stored == 0 ? std::string()
                                    : " " + std::to_string(stored) +
                                          " CV table file(s) were stored in the data folder; the next receive "
                                          "or import takes them in."));
  }
  view.setProgressText(std::to_string(outcome.messageCount) + " Emails recieved");
  std::set<std::string> fromMail;
  for (const auto& attachment : outcome.attachments) {
    if (!attachment.storedAs.empty()) fromMail.insert(attachment.storedAs);
  }
  outcome.import = import::importCvFiles(workspace.candidates, dataDir, fromMail);
  view.closeWindow();
  return outcome;
}

}  // namespace dz::mail
