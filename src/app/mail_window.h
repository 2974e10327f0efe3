#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "exchange/account_file.h"
#include "exchange/signin_file.h"
#include "signin/token_store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QLineEdit;
class QProgressBar;

namespace dz::app {

class MainWindow;
class WindowRunView;

/// The mail window `Form2`, "Velmo - email": the account settings (servers, ports, deletion on the
/// server), the user name and password of the mail account, and the buttons that receive
/// applications and send letters.
///
/// Created once at start-up, hidden; the main window's "Email" menu shows it in one of two modes.
/// Every time it goes from hidden to visible it loads the settings file `mailaccount.txt` of the
/// data directory into its fields (a missing file leaves them as they are). "Close" and the
/// window frame only hide it, so user name and password typed into it live as long as the
/// program and are never written anywhere. Each button runs one handler below; an exception the
/// handler lets through is shown in the error box. Every control has an object name (`Edit1`,
/// `Button2`, `Label7`, ...): find it with `control<T>("Name")`. GUI thread only.
///
/// Below the original controls (the window grown downward) the sign-in of the account: a provider
/// preset (`ProviderCombo`: Microsoft 365, Google, IONOS, Strato fill the servers, ports and
/// method, every field stays editable), the method (`SigninMethodCombo`: password or OAuth 2.0
/// with a provider), the client ID, secret, tenant and the custom provider's URLs and scope, and
/// "Sign in…" (`SignInButton`, in transfer mode) with the signed-in state (`SigninStateLabel`)
/// beside it. With OAuth 2.0 the password field is disabled. The sign-in settings are saved with
/// "Save" into `mailsignin.txt` beside `mailaccount.txt`, which keeps its bytes as before; the
/// refresh token goes only to the desktop keyring.
class MailWindow : public QWidget {
  Q_OBJECT

 public:
  /// What the window is shown for: transfer mode enables user name, password, "Send" and
  /// "Recieve" and makes the server settings read-only; settings mode is the opposite.
  enum class Mode { Transfer, Settings };

  /// `mainWindow` provides the tables, the dialogs and the data directory; it must outlive this.
  explicit MailWindow(MainWindow& mainWindow, QWidget* parent = nullptr);
  ~MailWindow() override;

  /// The control named `name`, or nullptr.
  template <class T>
  T* control(const char* name) const {
    return findChild<T*>(QString::fromLatin1(name));
  }

  /// Shows the window without making it modal (which loads the settings file when it was hidden)
  /// and then sets the enabled states of `mode`. "Close", the labels and the progress bar stay
  /// enabled in both modes.
  void showInMode(Mode mode);

  /// The account settings as the fields hold them now (texts in the system code page).
  mail::AccountSettings settings() const;
  /// Puts `settings` into the fields.
  void setSettings(const mail::AccountSettings& settings);
  /// The sign-in settings as the fields hold them now.
  signin::SigninSettings signinSettings() const;
  /// Puts `settings` into the sign-in fields (and the password field's state).
  void setSigninSettings(const signin::SigninSettings& settings);
  /// Fills servers, ports and method as the preset at `index` of `ProviderCombo` has them (0: none).
  void applyPreset(int index);
  /// The token store the window uses; tests may put a memory store in its place.
  void setTokenStore(std::unique_ptr<signin::TokenStore> store) { tokenStore_ = std::move(store); }

  // Handlers, one per button.
  void button1Click();  // "Send"
  void button2Click();  // "Recieve"
  void button3Click();  // "Save"
  void button4Click();  // "Delete": asks first, since it empties the servers typed
  void button5Click();  // "Close": hides the window
  void signInClick();   // "Sign in…": the browser (or device code) sign-in for the user name typed

  /// Sets the progress label `Label7`.
  void setProgressText(const QString& text);

 signals:
  /// `Label7` received `text` (every change, including repeats).
  void progressTextChanged(const QString& text);

 protected:
  void showEvent(QShowEvent* event) override;
  /// Escape hides the window, as "Close" does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void formShow();
  mail::AccountFile accountFile() const;
  /// Runs a receive or send run (`run`) with the Cancel button shown. A cancelled run is told in a
  /// plain message and the status bar; a network error gets the server it concerns
  /// (`protocol`, `host`, `port` as typed) added to its text.
  void runMailRun(const char* protocol, const QString& host, const QString& port, const std::function<void()>& run);
  void updateSecurityLabels();
  mail::SigninFile signinFile() const;
  signin::TokenStore& tokenStore();
  /// Enables the controls of the sign-in for the mode and method; the password field as well.
  void updateSigninControls();
  void updateSigninState();
  /// The access tokens of one run, when the account signs in with OAuth 2.0; else empty.
  std::function<std::string()> accessTokensForRun();

  MainWindow& mainWindow_;
  std::unique_ptr<WindowRunView> runView_;
  bool shownBefore_ = false;
  bool runCompleted_ = false;  // the last run returned its outcome

  QLineEdit* userName_ = nullptr;        // Edit1
  QLineEdit* password_ = nullptr;        // Edit2
  QLineEdit* pop3Host_ = nullptr;        // Edit3
  QLineEdit* smtpHost_ = nullptr;        // Edit4
  QLineEdit* pop3Port_ = nullptr;        // Edit5
  QLineEdit* smtpPort_ = nullptr;        // Edit6
  QLineEdit* deleteWord_ = nullptr;      // Edit7, hidden
  QCheckBox* deleteMails_ = nullptr;     // CheckBox1
  QLabel* progressText_ = nullptr;       // Label7
  QProgressBar* progressBar_ = nullptr;  // ProgressBar1
  QLabel* pop3Security_ = nullptr;       // beside Edit5
  QLabel* smtpSecurity_ = nullptr;       // beside Edit6
  QPushButton* cancelButton_ = nullptr;  // CancelButton, shown while a run is on line

  bool transferMode_ = false;
  QComboBox* provider_ = nullptr;        // ProviderCombo
  QComboBox* method_ = nullptr;          // SigninMethodCombo
  QLineEdit* clientId_ = nullptr;        // ClientIdEdit
  QLineEdit* clientSecret_ = nullptr;    // ClientSecretEdit
  QLineEdit* tenant_ = nullptr;          // TenantEdit
  QLineEdit* authorizeUrl_ = nullptr;    // AuthorizeUrlEdit
  QLineEdit* tokenUrl_ = nullptr;        // TokenUrlEdit
  QLineEdit* deviceUrl_ = nullptr;       // DeviceUrlEdit
  QLineEdit* scope_ = nullptr;           // ScopeEdit
  QPushButton* signInButton_ = nullptr;  // SignInButton
  QCheckBox* deviceCode_ = nullptr;      // DeviceCodeCheckBox
  QLabel* signinState_ = nullptr;        // SigninStateLabel
  std::string revokeUrl_;                // kept from the file; no field of its own
  std::unique_ptr<signin::TokenStore> tokenStore_;
};

/// The port a port field names: its text read as the runs read it (a whole decimal number with an
/// optional sign) and from 1 to 65535; -1 for anything else, the empty text included.
int portFromText(const QString& text);

}  // namespace dz::app
