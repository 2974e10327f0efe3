#include "exchange/send_run.h"

#include "candidates/letter_status.h"
#include "data/codepage.h"
#include "exchange/errors.h"
#include "exchange/tls_server_file.h"
#include "mail/message/message.h"
#include "mail/net/net_errors.h"
#include "mail/net/reply.h"
#include "mail/net/smtp_client.h"

namespace dz::mail {

namespace {

namespace status = candidates::letter_status;

int portNumber(const std::string& text) {
  if (auto value = parseInteger(text)) return *value;
  throw IntegerConversionError(text);
}

// Fills the letter's recipients from the candidate's `Email`; RecipientError naming the candidate
// when that gives no address to mail to.
void setRecipients(Message& letter, const std::string& email, const std::string& lastname, int row) {
  const auto refuse = [&] {
    return RecipientError("The letter to " + data::forMessage(lastname) + " (row " + std::to_string(row) +
                          ") cannot be sent: the e-mail address '" + data::forMessage(email) + "' is not usable.");
  };
  try {
    letter.recipients.setAddressListText(email);
  } catch (const EmailParseError&) {
    throw refuse();
  }
  if (letter.recipients.empty()) throw refuse();
  for (const EmailAddress& recipient : letter.recipients) {
    if (recipient.address.find('@') == std::string::npos) throw refuse();
  }
}

}  // namespace

SendOutcome sendLetters(data::Workspace& workspace, data::Dialogs& dialogs, RunView& view,
                        const SendSettings& settings) {
  SendOutcome outcome;
  Message letter;
  outcome.confirmed = dialogs.confirm(kInternetQuestion);
  if (!outcome.confirmed) return outcome;
  data::BusyScope busy(dialogs);
  data::Table& candidates = workspace.candidates;
  candidates.first();
  if (!candidates.isEmpty()) {
    for (int row = 1;; ++row) {
      const std::string pending = candidates.fieldByName("Status").asString();
      const std::string_view sent = status::sentFor(pending);
      if (!sent.empty()) {
        const std::string lastname = candidates.fieldByName("Lastname").asString();
        const std::string email = candidates.fieldByName("Email").asString();
        setRecipients(letter, email, lastname, row);
        letter.from.address = settings.username;
        letter.subject = std::string(kLetterSubject);
        letter.body = workspace.correspondence.lines();
        const int port = portNumber(settings.port);

        SmtpClient smtp;
        smtp.setHost(settings.host);
        smtp.setPort(port);
        smtp.setUsername(settings.username);
        smtp.setPassword(settings.password);
        smtp.setAuthentication(SmtpClient::Authentication::Login);
        TlsServerFile tlsOffers = TlsServerFile::inDataDirectory(workspace.paths.dataDir());
        smtp.setTlsOffers(&tlsOffers);
        view.runNetworkWork([&] {
          smtp.connect();
          smtp.sendMail(letter);
        });
        // The server has the letter: record that before anything else can fail.
        candidates.edit();
        candidates.fieldByName("Status").setAsString(sent);
        candidates.post();
        outcome.sent.push_back({lastname, email, std::string(sent)});
        view.note("sent to " + email + " (" + lastname + "): " + std::string(sent));
        view.runNetworkWork([&] { smtp.disconnect(); });
      }
      candidates.next();
      if (candidates.eof()) break;
    }
  }
  view.closeWindow();
  return outcome;
}

}  // namespace dz::mail
