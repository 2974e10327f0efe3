/*
 * Builds the mail window from fixed-position controls and ties them to the account file, the
 * sign-in file and the mail runs. showInMode switches between transfer mode (user name, password,
 * Send, Receive, sign-in) and settings mode (hosts, ports, deletion, provider, sign-in method).
 * Each show that the window system did not cause reloads both files into the controls, and Save
 * writes both back. Send and Receive go through runMailRun, which sets runCompleted_ and adds the
 * server to network errors. Sign-in runs on a worker thread while a local event loop keeps the
 * window painting.
 */
#include "app/mail_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEventLoop>
#include <QUrl>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <exception>
#include <optional>
#include <thread>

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
#include "signin/sign_in.h"
#include "signin/signin_errors.h"

namespace dz::app {

namespace {

// The window's font is 11 pixels high; the port security notes are a size smaller.
constexpr int kWindowFontPixels = 11;
constexpr int kNoteFontPixels = 10;

// Sizes of the kinds of control; positions are the window's own.
constexpr int kEditWidth = 121, kEditHeight = 21;
constexpr int kButtonWidth = 75, kButtonHeight = 25;
constexpr int kLabelHeight = 16;

// The label is owned by parent and deleted with it. Its object name is the one that lookups such
// as showInMode's control<> use.
QLabel* addLabel(QWidget* parent, const char* objectName, const char* text, QRect geometry) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setGeometry(geometry);
  return label;
}

// Same as addLabel for a line edit with initial text. The text is read as Latin-1, so only ASCII
// literals are passed.
QLineEdit* addEdit(QWidget* parent, const char* objectName, const char* text, QRect geometry) {
  auto* edit = new QLineEdit(QString::fromLatin1(text), parent);
  edit->setObjectName(QString::fromLatin1(objectName));
  edit->setGeometry(geometry);
  return edit;
}

// The provider presets of `ProviderCombo`, after its first item ("Choose a provider…").
struct Preset {
  const char* name;
  const char* pop3Host;
  const char* smtpHost;
  const char* smtpPort;
  // applyPreset sets SigninMethodCombo's index to this value cast to int, and signinSettings casts
  // the index back, so the combo's item order must match the enum's values.
  signin::Method method;
};
// Preset i here is combo item i + 1, because item 0 is the prompt. The POP3 port is not stored:
// applyPreset sets 995 for every preset.
constexpr Preset kPresets[] = {
    {"Microsoft 365", "outlook.office365.com", "smtp.office365.com", "587", signin::Method::Microsoft},
    {"Google", "pop.gmail.com", "smtp.gmail.com", "465", signin::Method::Google},
    {"IONOS", "pop.ionos.de", "smtp.ionos.de", "465", signin::Method::Password},
    {"Strato", "pop3.strato.de", "smtp.strato.de", "465", signin::Method::Password},
};

// Reads exactly text.size() bytes as UTF-8, so a string_view that is not null-terminated converts
// correctly.
QString qText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// Returns the typed port, or -1 when it does not parse as an integer or lies outside 1 to 65535.
// For example "995" gives 995, while "0", "70000" and "" give -1, which updateSecurityLabels shows
// as an empty note.
int portFromText(const QString& text) {
  const std::optional<int> port = mail::parseInteger(toCore(text));
  return port && *port >= 1 && *port <= 65535 ? *port : -1;
}

MailWindow::MailWindow(MainWindow& mainWindow, QWidget* parent) : QWidget(parent), mainWindow_(mainWindow) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Velmo - email"));
  // The size of the first block of controls. It grows to 688 high once the sign-in section is
  // added below.
  resize(344, 413);
  QFont windowFont = font();
  // A pixel size keeps the text in step with the pixel geometries the controls are given below.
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

  // Every button made here calls its handler through runHandler. An exception from a click
  // therefore ends in the error box rather than leaving the Qt slot. The member pointer lets one
  // lambda serve all five buttons.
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

