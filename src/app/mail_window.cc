#include "app/mail_window.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <optional>

#include "app/accessible_names.h"
#include "app/error_box.h"
#include "app/message_box.h"
#include "app/main_window.h"
#include "app/operation_texts.h"
#include "app/placeholder_window.h"
#include "app/text_fit.h"
#include "app/text_conversion.h"
#include "app/window_run_view.h"
#include "mail/net/net_errors.h"
#include "mail/net/reply.h"
#include "mail/net/security.h"
#include "exchange/receive_run.h"
#include "exchange/errors.h"
#include "exchange/send_run.h"

namespace dz::app {

namespace {

// The window's font is 11 pixels high; the port security notes are a size smaller.
constexpr int kWindowFontPixels = 11;
constexpr int kNoteFontPixels = 10;

// Sizes of the kinds of control; positions are the window's own.
constexpr int kEditWidth = 121, kEditHeight = 21;
constexpr int kButtonWidth = 75, kButtonHeight = 25;
constexpr int kLabelHeight = 16;

QLabel* addLabel(QWidget* parent, const char* objectName, const char* text, QRect geometry) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setGeometry(geometry);
  return label;
}

QLineEdit* addEdit(QWidget* parent, const char* objectName, const char* text, QRect geometry) {
  auto* edit = new QLineEdit(QString::fromLatin1(text), parent);
  edit->setObjectName(QString::fromLatin1(objectName));
  edit->setGeometry(geometry);
  return edit;
}

}  // namespace

int portFromText(const QString& text) {
  const std::optional<int> port = mail::parseInteger(toCore(text));
  return port && *port >= 1 && *port <= 65535 ? *port : -1;
}

MailWindow::MailWindow(MainWindow& mainWindow, QWidget* parent) : QWidget(parent), mainWindow_(mainWindow) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Velmo - email"));
  resize(344, 413);
  QFont windowFont = font();
  windowFont.setPixelSize(kWindowFontPixels);
  setFont(windowFont);

  // Controls that take focus are created in their tab order.
  QLabel* userCaption =
      addLabel(this, "Label1", "Your username to send emails", QRect(8, 24, 150, kLabelHeight));
  QLabel* passwordCaption = addLabel(this, "Label2", "Password", QRect(8, 48, 150, kLabelHeight));
  userName_ = addEdit(this, "Edit1", "", QRect(160, 24, kEditWidth, kEditHeight));
  password_ = addEdit(this, "Edit2", "", QRect(160, 48, kEditWidth, kEditHeight));
  nameByCaption(*userCaption, *userName_);
  nameByCaption(*passwordCaption, *password_);
  password_->setEchoMode(QLineEdit::Password);

  const auto addButton = [this](const char* objectName, const char* caption, QPoint at,
                                void (MailWindow::*handler)()) {
    auto* button = new QPushButton(QString::fromLatin1(caption), this);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setGeometry(QRect(at, QSize(kButtonWidth, kButtonHeight)));
    // Enter (or Return) presses the button that has the focus, as Space does.
    button->setAutoDefault(true);
    connect(button, &QPushButton::clicked, this,
            [this, handler] { runHandler([&] { (this->*handler)(); }); });
  };
  addButton("Button1", "Send", {200, 80}, &MailWindow::button1Click);
  addButton("Button2", "Recieve", {80, 80}, &MailWindow::button2Click);

  QLabel* caption = addLabel(this, "Label3", "POP3", QRect(8, 128, 70, kLabelHeight));
  pop3Host_ = addEdit(this, "Edit3", "", QRect(80, 128, 241, kEditHeight));
  caption->setBuddy(pop3Host_);
  nameControl(*pop3Host_, QStringLiteral("POP3 server"));
  caption = addLabel(this, "Label4", "SMTP", QRect(8, 152, 70, kLabelHeight));
  smtpHost_ = addEdit(this, "Edit4", "", QRect(80, 152, 241, kEditHeight));
  caption->setBuddy(smtpHost_);
  nameControl(*smtpHost_, QStringLiteral("SMTP server"));

  progressText_ = addLabel(this, "Label7", "Emails", QRect(80, 184, 241, kLabelHeight));
  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(QStringLiteral("ProgressBar1"));
  progressBar_->setGeometry(80, 200, 150, 16);
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  nameControl(*progressBar_, QStringLiteral("Progress"));
  // While a run is on line: the one control that stays usable. Escape presses it too.
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton_->setObjectName(QStringLiteral("CancelButton"));
  cancelButton_->setGeometry(QRect(236, 196, 85, 24));
  cancelButton_->setProperty("staysEnabled", true);
  cancelButton_->hide();
  connect(cancelButton_, &QPushButton::clicked, this, [this] { runView_->cancel(); });

  caption = addLabel(this, "Label8", "Serverportnumber for POP3", QRect(8, 224, 134, kLabelHeight));
  pop3Port_ = addEdit(this, "Edit5", "110", QRect(144, 224, 57, kEditHeight));
  nameByCaption(*caption, *pop3Port_);
  caption = addLabel(this, "Label9", "Serverportnumber for SMTP", QRect(8, 248, 134, kLabelHeight));
  smtpPort_ = addEdit(this, "Edit6", "25", QRect(144, 248, 57, kEditHeight));
  nameByCaption(*caption, *smtpPort_);

  // What each port gives, as the runs will connect: beside its field.
  QFont noteFont = font();
  noteFont.setPixelSize(kNoteFontPixels);
  pop3Security_ = addLabel(this, "Pop3SecurityLabel", "", QRect(206, 224, 134, kEditHeight));
  smtpSecurity_ = addLabel(this, "SmtpSecurityLabel", "", QRect(206, 248, 134, kEditHeight));
  for (QLabel* note : {pop3Security_, smtpSecurity_}) note->setFont(noteFont);
  connect(pop3Port_, &QLineEdit::textChanged, this, &MailWindow::updateSecurityLabels);
  connect(smtpPort_, &QLineEdit::textChanged, this, &MailWindow::updateSecurityLabels);

  caption =
      addLabel(this, "Label10", "Delete Velmo Emails after reception", QRect(8, 280, 166, kLabelHeight));
  deleteMails_ = new QCheckBox(this);
  deleteMails_->setObjectName(QStringLiteral("CheckBox1"));
  deleteMails_->setGeometry(176, 280, 17, 17);
  nameByCaption(*caption, *deleteMails_);

  addButton("Button3", "Save", {80, 312}, &MailWindow::button3Click);
  addButton("Button4", "Delete", {200, 312}, &MailWindow::button4Click);
  addButton("Button5", "Close", {200, 344}, &MailWindow::button5Click);

  // Present but never shown.
  addLabel(this, "Label5", "Label5", QRect(8, 344, 40, kLabelHeight))->hide();
  addLabel(this, "Label6", "Label6", QRect(8, 368, 40, kLabelHeight))->hide();
  deleteWord_ = addEdit(this, "Edit7", "", QRect(80, 344, kEditWidth, kEditHeight));
  nameControl(*deleteWord_, QStringLiteral("Delete word"));
  deleteWord_->hide();

  updateSecurityLabels();
  // The captions keep their places beside their fields; a font wider than the designed one is
  // narrowed until each caption fits its width.
  for (QLabel* label : findChildren<QLabel*>()) {
    if (label != progressText_ && label != pop3Security_ && label != smtpSecurity_) fitTextToWidth(*label);
  }
  runView_ = std::make_unique<WindowRunView>(*this, *progressBar_,
                                             std::vector<QPointer<QWidget>>{&mainWindow_, this});
}

