#pragma once

#include <functional>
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
  std::string password;  ///< `Edit2`; unused when `accessToken` is set
  /// OAuth 2.0 sign-in: when set, called before each SMTP session for an access token, and the
  /// login is SASL XOAUTH2 with it (only over TLS). Its failures end the run before that letter
  /// goes out; its status stays as it was. Empty: password login (AUTH LOGIN).
  std::function<std::string()> accessToken{};
};

/// The subject of every letter.
inline constexpr std::string_view kLetterSubject = "Your Application";

/// The side table of the candidate file that holds the letters in flight: one key per letter
/// whose final "." may have reached the server before its sent status was written, the
/// candidate's row id in decimal, a blank and the letter's Message-ID.
inline constexpr std::string_view kLettersInFlight = "letters_in_flight";

/// The question about a letter found in flight: "The letter to <Lastname> (row N) was being sent
/// when the program stopped last time; the server may have received it.\rSend it again?".
std::string resendQuestion(std::string_view lastname, int row);

/// What one send run did.
struct SendOutcome {
  struct SentLetter {
    std::string lastname;   ///< the candidate's `Lastname`
    std::string recipient;  ///< the candidate's `Email`
    std::string status;     ///< the status set, e.g. "Refusal was sent"
  };
  /// A pending letter that was in flight when an earlier run stopped.
  struct InterruptedLetter {
    int row = 0;            ///< the candidate's 1-based position in the table
    std::string lastname;   ///< the candidate's `Lastname`
    bool resent = false;    ///< the user asked to send it again (it is then in `sent` as well)
  };

  bool confirmed = false;
  std::vector<SentLetter> sent;
  std::vector<InterruptedLetter> interrupted;
  /// Letters that could not be sent, each named by row and last name ("The letter to Beta
  /// (row 2) cannot be sent: the e-mail address '' is not usable."); their status is unchanged.
  /// UTF-8, as error messages are.
  std::vector<std::string> problems;

  /// Every problem of the run in one UTF-8 text for the error box, one line each; empty when
  /// there was none.
  std::string problemReport() const;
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
/// Each letter is a plain text letter with a new Message-ID. Sending at most once: right before
/// the final "." the letter is recorded in `kLettersInFlight` (committed); the sent status and
/// the removal of that record are committed together after the 250. A pending letter found in
/// flight at a later run was perhaps delivered: `dialogs.confirm(resendQuestion(...))` decides;
/// yes sends it again under the same Message-ID, no leaves status and record as they are, so
/// that the next run asks again. Records of rows that are gone or no longer pending are removed.
///
/// A letter whose `Email` is unusable (empty, not an address list, an entry without "@", a
/// control character in the text or in a decoded display name) is skipped before connecting and
/// named in `problems`; the run goes on with the next letter.
///
/// Throws on the first other failure and stops there (the window stays open): the port text;
/// socket errors, time-outs and refusals of the server; a failure at "QUIT" (the letter then
/// keeps its sent status and is not mailed again). Letters mailed before keep their sent status.
/// The network part of each letter runs inside `view.runNetworkWork`; the record of a letter in
/// flight is written through `view.runTableWork`; other table work stays on the calling thread.
SendOutcome sendLetters(data::Workspace& workspace, data::Dialogs& dialogs, RunView& view,
                        const SendSettings& settings);

}  // namespace dz::mail