  // Its resting text is "Emails". setProgressText replaces it during sign-in, and signInClick puts
  // "Emails" back afterwards.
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
  // runView_ is created at the end of the constructor. The button stays hidden until runMailRun
  // shows it, so runView_ exists before any click can reach this.
  connect(cancelButton_, &QPushButton::clicked, this, [this] { runView_->cancel(); });

  caption = addLabel(this, "Label8", "Serverportnumber for POP3", QRect(8, 224, 134, kLabelHeight));
  // The standard plain ports are the defaults: 110 here and 25 for SMTP. applyPreset replaces them
  // with 995 and the preset's SMTP port.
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
  // Every edit of either port field recomputes both notes.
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
  // Hidden, but it mirrors the saved deletion setting: button3Click writes the delete word into it
  // when deletion is on, and button4Click clears it.
  deleteWord_ = addEdit(this, "Edit7", "", QRect(80, 344, kEditWidth, kEditHeight));
  nameControl(*deleteWord_, QStringLiteral("Delete word"));
  deleteWord_->hide();

  // The sign-in, below the original controls.
  resize(344, 688);
  QLabel* providerCaption = addLabel(this, "ProviderLabel", "Provider", QRect(8, 400, 70, kLabelHeight));
  provider_ = new QComboBox(this);
  provider_->setObjectName(QStringLiteral("ProviderCombo"));
  provider_->setGeometry(80, 400, 241, kEditHeight);
  nameByCaption(*providerCaption, *provider_);
  // Item 0 has no preset, and applyPreset ignores it.
  provider_->addItem(QStringLiteral("Choose a provider…"));
  for (const Preset& preset : kPresets) provider_->addItem(QString::fromLatin1(preset.name));
  // activated fires only on the user's own choice, so setting the index from code never overwrites
  // hosts and ports.
  connect(provider_, &QComboBox::activated, this, [this](int index) { applyPreset(index); });
  QLabel* methodCaption = addLabel(this, "SigninMethodLabel", "Sign-in", QRect(8, 424, 70, kLabelHeight));
  method_ = new QComboBox(this);
  method_->setObjectName(QStringLiteral("SigninMethodCombo"));
  method_->setGeometry(80, 424, 241, kEditHeight);
  nameByCaption(*methodCaption, *method_);
  for (const signin::Method method :
       {signin::Method::Password, signin::Method::Microsoft, signin::Method::Google, signin::Method::Custom}) {
    method_->addItem(qText(signin::methodText(method)));
  }
  // Fires for user and programmatic changes alike, such as those from setSigninSettings and
  // applyPreset. It enables the fields the new method uses and refreshes the signed-in note.
  connect(method_, &QComboBox::currentIndexChanged, this, [this] {
    updateSigninControls();
    updateSigninState();
  });
  // Puts a caption and a full-width edit on one row at height y and returns the edit.
  const auto addSigninEdit = [this](const char* labelName, const char* text, const char* editName, int y) {
    QLabel* label = addLabel(this, labelName, text, QRect(8, y, 70, kLabelHeight));
    QLineEdit* field = addEdit(this, editName, "", QRect(80, y, 241, kEditHeight));
    nameByCaption(*label, *field);
    return field;
  };
  clientId_ = addSigninEdit("ClientIdLabel", "Client ID", "ClientIdEdit", 448);
  clientSecret_ = addSigninEdit("ClientSecretLabel", "Client secret", "ClientSecretEdit", 472);
  clientSecret_->setEchoMode(QLineEdit::Password);
  tenant_ = addSigninEdit("TenantLabel", "Tenant", "TenantEdit", 496);
  // The default tenant is only a placeholder, so an untouched field is read back by signinSettings
  // as an empty tenant.
  tenant_->setPlaceholderText(qText(signin::kMicrosoftDefaultTenant));
  authorizeUrl_ = addSigninEdit("AuthorizeUrlLabel", "Authorize URL", "AuthorizeUrlEdit", 520);
  tokenUrl_ = addSigninEdit("TokenUrlLabel", "Token URL", "TokenUrlEdit", 544);
  deviceUrl_ = addSigninEdit("DeviceUrlLabel", "Device URL", "DeviceUrlEdit", 568);
  scope_ = addSigninEdit("ScopeLabel", "Scope", "ScopeEdit", 592);
  // Like the buttons made by addButton, it runs its handler through runHandler, so sign-in errors
  // reach the error box.
  signInButton_ = new QPushButton(QStringLiteral("Sign in…"), this);
  signInButton_->setObjectName(QStringLiteral("SignInButton"));
  signInButton_->setGeometry(QRect(QPoint(80, 624), QSize(kButtonWidth, kButtonHeight)));
  signInButton_->setAutoDefault(true);
  connect(signInButton_, &QPushButton::clicked, this, [this] { runHandler([this] { signInClick(); }); });
  deviceCode_ = new QCheckBox(QStringLiteral("with a device code"), this);
  deviceCode_->setObjectName(QStringLiteral("DeviceCodeCheckBox"));
  deviceCode_->setGeometry(164, 628, 157, 17);
  signinState_ = addLabel(this, "SigninStateLabel", "", QRect(80, 656, 241, kLabelHeight));
  // The state depends on the user name. It is refreshed once editing of that field ends, not on
  // every keystroke.
  connect(userName_, &QLineEdit::editingFinished, this, [this] { updateSigninState(); });
  updateSigninControls();