MailWindow::~MailWindow() = default;

void MailWindow::showInMode(Mode mode) {
  show();
  raise();
  activateWindow();
  const bool transfer = mode == Mode::Transfer;
  for (const char* name : {"Edit1", "Edit2", "Button1", "Button2"})
    control<QWidget>(name)->setEnabled(transfer);
  for (const char* name : {"Edit3", "Edit4", "Edit5", "Edit6", "CheckBox1", "Button3", "Button4"})
    control<QWidget>(name)->setEnabled(!transfer);
}

mail::AccountSettings MailWindow::settings() const {
  mail::AccountSettings s;
  s.pop3Host = toCore(pop3Host_->text());
  s.smtpHost = toCore(smtpHost_->text());
  s.pop3Port = toCore(pop3Port_->text());
  s.smtpPort = toCore(smtpPort_->text());
  s.deleteAfterReception = deleteMails_->isChecked();
  return s;
}

void MailWindow::setSettings(const mail::AccountSettings& settings) {
  pop3Host_->setText(fromCore(settings.pop3Host));
  smtpHost_->setText(fromCore(settings.smtpHost));
  pop3Port_->setText(fromCore(settings.pop3Port));
  smtpPort_->setText(fromCore(settings.smtpPort));
  deleteMails_->setChecked(settings.deleteAfterReception);
}

mail::AccountFile MailWindow::accountFile() const {
  return mail::AccountFile::inDataDirectory(mainWindow_.workspace().paths.dataDir());
}

void MailWindow::showEvent(QShowEvent* event) {
  if (!shownBefore_) {
    shownBefore_ = true;
    centreOnScreen(*this);
  }
  QWidget::showEvent(event);
  // A spontaneous show is the window system's (a window restored from an icon): it was not hidden.
  if (!event->spontaneous()) runHandler([this] { formShow(); });
}

void MailWindow::formShow() {
  mail::AccountSettings loaded = settings();
  accountFile().load(loaded);
  setSettings(loaded);
}

