/*
 * Mails each pending letter of the candidate table over an SMTP connection of its own, and keeps a
 * side-table record so that a letter whose final "." may have reached the server is not silently
 * sent twice. sendLetters reads the in-flight records (lettersInFlight) and drops those whose row
 * is no longer pending (dropStaleRecords). It then walks the rows; for each pending row it asks
 * about a recorded letter, checks the address (setRecipients) and sends. The record is added just
 * before the end of the data and removed in the same atomic step that writes the sent status, all
 * under the send lock.
 */
#include "exchange/send_run.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>

#include "candidates/letter_status.h"
#include "data/codepage.h"
#include "exchange/errors.h"
#include "import/cv_import.h"
#include "mail/message/header_decoding.h"
#include "exchange/tls_server_file.h"
#include "mail/message/message.h"
#include "mail/net/cancel_signal.h"
#include "mail/net/net_errors.h"
#include "mail/net/reply.h"
#include "mail/net/smtp_client.h"
#include "privacy/history.h"

namespace dz::mail {

namespace {

namespace status = candidates::letter_status;

// The port is converted only when a letter is actually mailed, so a bad port fails no run with
// nothing to send; when parseInteger gives no value, the text itself goes into
// IntegerConversionError.
int portNumber(const std::string& text) {
  if (auto value = parseInteger(text)) return *value;
  throw IntegerConversionError(text);
}

// Bytes below 0x20 and DEL count; bytes 0x80 and above pass, so UTF-8 text is not refused. For
// example, "a\tb" is refused because tab is 0x09.
bool hasControlCharacter(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// Fills the letter's recipients from the candidate's `Email`; the problem naming the candidate
// when that gives no address to mail to. A control character anywhere in the text, also inside
// an encoded word, is refused before parsing, since the parser would quietly keep what follows a
// line break.
std::optional<std::string> setRecipients(Message& letter, const std::string& email, const std::string& lastname,
                                         int row) {
  // Every refusal below returns this same text; the address is escaped first, so a line break in
  // it cannot split the error box's lines.
  const std::string problem = "The letter to " + data::forMessage(lastname) + " (row " + std::to_string(row) +
                              ") cannot be sent: the e-mail address '" +
                              data::forMessage(import::escapeControlCharacters(email)) + "' is not usable.";
  // One Message serves every letter, so without this a refused address could leave the previous
  // candidate's recipients in place.
  letter.recipients.clear();
  // Both the raw text and its decoded form are checked, since an encoded word may hide a line
  // break that only appears once decoded.
  if (hasControlCharacter(email) || hasControlCharacter(decodeHeaderText(email))) return problem;
  try {
    letter.recipients.setAddressListText(email);
  } catch (const EmailParseError&) {
    return problem;
  }
  // An address list that parses to no entry, such as an empty Email, is refused here.
  if (letter.recipients.empty()) return problem;
  for (const EmailAddress& recipient : letter.recipients) {
    // One entry without "@", or whose address or display name decodes to a control character,
    // refuses the whole letter.
    if (recipient.address.find('@') == std::string::npos) return problem;
    if (hasControlCharacter(decodeHeaderText(recipient.address)) || hasControlCharacter(decodeHeaderText(recipient.name)))
      return problem;
  }
  return std::nullopt;
}

struct FlightRecord {
  std::string key;
  std::string messageId;
};

// Row 42 with Message-ID "<m@x>" gives "42 <m@x>"; lettersInFlight parses exactly this form back.
std::string flightKey(std::int64_t rowId, std::string_view messageId) {
  return std::to_string(rowId) + " " + std::string(messageId);
}

// The letters in flight by row id; keys of another form are left alone.
std::map<std::int64_t, FlightRecord> lettersInFlight(const data::Table& candidates) {
  std::map<std::int64_t, FlightRecord> records;
  for (std::string& key : candidates.sideKeys(kLettersInFlight)) {
    const std::size_t blank = key.find(' ');
    // Keys without a blank, or with the blank first or last, are skipped, so neither the row id
    // nor the Message-ID is ever empty.
    if (blank == std::string::npos || blank == 0 || blank + 1 == key.size()) continue;
    std::int64_t rowId = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + blank, rowId);
    // from_chars must consume everything before the blank and give a positive id, so "0 <m>" and
    // "4x <m>" are skipped; a later key for the same row replaces an earlier one.
    if (error != std::errc() || end != key.data() + blank || rowId <= 0) continue;
    std::string messageId = key.substr(blank + 1);
    records[rowId] = {std::move(key), std::move(messageId)};
  }
  return records;
}

// Removes the records of rows that are gone or whose letter is no longer pending.
void dropStaleRecords(data::Table& candidates, std::map<std::int64_t, FlightRecord>& records) {
  const int statusPosition = candidates.fieldPosition("Status");
  for (auto it = records.begin(); it != records.end();) {
    const std::string stored = candidates.storedValues(it->first, std::span(&statusPosition, 1)).at(0);
    // sentFor gives an empty view for a status that is not pending, so a row already marked sent,
    // or whose status changed, loses its record.
    if (status::sentFor(stored).empty()) {
      candidates.removeSideKey(kLettersInFlight, it->second.key);
      it = records.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::string resendQuestion(std::string_view lastname, int row) {
  return "The letter to " + std::string(lastname) + " (row " + std::to_string(row) +
         ") was being sent when the program stopped last time; the server may have received it.\rSend it again?";
}

// The problems are joined with "\n" and no trailing break; with no problems the text is empty.
std::string SendOutcome::problemReport() const {
  std::string report;
  for (const std::string& problem : problems) {
    if (!report.empty()) report += "\n";
    report += problem;
  }
  return report;
}

SendOutcome sendLetters(data::Workspace& workspace, data::Dialogs& dialogs, RunView& view,
                        const SendSettings& settings) {
  SendOutcome outcome;
  Message letter;
  outcome.confirmed = dialogs.confirm(kInternetQuestion);
  // On no, the run returns before the busy cursor, the lock or any table access.
  if (!outcome.confirmed) return outcome;
  data::BusyScope busy(dialogs);
  data::Table& candidates = workspace.candidates;
  // One desk at a time sends, so that two desks never mail the same letter.
  const data::ScopedTableLock sending(candidates, data::kSendLock, "sending letters");
  // The records are read after the lock is taken, so no other desk adds or removes one meanwhile.
  std::map<std::int64_t, FlightRecord> inFlight = lettersInFlight(candidates);
  if (!inFlight.empty()) dropStaleRecords(candidates, inFlight);
  try {
    candidates.first();
    // isEmpty is checked after first(); on an empty table the loop never starts and nothing is
    // read or written.
    if (!candidates.isEmpty()) {
      for (int row = 1;; ++row) {
        const std::string pending = candidates.fieldByName("Status").asString();
        const std::string_view sent = status::sentFor(pending);
        if (!sent.empty()) {
          const std::string lastname = candidates.fieldByName("Lastname").asString();
          const std::string email = candidates.fieldByName("Email").asString();
          // A row without an id gives 0, which matches no record, because lettersInFlight keeps
          // only ids above 0.
          const std::int64_t rowId = candidates.currentRowId().value_or(0);
          const auto recorded = inFlight.find(rowId);
          bool skip = false;
          if (recorded != inFlight.end()) {
            // The answer is kept in interrupted either way; on no, the record stays, so the next
            // run asks again.
            const bool resend = dialogs.confirm(resendQuestion(lastname, row));
            outcome.interrupted.push_back({row, lastname, resend});
            if (!resend) {
              view.note("not sent again: the letter to " + lastname + " (row " + std::to_string(row) +
                        ") was being sent when the program stopped last time");
              skip = true;
            }
          }
          if (!skip) {
            if (const std::optional<std::string> problem = setRecipients(letter, email, lastname, row)) {
              // The note gets the problem in the system code page; problems keeps it in UTF-8, and
              // the loop goes on with the next row.
              view.note(data::fromUtf8Lossy(*problem, data::systemCodePage()));
              outcome.problems.push_back(*problem);
              skip = true;
            }
          }
          if (!skip) {
            letter.from.address = settings.username;
            letter.subject = std::string(kLetterSubject);
            letter.body = workspace.correspondence.lines();
            // A letter sent again keeps its Message-ID, so that mail programs can tell the copies.
            letter.messageId =
                recorded != inFlight.end() ? recorded->second.messageId : newMessageId(settings.username);
            const std::string key = flightKey(rowId, letter.messageId);
            // portNumber throws before any connection, so this letter's status and record stay as
            // they were.
            const int port = portNumber(settings.port);

            SmtpClient smtp;
            smtp.setHost(settings.host);
            smtp.setPort(port);
            smtp.setUsername(settings.username);
            smtp.setPassword(settings.password);
            smtp.setAuthentication(SmtpClient::Authentication::Login);
            // Login is set first and replaced by XOAUTH2 only when an access-token function is
            // given.
            if (settings.accessToken) smtp.setAuthentication(SmtpClient::Authentication::XOAuth2);
            TlsServerFile tlsOffers = TlsServerFile::inDataDirectory(workspace.paths.dataDir());
            smtp.setTlsOffers(&tlsOffers);
            // From here on the server may take the letter: record that, committed, first.
            smtp.setBeforeEndOfData(
                [&] { view.runTableWork([&] { candidates.addSideKey(kLettersInFlight, key); }); });
            view.runNetworkWork([&] {
              // The token is fetched inside the network work right before connecting; its
              // exception ends the run before the letter goes out.
              if (settings.accessToken) smtp.setAccessToken(settings.accessToken());
              smtp.connect();
              smtp.sendMail(letter);
            });
            // The server has the letter: the sent status and the end of the record land together.
            candidates.runAtomically([&] {
              candidates.edit();
              candidates.fieldByName("Status").setAsString(sent);
              candidates.post();
              candidates.removeSideKey(kLettersInFlight, key);
              privacy::recordEvent(candidates, rowId, privacy::Event::LetterSent, pending);
            });
            // The map entry goes as well, so the map keeps only records still in the table.
            inFlight.erase(rowId);
            outcome.sent.push_back({lastname, email, std::string(sent)});
            view.note("sent to " + email + " (" + lastname + "): " + std::string(sent));
            // QUIT comes only after the status is committed; if it fails, the exception ends the
            // run but the letter stays marked sent.
            view.runNetworkWork([&] { smtp.disconnect(); });
          }
        }
        candidates.next();
        if (candidates.eof()) break;
      }
    }
  } catch (const CancelledError&) {
    // The connection ends without a goodbye; no letter the server did not accept is marked sent.
    throw RunCancelled("Sending was cancelled: " + std::to_string(outcome.sent.size()) +
                       (outcome.sent.size() == 1 ? " letter was" : " letters were") +
                       " sent; the others stay pending.");
  }
  view.closeWindow();
  return outcome;
}

}  // namespace dz::mail