  updateSecurityLabels();
  // The captions keep their places beside their fields; a font wider than the designed one is
  // narrowed until each caption fits its width.
  for (QLabel* label : findChildren<QLabel*>()) {
    // These four labels get their texts later at run time, so they are left out of the one-time
    // fitting.
    if (label != progressText_ && label != pop3Security_ && label != smtpSecurity_ && label != signinState_)
      fitTextToWidth(*label);
  }
  // Created last, once every control exists. It gets the progress bar and guarded pointers to both
  // windows.
  runView_ = std::make_unique<WindowRunView>(*this, *progressBar_,
                                             std::vector<QPointer<QWidget>>{&mainWindow_, this});
}

MailWindow::~MailWindow() = default;

// Brings the window forward, then enables the two groups by mode. transferMode_ is stored before
// updateSigninControls runs, so the sign-in controls follow the same mode.
void MailWindow::showInMode(Mode mode) {
  show();
  raise();
  activateWindow();
  const bool transfer = mode == Mode::Transfer;
  transferMode_ = transfer;
  for (const char* name : {"Edit1", "Edit2", "Button1", "Button2"})
    control<QWidget>(name)->setEnabled(transfer);
  for (const char* name : {"Edit3", "Edit4", "Edit5", "Edit6", "CheckBox1", "Button3", "Button4"})
    control<QWidget>(name)->setEnabled(!transfer);
  updateSigninControls();
}

// The method is the combo's index cast to the enum, and max(0, …) turns the -1 of an empty combo
// into 0. Text fields are trimmed. revokeUrl_ has no control and is carried over from the last
// setSigninSettings.
signin::SigninSettings MailWindow::signinSettings() const {
  signin::SigninSettings s;
  s.method = static_cast<signin::Method>(std::max(0, method_->currentIndex()));
  s.clientId = clientId_->text().trimmed().toStdString();
  s.clientSecret = clientSecret_->text().trimmed().toStdString();
  s.tenant = tenant_->text().trimmed().toStdString();
  s.authorizeUrl = authorizeUrl_->text().trimmed().toStdString();
  s.tokenUrl = tokenUrl_->text().trimmed().toStdString();
  s.deviceUrl = deviceUrl_->text().trimmed().toStdString();
  s.scope = scope_->text().trimmed().toStdString();
  s.revokeUrl = revokeUrl_;
  return s;
}