void MailWindow::button1Click() {
  const mail::SendSettings send{toCore(smtpHost_->text()), toCore(smtpPort_->text()),
                                toCore(userName_->text()), toCore(password_->text())};
  mail::SendOutcome outcome;
  runMailRun("SMTP", smtpHost_->text(), smtpPort_->text(), [&] {
    outcome = mail::sendLetters(mainWindow_.workspace(), mainWindow_.dialogs(), *runView_, send);
  });
  if (!runCompleted_) return;
  if (outcome.confirmed) {
    QString status = countOf(static_cast<long long>(outcome.sent.size()), "letter", "letters") + QStringLiteral(" sent");
    if (!outcome.problems.empty()) {
      status += QStringLiteral(", ") + QString::number(outcome.problems.size()) + QStringLiteral(" could not be sent");
    }
    mainWindow_.showStatus(status);
  }
  // The run has closed the window; letters it could not send are reported over the main window.
  const std::string report = outcome.problemReport();
  if (!report.empty()) showErrorBox(report);
}

void MailWindow::button2Click() {
  const mail::ReceiveSettings receive{toCore(pop3Host_->text()), toCore(pop3Port_->text()),
                                      toCore(userName_->text()), toCore(password_->text()),
                                      deleteMails_->isChecked()};
  mail::ReceiveOutcome outcome;
  runMailRun("POP3", pop3Host_->text(), pop3Port_->text(), [&] {
    outcome = mail::receiveApplications(mainWindow_.workspace(), mainWindow_.dialogs(), *runView_, receive);
  });
  if (!runCompleted_) return;
  if (outcome.confirmed) {
    QString done = countOf(outcome.applications, "application", "applications") + QStringLiteral(" received");
    if (outcome.applications > 0 || outcome.import.importedCount() > 0)
      done += QStringLiteral(", ") + countOf(outcome.import.importedCount(), "CV table", "CV tables") +
              QStringLiteral(" imported");
    const int kept = receive.deleteApplications
                         ? outcome.applications - static_cast<int>(outcome.deletedOnServer.size())
                         : 0;
    if (kept > 0) done += QStringLiteral(", %1 kept on the server").arg(kept);
    mainWindow_.showStatus(done);
  }
  // The run has closed the window; what it could not do is reported over the main window.
  const std::string report = outcome.problemReport();
  if (!report.empty()) showErrorBox(report);
}

void MailWindow::runMailRun(const char* protocol, const QString& host, const QString& port,
                            const std::function<void()>& run) {
  runCompleted_ = false;
  runView_->startRun();
  cancelButton_->show();
  struct HideWhenDone {
    QPushButton* button;
    ~HideWhenDone() { button->hide(); }
  } hide{cancelButton_};
  try {
    run();
    runCompleted_ = true;
  } catch (const mail::RunCancelled& cancelled) {
    mainWindow_.showStatus(QString::fromLatin1(protocol) == QStringLiteral("POP3") ? QStringLiteral("Receiving cancelled")
                                                                                     : QStringLiteral("Sending cancelled"));
    mainWindow_.dialogs().showMessage(toCore(QString::fromUtf8(cancelled.what())));
  } catch (const mail::IntegerConversionError&) {
    throw;  // the port as typed: no server to name
  } catch (const mail::NetError& error) {
    // The library's words stay; which server they concern follows on a line of their own.
    throw mail::NetError(
        mail::withServer(error.what(), protocol, host.trimmed().toStdString(), port.trimmed().toStdString()));
  }
}

void MailWindow::button3Click() {
  const mail::AccountSettings current = settings();
  mail::checkPorts(current);
  deleteWord_->setText(current.deleteAfterReception ? QString::fromLatin1(mail::AccountFile::kDeleteWord)
                                                    : QString());
  accountFile().save(current);
  mainWindow_.showStatus(QStringLiteral("Mail settings saved"));
}

void MailWindow::button4Click() {
  if (showBox(BoxKind::Warning, QStringLiteral("CAUTION !!!\rDo you want to reset the mail settings?\r"
                                               "POP3 and SMTP server, both ports and the deletion "
                                               "setting")) != BoxAnswer::Yes)
    return;
  mail::AccountSettings reset = settings();
  accountFile().reset(reset);
  setSettings(reset);
  deleteWord_->clear();
  mainWindow_.showStatus(QStringLiteral("Mail settings reset"));
}

void MailWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MailWindow::button5Click() { hide(); }

void MailWindow::setProgressText(const QString& text) {
  progressText_->setText(text);
  emit progressTextChanged(text);
}

void MailWindow::updateSecurityLabels() {
  const int pop3 = portFromText(pop3Port_->text());
  const int smtp = portFromText(smtpPort_->text());
  const auto shown = [](mail::Security security) {
    const std::string_view text = mail::securityText(security);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  };
  pop3Security_->setText(pop3 < 0 ? QString() : shown(mail::pop3Security(pop3)));
  smtpSecurity_->setText(smtp < 0 ? QString() : shown(mail::smtpSecurity(smtp)));
}

}  // namespace dz::app
