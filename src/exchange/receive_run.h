#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/dialogs.h"
#include "data/workspace.h"
#include "import/cv_import.h"
#include "exchange/run_view.h"
#include "mail/net/pop3_client.h"

namespace dz::mail {

/// What a receive run needs from the mail window, read when the run starts.
struct ReceiveSettings {
  std::string host;      ///< POP3 server (`Edit3`)
  std::string port;      ///< POP3 port as typed (`Edit5`); converted when the run goes on line
  std::string username;  ///< `Edit1`
  std::string password;  ///< `Edit2`; unused when `accessToken` is set
  bool deleteApplications = false;  ///< `CheckBox1`: delete application mails on the server
  /// Bounds on each fetched message (tests make them small).
  Pop3Client::FetchLimits fetchLimits{};
  /// OAuth 2.0 sign-in: when set, called right before connecting for an access token, and the
  /// login is SASL XOAUTH2 with it (only over TLS). Its failures (signin::SigninError and kinds)
  /// end the run before anything is fetched or deleted. Empty: password login.
  std::function<std::string()> accessToken{};
};

/// The subject that makes a mail an application (compared exactly).
inline constexpr std::string_view kApplicationSubject = "Velmo application";

/// What one receive run did.
struct ReceiveOutcome {
  /// An attachment of an application mail and what became of it.
  struct AttachmentRecord {
    int message = 0;         ///< 1-based message number
    std::string presented;   ///< the name as the mail gives it
    std::string storedAs;    ///< the file name in the data directory; empty when not stored
    std::string reason;      ///< why it was not stored; empty when stored
  };

  bool confirmed = false;          ///< the user answered the internet question with yes
  int messageCount = 0;            ///< messages in the mailbox
  int applications = 0;            ///< application mails among them
  std::vector<std::string> runNames;  ///< every attachment name of every application mail, in order
  std::vector<AttachmentRecord> attachments;
  std::vector<int> deletedOnServer;   ///< message numbers deleted (the server confirmed the goodbye)
  /// Messages that could not be read ("message 3 could not be read: reason") or whose CV tables
  /// could not be stored; each stays on the server. UTF-8, as error messages are.
  std::vector<std::string> messageProblems;
  import::ImportResult import;   ///< the import that ends the run

  /// Every problem of the run in one UTF-8 text for the error box, one line each (messages, then
  /// the import's report); empty when there was none.
  std::string problemReport() const;
};

/// Receives the applications of the POP3 mailbox: the "Recieve" button of the mail window.
///
/// 1. Asks the internet question (`dialogs.confirm`). On no, goes on with step 5.
/// 2. Shows the busy cursor (restored at the end, also on failure), sets the progress to
///    "0 Emails von 0 empfangen" and 0.
/// 3. Connects and logs in (`settings`; the port converted from its text, failing with
///    "'<text>' ist kein gültiger Integerwert"), asks the message count N and fetches every
///    message i = 1..N, showing "i Emails of N recieved" with the bar at i of N. A message that
///    cannot be read is left on the server and named in `messageProblems`; the run goes on once
///    the rest of it has been skipped. A message the server does not end within the
///    `fetchLimits` (while reading it, or while skipping it) ends the run with
///    `MessageNotEndedError`. STLS is used when the server offers it; the servers that offered it
///    are noted in the data directory's `tls-servers.txt` (TlsServerFile), and one that stops
///    offering it gets no password (`EncryptionWithdrawnError`).
/// 4. For an application mail (subject exactly "Velmo application"), every attachment name joins
///    `runNames`. Its CV tables (a ".db" with the ".mb" of the same name, letter case aside; see
///    attachmentTarget) are stored in the data directory pair by pair, the blob file first, each
///    file created exclusively (a temporary file in the data directory, then a hard link under the
///    name, so nothing is ever overwritten and no link is followed) and flushed to disk before the
///    goodbye. A pair whose content was imported before (import::ImportedContent) is not stored
///    again; one whose files already lie there with the same content (left by a run that was
///    broken off) counts as stored; when a different CV holds its names, it is stored as
///    "<name>-2", "<name>-3", ... The mail is deleted on the server (with `deleteApplications`)
///    only when it brought at least one pair and every pair is now stored or was taken in, and
///    nothing else in it looks like a lost CV table: a damaged table, a table name that cannot be
///    used, a table without its blob file or the other way round, a name carried twice. Otherwise
///    it stays on the server and `messageProblems` says why. Then "QUIT"; the deletions are
///    reported (`deletedOnServer`, notes) once the server has confirmed it.
/// 5. Deletes every "*.mme" and "*.tmp" file of the data directory (failures ignored); the "*.tmp"
///    files also before step 3, since a run broken off may have left its temporary files there.
/// 6. Shows "N Emails recieved" (0 after no), runs the CV import on the GUI thread (its failures
///    go into `import`, not thrown), and closes the window (`view.closeWindow`).
///
/// Steps 3 and 4 and the deletion of step 5 run inside `view.runNetworkWork`.
///
/// Throws on failures that end the run: the port text, the connection (socket errors, time-outs,
/// the server closing), replies the server refuses. What was stored stays stored; the connection
/// is closed without "QUIT", so no deletion of the failed run is carried out; the window stays
/// open. data::TableError when the candidate table is not open (the import cannot run).
ReceiveOutcome receiveApplications(data::Workspace& workspace, data::Dialogs& dialogs, RunView& view,
                                   const ReceiveSettings& settings);

}  // namespace dz::mail