// Setting the method may already run updateSigninControls through currentIndexChanged, before the
// fields below are filled. It is called again at the end, which also covers an index that did not
// change.
void MailWindow::setSigninSettings(const signin::SigninSettings& settings) {
  method_->setCurrentIndex(static_cast<int>(settings.method));
  clientId_->setText(QString::fromStdString(settings.clientId));
  clientSecret_->setText(QString::fromStdString(settings.clientSecret));
  tenant_->setText(QString::fromStdString(settings.tenant));
  authorizeUrl_->setText(QString::fromStdString(settings.authorizeUrl));
  tokenUrl_->setText(QString::fromStdString(settings.tokenUrl));
  deviceUrl_->setText(QString::fromStdString(settings.deviceUrl));
  scope_->setText(QString::fromStdString(settings.scope));
  revokeUrl_ = settings.revokeUrl;
  updateSigninControls();
}

// Index 0 and anything past the presets do nothing, while index 2, for example, takes kPresets[1].
// Setting the method index updates the sign-in controls through currentIndexChanged.
void MailWindow::applyPreset(int index) {
  if (index < 1 || index > static_cast<int>(std::size(kPresets))) return;
  const Preset& preset = kPresets[index - 1];
  pop3Host_->setText(QString::fromLatin1(preset.pop3Host));
  smtpHost_->setText(QString::fromLatin1(preset.smtpHost));
  pop3Port_->setText(QStringLiteral("995"));
  smtpPort_->setText(QString::fromLatin1(preset.smtpPort));
  method_->setCurrentIndex(static_cast<int>(preset.method));
}

// Password is usable only in transfer mode with password sign-in. Provider, method and the OAuth
// fields are usable only in settings mode, the tenant for one OAuth method and the three URLs for
// Custom. Sign in and the device-code box need transfer mode with OAuth.
void MailWindow::updateSigninControls() {
  const auto method = static_cast<signin::Method>(std::max(0, method_->currentIndex()));
  const bool oauth = method != signin::Method::Password;
  password_->setEnabled(transferMode_ && !oauth);
  provider_->setEnabled(!transferMode_);
  method_->setEnabled(!transferMode_);
  for (QLineEdit* edit : {clientId_, clientSecret_, scope_}) edit->setEnabled(!transferMode_ && oauth);
  tenant_->setEnabled(!transferMode_ && method == signin::Method::Microsoft);
  for (QLineEdit* edit : {authorizeUrl_, tokenUrl_, deviceUrl_}) {
    edit->setEnabled(!transferMode_ && method == signin::Method::Custom);
  }
  signInButton_->setEnabled(transferMode_ && oauth);
  deviceCode_->setEnabled(transferMode_ && oauth);
}

// Created on first use and then kept. The notice callback may run on any thread, so it queues
// showStatus onto this object's thread.
signin::TokenStore& MailWindow::tokenStore() {
  if (!tokenStore_) {
    // Told once, from whichever thread found out; shown on the GUI thread.
    tokenStore_ = signin::desktopTokenStore([this](const std::string& notice) {
      QMetaObject::invokeMethod(this, [this, text = QString::fromStdString(notice)] { mainWindow_.showStatus(text); },
                                Qt::QueuedConnection);
    });
  }
  return *tokenStore_;
}

// The token store is consulted only when an OAuth method is chosen and a user name is typed.
void MailWindow::updateSigninState() {
  const signin::SigninSettings settings = signinSettings();
  const std::string user = userName_->text().trimmed().toStdString();
  if (!settings.usesOAuth()) {
    signinState_->clear();
  } else if (user.empty()) {
    signinState_->setText(QStringLiteral("Type the user name to sign in"));
  } else if (signin::isSignedIn(settings, user, tokenStore())) {
    signinState_->setText(QStringLiteral("Signed in as ") + QString::fromStdString(user));
  } else {
    signinState_->setText(QStringLiteral("Not signed in"));
  }
}

