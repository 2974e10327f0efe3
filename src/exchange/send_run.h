#pragma once

#include <string>
#include <vector>

#include "data/dialogs.h"
#include "data/workspace.h"
#include "exchange/run_view.h"

namespace dz::mail {

/// What a send run needs from the mail window, read when the run starts.
struct SendSettings {
  std::string host;      ///< SMTP server (`Edit4`)
  std::string port;      ///< SMTP port as typed (`Edit6`); converted when a letter is mailed
  std::string username;  ///< `Edit1`: the login and the sender address of every letter
  std::string password;  ///< `Edit2`
};

/// The subject of every letter.
inline constexpr std::string_view kLetterSubject = "Your Application";

/// What one send run did.
struct SendOutcome {
  struct SentLetter {
    std::string lastname;   ///< the candidate's `Lastname`
    std::string recipient;  ///< the candidate's `Email`
    std::string status;     ///< the status set, e.g. "Refusal was sent"
  };

  bool confirmed = false;
  std::vector<SentLetter> sent;
};

/// Mails every pending letter: the "Send" button of the mail window.
///
/// Asks the internet question (on no: nothing happens, the window stays open). Otherwise, with
/// the busy cursor, walks the candidate table from the first row to the last; a candidate whose
/// `Status` is exactly "Refusal", "Interview invitation" or "Send CV" gets its `Correspondence`
/// lines mailed to its `Email` (subject "Your Application", sender and login `username`, AUTH LOGIN
/// when the server offers it), each letter over a connection of its own (the servers that offered
/// STARTTLS noted in the data directory's `tls-servers.txt`, see TlsServerFile); as soon as the server has
/// accepted the letter (250 after the data), the status becomes its sent value and is posted, and
/// only then the client says "QUIT". At the end the window closes (`view.closeWindow`). A table
/// without rows is not written to.
///
/// Throws on the first failure and stops there (the window stays open): RecipientError before
/// connecting when the candidate's `Email` is empty or not an address list; the port text; socket
/// errors, time-outs and refusals of the server; a failure at "QUIT" (the letter then keeps its
/// sent status and is not mailed again). Letters mailed before keep their sent status. The
/// network part of each letter runs inside `view.runNetworkWork`; table work stays on the
/// calling thread.
SendOutcome sendLetters(data::Workspace& workspace, data::Dialogs& dialogs, RunView& view,
                        const SendSettings& settings);

}  // namespace dz::mail