void MailWindow::signInClick() {
  const signin::SigninSettings settings = signinSettings();
  const std::string user = userName_->text().trimmed().toStdString();
  // Nothing has started yet; runHandler shows this message in the error box.
  if (user.empty()) throw signin::SigninError("Type the user name of the mailbox before signing in.");
  signin::TokenStore& store = tokenStore();
  signin::SignInIo io;
  // Both callbacks are called from the worker thread, so each queues its work onto the GUI thread.
  io.say = [this](const std::string& line) {
    QMetaObject::invokeMethod(this, [this, text = QString::fromStdString(line)] { setProgressText(text); },
                              Qt::QueuedConnection);
  };
  io.openBrowser = [this](const std::string& url) {
    QMetaObject::invokeMethod(
        this, [address = QString::fromStdString(url)] { QDesktopServices::openUrl(QUrl::fromEncoded(address.toUtf8())); },
        Qt::QueuedConnection);
  };
  const bool device = deviceCode_->isChecked();
  // The sign-in waits for the browser (at most 5 minutes) on a thread of its own; the window
  // keeps painting meanwhile.
  std::exception_ptr failure;
  QEventLoop loop;
  // Disabled so that the nested event loop cannot start a second sign-in.
  signInButton_->setEnabled(false);
  // The worker captures locals by reference. That holds because join follows loop.exec before any
  // of them goes out of scope.
  std::thread worker([&] {
    try {
      if (device) {
        signin::signInWithDevice(settings, user, store, io);
      } else {
        signin::signInWithBrowser(settings, user, store, io);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // The quit is queued on the loop. If the worker ends before exec starts, the quit still runs
    // once exec processes events, so the loop cannot wait forever.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  signInButton_->setEnabled(transferMode_);
  setProgressText(QStringLiteral("Emails"));
  updateSigninState();
  // Rethrown on the GUI thread after the controls and state are restored, so runHandler shows it.
  if (failure) std::rethrow_exception(failure);
  mainWindow_.showStatus(QStringLiteral("Signed in as ") + QString::fromStdString(user));
}

// Returns an empty function for password sign-in. Otherwise the returned closure keeps a shared
// AccessTokens alive, so the run can ask it for the current token whenever it needs one.
std::function<std::string()> MailWindow::accessTokensForRun() {
  const signin::SigninSettings settings = signinSettings();
  if (!settings.usesOAuth()) return {};
  auto tokens = std::make_shared<signin::AccessTokens>(settings, userName_->text().trimmed().toStdString(), tokenStore());
  return [tokens] { return tokens->current(); };
}

mail::SigninFile MailWindow::signinFile() const {
  return mail::SigninFile::inDataDirectory(mainWindow_.workspace().paths.dataDir());
}

// Ports stay text here; checkPorts in button3Click validates them before saving.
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

// Centred only on the first show, so a window the user has moved keeps its place.
void MailWindow::showEvent(QShowEvent* event) {
  if (!shownBefore_) {
    shownBefore_ = true;
    centreOnScreen(*this);
  }
  QWidget::showEvent(event);
  // A spontaneous show is the window system's (a window restored from an icon): it was not hidden.
  if (!event->spontaneous()) runHandler([this] { formShow(); });
}

// Starts from what the controls hold and lets load overwrite it from the file. The sign-in
// settings are then applied and the state refreshed.
void MailWindow::formShow() {
  mail::AccountSettings loaded = settings();
  accountFile().load(loaded);
  setSettings(loaded);
  setSigninSettings(signinFile().load());
  updateSigninState();
}

// The settings are taken from the controls as typed, including an unsaved host or port.
void MailWindow::button1Click() {
  mail::SendSettings send{toCore(smtpHost_->text()), toCore(smtpPort_->text()), toCore(userName_->text()),
                          toCore(password_->text())};
  send.accessToken = accessTokensForRun();
  mail::SendOutcome outcome;
  runMailRun("SMTP", smtpHost_->text(), smtpPort_->text(), [&] {
    outcome = mail::sendLetters(mainWindow_.workspace(), mainWindow_.dialogs(), *runView_, send);
  });
  // A cancelled run returns here, its status and message already shown by runMailRun. Any other
  // failure has already propagated to runHandler.
  if (!runCompleted_) return;
  if (outcome.confirmed) {
    // For example, 3 letters sent with 1 problem gives a status that counts the three sent and
    // ends with ", 1 could not be sent".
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
  mail::ReceiveSettings receive{toCore(pop3Host_->text()), toCore(pop3Port_->text()), toCore(userName_->text()),
                                toCore(password_->text()), deleteMails_->isChecked()};
  receive.accessToken = accessTokensForRun();
  mail::ReceiveOutcome outcome;
  runMailRun("POP3", pop3Host_->text(), pop3Port_->text(), [&] {
    outcome = mail::receiveApplications(mainWindow_.workspace(), mainWindow_.dialogs(), *runView_, receive);
  });
  if (!runCompleted_) return;
  if (outcome.confirmed) {
    QString done = countOf(outcome.applications, "application", "applications") + QStringLiteral(" received");
    // The imported count is added whenever anything came in or was imported.
    if (outcome.applications > 0 || outcome.import.importedCount() > 0)
      done += QStringLiteral(", ") + countOf(outcome.import.importedCount(), "CV table", "CV tables") +
              QStringLiteral(" imported");
    // Applications left on the server are counted only when deletion was asked for. For example, 5
    // received and 3 deleted gives ", 2 kept on the server"; without deletion nothing is said.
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
  // Cleared first, so callers can tell a finished run from a cancelled one, which leaves it false.
  runCompleted_ = false;
  runView_->startRun();
  cancelButton_->show();
  // The guard hides Cancel on every way out of this function, including exceptions that pass
  // through.
  struct HideWhenDone {
    QPushButton* button;
    ~HideWhenDone() { button->hide(); }
  } hide{cancelButton_};
  try {
    run();
    runCompleted_ = true;
  } catch (const mail::RunCancelled& cancelled) {
    // The protocol string chooses the wording: "POP3" means receiving, anything else sending.
    mainWindow_.showStatus(QString::fromLatin1(protocol) == QStringLiteral("POP3") ? QStringLiteral("Receiving cancelled")
                                                                                     : QStringLiteral("Sending cancelled"));
    mainWindow_.dialogs().showMessage(toCore(QString::fromUtf8(cancelled.what())));
  } catch (const mail::IntegerConversionError&) {
    // Rethrown unchanged, without a server line.
    throw;  // the port as typed: no server to name
  } catch (const mail::NetError& error) {
    // The library's words stay; which server they concern follows on a line of their own.
    throw mail::NetError(
        mail::withServer(error.what(), protocol, host.trimmed().toStdString(), port.trimmed().toStdString()));
  }
}

// checkPorts runs before anything is written, so a bad port saves neither file, and its error goes
// to runHandler.
void MailWindow::button3Click() {
  const mail::AccountSettings current = settings();
  mail::checkPorts(current);
  deleteWord_->setText(current.deleteAfterReception ? QString::fromLatin1(mail::AccountFile::kDeleteWord)
                                                    : QString());
  accountFile().save(current);
  signinFile().save(signinSettings());
  mainWindow_.showStatus(QStringLiteral("Mail settings saved"));
}

void MailWindow::button4Click() {
  // Only Yes resets; No, or closing the box, leaves everything unchanged.
  if (showBox(BoxKind::Warning, QStringLiteral("CAUTION !!!\rDo you want to reset the mail settings?\r"
                                               "POP3 and SMTP server, both ports and the deletion "
                                               "setting")) != BoxAnswer::Yes)
    return;
  // The current controls are passed in, and reset fills in the values that replace them.
  mail::AccountSettings reset = settings();
  accountFile().reset(reset);
  setSettings(reset);
  deleteWord_->clear();
  mainWindow_.showStatus(QStringLiteral("Mail settings reset"));
}

void MailWindow::keyPressEvent(QKeyEvent* event) {
  // Escape with no modifier hides the window; every other key takes the default handling.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

// The window is hidden, not destroyed, so its controls and token store survive until the next
// show.
void MailWindow::button5Click() { hide(); }

void MailWindow::setProgressText(const QString& text) {
  progressText_->setText(text);
  // Passes the text on to listeners of progressTextChanged, besides this window's own label.
  emit progressTextChanged(text);
}

// An unusable port gets an empty note. Otherwise the note names the security that pop3Security or
// smtpSecurity derives from the number, for example 995 on the POP3 side.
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
