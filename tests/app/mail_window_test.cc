#include "app/mail_window.h"
#include "signin/token_store.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QStatusBar>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/data_grid.h"
#include "app_test_support.h"
#include "import/fixture/cv_table_writer.h"
#include "exchange/exchange_test_support.h"
#include "exchange/send_run.h"
#include "mail/net/scripted_server.h"
#include "mail/net/smtp_client.h"

namespace dz::app {
namespace {

using testing::drainEvents;
using testing::WindowTest;

// Reads the whole file in binary mode, so CR LF and bare LF line ends reach the byte-for-byte
// comparisons unchanged. A file that cannot be opened yields an empty string, because the iterator
// range is then empty.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode stores the bytes exactly as given. This lets a test plant a file with CR LF endings,
// LF endings or a missing last line, and see how the window reads each one.
void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class MailWindowTest : public WindowTest {
 protected:
  // Each test gets a fresh main window and a mail window built on it. setOtherWindows hands the
  // main window this mail window and no viewer, so its Email menu actions reach the window under
  // test.
  MailWindowTest() {
    main_ = openWindow();
    mail_ = std::make_unique<MailWindow>(*main_);
    main_->setOtherWindows(mail_.get(), nullptr);
  }
  // The mail window is destroyed before the main window it was built on, which reverses the order
  // of construction.
  ~MailWindowTest() override {
    mail_.reset();
    main_.reset();
  }

  // Chooses "Email" / `item` ("SendRecieve1" or "Adjustments1") of the main window's menu.
  void chooseMenu(const char* item) {
    // The action is looked up by object name on the main window. drainEvents then lets any queued
    // work finish, so the window's mode and contents are settled before the test reads them.
    main_->findChild<QAction*>(QString::fromLatin1(item))->trigger();
    drainEvents();
  }
  QLineEdit* edit(const char* name) const { return mail_->control<QLineEdit>(name); }
  QCheckBox* checkBox() const { return mail_->control<QCheckBox>("CheckBox1"); }
  void click(const char* button) {
    mail_->control<QPushButton>(button)->click();
    drainEvents();
  }
  // The account file sits in the data directory of the test's paths. The tests compare its bytes,
  // including the CR LF line ends.
  std::filesystem::path accountFile() const { return paths_.dataDir() / "mailaccount.txt"; }

  std::unique_ptr<MainWindow> main_;
  std::unique_ptr<MailWindow> mail_;
};

// Pins the designed form: each control's name, text, parent and visibility, the positions of the
// shown controls, the default field states, and the Tab order of the visible controls.
TEST_F(MailWindowTest, ControlsHaveTheirNamesTextsPositionsAndTabOrder) {
  EXPECT_EQ(mail_->objectName(), "Form2");
  EXPECT_EQ(mail_->windowTitle(), "Velmo - email");
  EXPECT_EQ(mail_->size(), QSize(344, 688)) << "grown downward for the sign-in controls";
  EXPECT_FALSE(mail_->isVisible());

  const struct {
    const char* name;
    const char* text;
    QPoint position;
    bool shown;
  } controls[] = {
      {"Label1", "Your username to send emails", {8, 24}, true},
      {"Label2", "Password", {8, 48}, true},
      {"Edit1", "", {160, 24}, true},
      {"Edit2", "", {160, 48}, true},
      {"Button1", "Send", {200, 80}, true},
      {"Button2", "Recieve", {80, 80}, true},
      {"Label3", "POP3", {8, 128}, true},
      {"Edit3", "", {80, 128}, true},
      {"Label4", "SMTP", {8, 152}, true},
      {"Edit4", "", {80, 152}, true},
      {"Label7", "Emails", {80, 184}, true},
      {"ProgressBar1", "", {80, 200}, true},
      {"Label8", "Serverportnumber for POP3", {8, 224}, true},
      {"Edit5", "110", {144, 224}, true},
      {"Label9", "Serverportnumber for SMTP", {8, 248}, true},
      {"Edit6", "25", {144, 248}, true},
      {"Label10", "Delete Velmo Emails after reception", {8, 280}, true},
      {"CheckBox1", "", {176, 280}, true},
      {"Button3", "Save", {80, 312}, true},
      {"Button4", "Delete", {200, 312}, true},
      {"Button5", "Close", {200, 344}, true},
      {"Label5", "Label5", {}, false},
      {"Label6", "Label6", {}, false},
      {"Edit7", "", {}, false},
  };
  // Hidden controls (Label5, Label6, Edit7) are checked for parent, text and hiddenness only.
  // Their positions are not compared.
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    auto* widget = mail_->control<QWidget>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), mail_.get());
    EXPECT_EQ(!widget->isHidden(), c.shown);
    if (c.shown) {
      EXPECT_EQ(widget->pos(), c.position);
    }
    QString text;
    // The text comes from whichever widget kind matches. A progress bar matches none of the three
    // casts and so keeps an empty text, which is why ProgressBar1 is listed with "".
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* line = qobject_cast<QLineEdit*>(widget)) text = line->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    EXPECT_EQ(text.toStdString(), c.text);
  }
  EXPECT_EQ(edit("Edit2")->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(checkBox()->isChecked());
  EXPECT_EQ(mail_->control<QProgressBar>("ProgressBar1")->value(), 0);

  // The tab stops of the visible controls, in order.
  std::vector<QString> order;
  // Walks the focus chain once round, starting and stopping at Edit1. It keeps only the shown
  // direct children of the mail window that take Tab focus, so any other entries of the chain are
  // dropped.
  QWidget* w = edit("Edit1");
  do {
    if (w->parentWidget() == mail_.get() && !w->isHidden() && (w->focusPolicy() & Qt::TabFocus) != 0)
      order.push_back(w->objectName());
    w = w->nextInFocusChain();
  } while (w != edit("Edit1"));
  const std::vector<QString> expected = {
      "Edit1",          "Edit2",           "Button1",          "Button2",      "Edit3",         "Edit4",
      "Edit5",          "Edit6",           "CheckBox1",        "Button3",      "Button4",       "Button5",
      // the sign-in, after the original controls
      "ProviderCombo",  "SigninMethodCombo", "ClientIdEdit",   "ClientSecretEdit", "TenantEdit", "AuthorizeUrlEdit",
      "TokenUrlEdit",   "DeviceUrlEdit",   "ScopeEdit",        "SignInButton", "DeviceCodeCheckBox"};
  EXPECT_EQ(order, expected);
}

TEST_F(MailWindowTest, SignInControlsPresetsAndThePasswordFieldsState) {
  // An in-memory token store is installed, so the sign-in state this test sees comes from a store
  // held in memory.
  mail_->setTokenStore(std::make_unique<signin::MemoryTokenStore>());
  // Every sign-in control must exist and lie at y 400 or lower on the window. This places them
  // below the original layout and explains the 688-pixel height checked earlier.
  for (const char* name : {"ProviderCombo", "SigninMethodCombo", "ClientIdEdit", "ClientSecretEdit", "TenantEdit",
                           "AuthorizeUrlEdit", "TokenUrlEdit", "DeviceUrlEdit", "ScopeEdit", "SignInButton",
                           "DeviceCodeCheckBox", "SigninStateLabel"}) {
    auto* widget = mail_->control<QWidget>(name);
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_GE(widget->y(), 400) << name << " lies below the original controls";
  }
  EXPECT_EQ(mail_->control<QPushButton>("SignInButton")->text(), QStringLiteral("Sign in…"));
  auto* provider = mail_->control<QComboBox>("ProviderCombo");
  auto* method = mail_->control<QComboBox>("SigninMethodCombo");

  const struct {
    const char* preset;
    const char* pop3;
    const char* smtp;
    const char* smtpPort;
    const char* method;
  } presets[] = {
      {"Microsoft 365", "outlook.office365.com", "smtp.office365.com", "587", "OAuth 2.0 (Microsoft 365)"},
      {"Google", "pop.gmail.com", "smtp.gmail.com", "465", "OAuth 2.0 (Google)"},
      {"IONOS", "pop.ionos.de", "smtp.ionos.de", "465", "password"},
      {"Strato", "pop3.strato.de", "smtp.strato.de", "465", "password"},
  };
  // Settings mode is chosen first, because the preset fields are filled and checked as a setting.
  chooseMenu("Adjustments1");
  for (const auto& p : presets) {
    SCOPED_TRACE(p.preset);
    // ASSERT_GT rules out index 0 as well as -1 (not found), so every preset must sit after the
    // first entry.
    const int index = provider->findText(QString::fromUtf8(p.preset));
    ASSERT_GT(index, 0);
    provider->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, because Qt emits that signal only for user choices.
    // The presets react to activated, so the test emits it by hand.
    emit provider->activated(index);
    EXPECT_EQ(edit("Edit3")->text(), p.pop3);
    EXPECT_EQ(edit("Edit4")->text(), p.smtp);
    // Every preset sets the POP3 port to 995. The SMTP port differs: 587 for Microsoft 365 and 465
    // for the other three.
    EXPECT_EQ(edit("Edit5")->text(), "995");
    EXPECT_EQ(edit("Edit6")->text(), p.smtpPort);
    EXPECT_EQ(method->currentText(), QString::fromUtf8(p.method));
    EXPECT_TRUE(edit("Edit3")->isEnabled()) << "every field stays editable";
  }

  // OAuth 2.0 disables the password field; the password method gives it back.
  provider->setCurrentIndex(1);
  // Index 1 is taken as Microsoft 365 here. The saved file then holds outlook.office365.com and
  // the sign-in file holds method=microsoft.
  emit provider->activated(1);
  edit("ClientIdEdit")->setText(QStringLiteral("client-1"));
  EXPECT_TRUE(edit("TenantEdit")->isEnabled());
  // Under a preset's OAuth method the tenant stays editable, while the token URL comes from the
  // preset and is locked.
  EXPECT_FALSE(edit("TokenUrlEdit")->isEnabled()) << "the preset's URLs";
  // A six-line file is planted first. After Save it holds five lines: the preset's servers, ports
  // 995 and 587, and an empty fifth line for the unchecked box.
  writeFile(accountFile(), "pop\r\nsmtp\r\n110\r\n25\r\n\r\n\r\n");
  click("Button3");
  EXPECT_EQ(readFile(accountFile()), "outlook.office365.com\r\nsmtp.office365.com\r\n995\r\n587\r\n\r\n")
      << "mailaccount.txt keeps its five lines";
  // The sign-in settings go to their own file, mailsignin.txt, as key=value lines that end in a
  // bare LF.
  const std::string signinText = readFile(paths_.dataDir() / "mailsignin.txt");
  EXPECT_NE(signinText.find("method=microsoft\n"), std::string::npos) << signinText;
  EXPECT_NE(signinText.find("client-id=client-1\n"), std::string::npos) << signinText;

  chooseMenu("SendRecieve1");
  EXPECT_FALSE(edit("Edit2")->isEnabled());
  EXPECT_TRUE(mail_->control<QPushButton>("SignInButton")->isEnabled());
  // In transfer mode the method combo is disabled, because the method is only chosen among the
  // settings.
  EXPECT_FALSE(method->isEnabled()) << "the method is a setting";
  edit("Edit1")->setText(QStringLiteral("hr@example.com"));
  // setText does not emit editingFinished, so the test emits it by hand. The state label is
  // expected to update from that signal.
  emit edit("Edit1")->editingFinished();
  EXPECT_EQ(mail_->control<QLabel>("SigninStateLabel")->text(), QStringLiteral("Not signed in"));

  // The window is hidden first, so the next menu choice shows it afresh. While the window is
  // visible, a mode switch does not reread the file, as the next test shows.
  mail_->hide();
  chooseMenu("Adjustments1");
  // Index 0 is taken as the password method. After saving it, the password field is enabled again,
  // Sign in is disabled and the state label is empty.
  method->setCurrentIndex(0);
  click("Button3");
  chooseMenu("SendRecieve1");
  EXPECT_TRUE(edit("Edit2")->isEnabled());
  EXPECT_FALSE(mail_->control<QPushButton>("SignInButton")->isEnabled());
  EXPECT_EQ(mail_->control<QLabel>("SigninStateLabel")->text(), QString());
}

// Checks which controls each mode enables, that the first showing is centred, and that a mode
// switch while visible neither reloads the file nor moves the window.
TEST_F(MailWindowTest, MenuItemsShowTheWindowInTheirModeAndSwitchWithoutReloading) {
  const char* transferOnly[] = {"Edit1", "Edit2", "Button1", "Button2"};
  const char* settingsOnly[] = {"Edit3", "Edit4", "Edit5", "Edit6", "CheckBox1", "Button3", "Button4"};
  const char* always[] = {"Button5", "Label7", "ProgressBar1", "Label1", "Label10"};
  // transfer=true expects the user, password, Send and Receive controls enabled and the server
  // settings disabled. transfer=false expects the reverse. The "always" controls must be enabled
  // in both modes.
  const auto expectMode = [&](bool transfer) {
    for (const char* name : transferOnly)
      EXPECT_EQ(mail_->control<QWidget>(name)->isEnabled(), transfer) << name;
    for (const char* name : settingsOnly)
      EXPECT_EQ(mail_->control<QWidget>(name)->isEnabled(), !transfer) << name;
    for (const char* name : always) EXPECT_TRUE(mail_->control<QWidget>(name)->isEnabled()) << name;
  };

  chooseMenu("SendRecieve1");
  EXPECT_TRUE(mail_->isVisible());
  expectMode(true);
  // The frame's centre must lie within 2 pixels (Manhattan distance) of the centre of the screen's
  // available area, which allows for rounding.
  const QPoint screenCentre = mail_->screen()->availableGeometry().center();
  EXPECT_LE((mail_->frameGeometry().center() - screenCentre).manhattanLength(), 2)
      << "centred the first time";
  // The window is moved by (30, 20), so the later check can tell a kept position from a fresh
  // centring.
  mail_->move(mail_->pos() + QPoint(30, 20));
  const QPoint moved = mail_->pos();

  // While the window is visible the menu switches the mode and the file is not read again.
  writeFile(accountFile(), "pop.example\r\nsmtp.example\r\n995\r\n465\r\nloeschen\r\n");
  chooseMenu("Adjustments1");
  expectMode(false);
  EXPECT_EQ(edit("Edit3")->text(), "");

  // After Close the next showing reads the file, so Edit3 becomes pop.example, while the window
  // keeps the position it was moved to.
  click("Button5");
  EXPECT_FALSE(mail_->isVisible());
  chooseMenu("Adjustments1");
  expectMode(false);
  EXPECT_EQ(edit("Edit3")->text(), "pop.example");
  EXPECT_EQ(mail_->pos(), moved) << "shown again where it was left";
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(MailWindowTest, ShowingLoadsTheFileAndSaveAndDeleteWriteIt) {
  // No file at the first showing: the designed values.
  chooseMenu("Adjustments1");
  EXPECT_EQ(edit("Edit3")->text(), "");
  EXPECT_EQ(edit("Edit5")->text(), "110");
  EXPECT_EQ(edit("Edit6")->text(), "25");
  EXPECT_FALSE(std::filesystem::exists(accountFile()));

  edit("Edit3")->setText(QStringLiteral("pop.example"));
  edit("Edit4")->setText(QStringLiteral("smtp.example"));
  edit("Edit5")->setText(QStringLiteral("995"));
  checkBox()->setChecked(true);
  click("Button3");
  // The checked box writes loeschen as the fifth line. Edit6 still holds the designed 25, since
  // only Edit5 was changed.
  EXPECT_EQ(readFile(accountFile()), "pop.example\r\nsmtp.example\r\n995\r\n25\r\nloeschen\r\n");
  // A port that is none is refused where it is typed; the file keeps what was saved.
  edit("Edit6")->setText(QStringLiteral("99999"));
  const std::size_t before = boxes_.shown().size();
  click("Button3");
  ASSERT_EQ(boxes_.shown().size(), before + 1);
  EXPECT_EQ(boxes_.shown().back().text,
            "The SMTP port '99999' is not a port number: type a whole number from 1 to 65535.");
  EXPECT_EQ(readFile(accountFile()), "pop.example\r\nsmtp.example\r\n995\r\n25\r\nloeschen\r\n");
  edit("Edit6")->setText(QStringLiteral("25"));
  boxes_.clearShown();
  // The hidden Edit7 is expected to hold the fifth line of the last save.
  EXPECT_EQ(edit("Edit7")->text(), "loeschen");

  // Unsaved edits give way to the file at the next showing; a short file empties the fields it
  // lacks and leaves the box alone.
  click("Button5");
  // The file has three lines with LF ends. The fourth field is emptied, while the box, checked by
  // hand just before, stays checked because the file has no fifth line.
  writeFile(accountFile(), "a\nb\n7\n");
  checkBox()->setChecked(true);
  chooseMenu("Adjustments1");
  EXPECT_EQ(edit("Edit3")->text(), "a");
  EXPECT_EQ(edit("Edit4")->text(), "b");
  EXPECT_EQ(edit("Edit5")->text(), "7");
  EXPECT_EQ(edit("Edit6")->text(), "");
  EXPECT_TRUE(checkBox()->isChecked());

  // "Delete" asks first; "&Nein" (also Enter, the default) keeps file and fields.
  click("Button4");
  // No answer is queued, so the box gets the default answer. The question is the only box since
  // clearShown.
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].kind, BoxKind::Warning);
  EXPECT_EQ(boxes_.shown()[0].text, "CAUTION !!!\rDo you want to reset the mail settings?\rPOP3 and SMTP server, "
                                    "both ports and the deletion setting");
  EXPECT_EQ(readFile(accountFile()), "a\nb\n7\n");
  EXPECT_EQ(edit("Edit3")->text(), "a");

  // Yes resets the settings. The file is rewritten with empty servers, ports 110 and 25 and two
  // empty lines, and the fields go back to their designed values.
  boxes_.setNextAnswers({BoxAnswer::Yes});
  click("Button4");
  EXPECT_EQ(readFile(accountFile()), "\r\n\r\n110\r\n25\r\n\r\n\r\n");
  EXPECT_EQ(edit("Edit3")->text(), "");
  EXPECT_EQ(edit("Edit4")->text(), "");
  EXPECT_EQ(edit("Edit5")->text(), "110");
  EXPECT_EQ(edit("Edit6")->text(), "25");
  EXPECT_FALSE(checkBox()->isChecked());
  // Two boxes in all: the earlier No question and this Yes question. The reset shows no box of its
  // own and reports in the status bar instead.
  EXPECT_EQ(boxes_.shown().size(), 2u);
  EXPECT_EQ(main_->statusBar()->currentMessage(), "Mail settings reset");

  // Escape hides the window, as "Close" does.
  ASSERT_TRUE(mail_->isVisible());
  QTest::keyClick(edit("Edit3"), Qt::Key_Escape);
  EXPECT_FALSE(mail_->isVisible());
}

// The data directory is removed after showing, so Save cannot create the file. Only the leading
// part of the error text, up to the trailing space, is compared.
TEST_F(MailWindowTest, SaveIntoAMissingDataDirectoryShowsTheErrorAndKeepsTheFields) {
  chooseMenu("Adjustments1");
  std::filesystem::remove_all(paths_.dataDir());
  edit("Edit3")->setText(QStringLiteral("pop.example"));
  click("Button3");
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].kind, BoxKind::Error);
  const std::string expected = "Datei \"" + accountFile().string() + "\" kann nicht erstellt werden. ";
  EXPECT_EQ(boxes_.shown()[0].text.toStdString().substr(0, expected.size()), expected);
  EXPECT_EQ(edit("Edit3")->text(), "pop.example");
  // A failed Save leaves the data directory missing; it does not create it again.
  EXPECT_FALSE(std::filesystem::exists(paths_.dataDir()));
}

// The user name and password live only in the window's fields. A Save in settings mode writes
// neither to the file, yet both are still in place when transfer mode is shown again after Close.
TEST_F(MailWindowTest, UserNameAndPasswordSurviveCloseAndReopenButNeverReachTheFile) {
  chooseMenu("SendRecieve1");
  QTest::keyClicks(edit("Edit1"), "jobs@example.org");
  QTest::keyClicks(edit("Edit2"), "s3cret");
  click("Button5");
  EXPECT_FALSE(mail_->isVisible());

  chooseMenu("Adjustments1");
  click("Button3");
  chooseMenu("SendRecieve1");
  EXPECT_EQ(edit("Edit1")->text(), "jobs@example.org");
  EXPECT_EQ(edit("Edit2")->text(), "s3cret");
  const std::string file = readFile(accountFile());
  EXPECT_EQ(file.find("jobs"), std::string::npos);
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
}

// Both port fields get the same text, and each label follows its own protocol. 995 means SSL/TLS
// only for POP3, and 465 only for SMTP. 587 gives plain STARTTLS for SMTP. Other valid ports give
// "STARTTLS when offered". A leading plus is accepted, but a leading space, a minus, letters, 0,
// 65536 and an empty field give an empty label.
TEST_F(MailWindowTest, PortFieldsShowTheSecurityTheirPortGives) {
  const struct {
    const char* port;
    const char* pop3;
    const char* smtp;
  } cases[] = {
      {"110", "STARTTLS when offered", "STARTTLS when offered"},
      {"995", "SSL/TLS", "STARTTLS when offered"},
      {"465", "STARTTLS when offered", "SSL/TLS"},
      {"587", "STARTTLS when offered", "STARTTLS"},
      {"+995", "SSL/TLS", "STARTTLS when offered"},
      {"", "", ""},
      {"0", "", ""},
      {"65536", "", ""},
      {"99x", "", ""},
      {" 995", "", ""},
      {"-25", "", ""},
  };
  auto* pop3 = mail_->control<QLabel>("Pop3SecurityLabel");
  auto* smtp = mail_->control<QLabel>("SmtpSecurityLabel");
  ASSERT_NE(pop3, nullptr);
  ASSERT_NE(smtp, nullptr);
  EXPECT_EQ(pop3->text(), "STARTTLS when offered") << "designed port 110";
  EXPECT_EQ(smtp->text(), "STARTTLS when offered") << "designed port 25";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // setText is enough to update the labels, so they follow any text change, not only typed keys.
    edit("Edit5")->setText(QString::fromLatin1(c.port));
    edit("Edit6")->setText(QString::fromLatin1(c.port));
    EXPECT_EQ(pop3->text().toStdString(), c.pop3);
    EXPECT_EQ(smtp->text().toStdString(), c.smtp);
  }
  // Typing updates it as well.
  edit("Edit5")->clear();
  QTest::keyClicks(edit("Edit5"), "995");
  EXPECT_EQ(pop3->text(), "SSL/TLS");
}

// The internet question as the confirmation box shows it.
const QString kQuestion = QStringLiteral("Are you connected to the internet?\rIf not: Please connect first.");

class MailRunTest : public MailWindowTest {
 protected:
  // Shows the window for a transfer with the user "hr", password "pw" and the POP3 server on
  // 127.0.0.1 at `port`.
  void prepareTransfer(const std::string& port) {
    // Transfer mode disables Edit3 and Edit5, but setText still works on disabled fields. This
    // lets the run read the server and port given here.
    chooseMenu("SendRecieve1");
    edit("Edit1")->setText(QStringLiteral("hr"));
    edit("Edit2")->setText(QStringLiteral("pw"));
    edit("Edit3")->setText(QStringLiteral("127.0.0.1"));
    edit("Edit5")->setText(QString::fromStdString(port));
  }

  // After a run, whatever its end: both windows take input again and the cursor is the normal one.
  void expectWindowsReleased() {
    // Checked after a successful run, a failed one and a cancelled one alike.
    EXPECT_TRUE(main_->isEnabled());
    EXPECT_TRUE(mail_->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
};

TEST_F(MailRunTest, ReceiveShowsProgressWhileItRunsImportsAndClosesTheWindow) {
  namespace fx = import::fixture;
  using mail::testing::C;
  using mail::testing::Raw;
  using mail::testing::S;
  // A CV table with one row is written to a temporary directory and read back as bytes. cv.db and
  // its companion cv.mb become the MEIER.DB and MEIER.MB attachments.
  dz::testing::TempDir tables;
  fx::writeCvTable(tables.path() / "cv.db", {fx::sampleCvRow(1)});
  const std::string application = mail::testing::mailText(
      "Velmo application", {{"MEIER.DB", fx::readFileBytes(tables.path() / "cv.db")},
                            {"MEIER.MB", fx::readFileBytes(tables.path() / "cv.mb")}});
  // The second mail has another subject and a .DB attachment. The script has RETR 2 but no DELE 2,
  // so this mail is read and left on the server, and it is not imported.
  const std::string other = mail::testing::mailText("Hello", {{"X.DB", "not stored"}});
  // The POP3 dialogue runs in this order. CAPA is refused, so the client logs in with USER and
  // PASS. STAT reports two mails. Mail 1 is fetched and then deleted, because the delete box is
  // checked. Mail 2 is only fetched, and the dialogue ends with QUIT.
  mail::testing::ScriptedServer server({{
      S("+OK ready"),
      C("CAPA"),
      S("-ERR"),
      C("USER hr"),
      S("+OK"),
      C("PASS pw"),
      S("+OK"),
      C("STAT"),
      S("+OK 2 9000"),
      C("RETR 1"),
      S("+OK"),
      Raw(application + ".\r\n"),
      C("DELE 1"),
      S("+OK"),
      C("RETR 2"),
      S("+OK"),
      Raw(other + ".\r\n"),
      C("QUIT"),
      S("+OK bye"),
  }});
  prepareTransfer(std::to_string(server.port()));
  checkBox()->setChecked(true);

  // Each text of the progress label, and whether the main window took input at that moment: the
  // texts of the mailbox part arrive from the worker while the windows are locked, and neither
  // window can be closed then.
  std::vector<std::pair<QString, bool>> seen;
  int closedWhileLocked = 0;
  // Each progress text is recorded with the main window's enabled state. While the main window is
  // locked, the slot also tries to close both windows. close() returns true only if a window
  // accepted, so the counter stays 0 when both refuse.
  QObject::connect(mail_.get(), &MailWindow::progressTextChanged, mail_.get(), [&](const QString& text) {
    seen.emplace_back(text, main_->isEnabled());
    if (!main_->isEnabled()) closedWhileLocked += int(mail_->close()) + int(main_->close());
  });
  // Yes answers the internet question that is shown before the run starts.
  boxes_.setNextAnswers({BoxAnswer::Yes});
  click("Button2");

  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  ASSERT_EQ(boxes_.shown().size(), 1u) << boxes_.shown().back().text.toStdString();
  EXPECT_EQ(boxes_.shown()[0].kind, BoxKind::Confirmation);
  EXPECT_EQ(boxes_.shown()[0].text, kQuestion);
  // The first and last texts arrive while the windows are enabled, before the lock and after the
  // release. The per-mail texts "1 of 2" and "2 of 2" arrive from the worker while the windows are
  // locked.
  const std::vector<std::pair<QString, bool>> expected = {{"0 Emails von 0 empfangen", true},
                                                          {"1 Emails of 2 recieved", false},
                                                          {"2 Emails of 2 recieved", false},
                                                          {"2 Emails recieved", true}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(closedWhileLocked, 0);
  EXPECT_EQ(mail_->control<QLabel>("Label7")->text(), "2 Emails recieved");
  auto* bar = mail_->control<QProgressBar>("ProgressBar1");
  // The maximum of 2 follows the STAT count, and the value of 2 follows the two mails read.
  EXPECT_EQ(bar->maximum(), 2);
  EXPECT_EQ(bar->value(), 2);
  // A successful receive hides the mail window.
  EXPECT_FALSE(mail_->isVisible());
  expectWindowsReleased();

  // The application became a candidate in the main window's list; its tables are gone.
  EXPECT_EQ(main_->control<DataGrid>("DBGrid1")->model()->rowCount(), 1);
  EXPECT_EQ(main_->statusBar()->currentMessage(), "1 application received, 1 CV table imported");
  for (const auto& entry : std::filesystem::directory_iterator(paths_.dataDir())) {
    EXPECT_NE(entry.path().extension(), ".DB");
    EXPECT_NE(entry.path().extension(), ".MB");
  }
}

TEST_F(MailRunTest, AFailureInTheNetworkWorkIsShownAndTheWindowStaysOpen) {
  // 11O ends in a letter, so converting the port fails inside the run. The error becomes the
  // second box after the question, the label keeps its starting text and the window stays open.
  prepareTransfer("11O");
  boxes_.setNextAnswers({BoxAnswer::Yes});
  click("Button2");
  ASSERT_EQ(boxes_.shown().size(), 2u);
  EXPECT_EQ(boxes_.shown()[1].kind, BoxKind::Error);
  EXPECT_EQ(boxes_.shown()[1].text, "'11O' ist kein gültiger Integerwert.");
  EXPECT_TRUE(mail_->isVisible());
  EXPECT_EQ(mail_->control<QLabel>("Label7")->text(), "0 Emails von 0 empfangen");
  expectWindowsReleased();
}

// Cancel while the server stalls: the windows are usable again at once, nothing is sent after
// the cancel (no DELE, no QUIT), and a plain message says what was done.
TEST_F(MailRunTest, CancelEndsAStalledReceiveAtOnceWithoutAGoodbye) {
  using mail::testing::C;
  using mail::testing::Pause;
  using mail::testing::S;
  // The server answers up to PASS and then pauses after STAT, so the run is waiting for the STAT
  // reply when the cancel arrives.
  mail::testing::ScriptedServer server({{S("+OK ready"), C("CAPA"), S("-ERR"), C("USER hr"), S("+OK"), C("PASS pw"),
                                         S("+OK"), C("STAT"), Pause(3000)}});
  prepareTransfer(std::to_string(server.port()));
  checkBox()->setChecked(true);
  auto* cancel = mail_->control<QPushButton>("CancelButton");
  ASSERT_NE(cancel, nullptr);
  // The Cancel button is hidden until a run is on line.
  EXPECT_FALSE(cancel->isVisible());
  bool cancelUsable = false;
  std::chrono::steady_clock::time_point cancelledAt;
  // On the starting label text, a 300 ms timer sends Escape. At that moment it also records
  // whether Cancel is visible and enabled while the main window is locked.
  QObject::connect(mail_.get(), &MailWindow::progressTextChanged, mail_.get(), [&](const QString& text) {
    if (text != QStringLiteral("0 Emails von 0 empfangen")) return;
    // The run goes on line after this text: cancel a moment later, while STAT waits for its reply.
    QTimer::singleShot(300, mail_.get(), [&] {
      cancelUsable = cancel->isVisible() && cancel->isEnabled() && !main_->isEnabled();
      cancelledAt = std::chrono::steady_clock::now();
      QTest::keyClick(mail_.get(), Qt::Key_Escape);  // Escape presses Cancel while a run is on line
    });
  });
  boxes_.setNextAnswers({BoxAnswer::Yes});
  click("Button2");
  // This time is taken once click and its drainEvents have returned, so it measures how soon the
  // windows were released after Escape.
  const auto released = std::chrono::steady_clock::now();

  EXPECT_TRUE(cancelUsable);
  EXPECT_LT(released - cancelledAt, std::chrono::seconds(1));
  EXPECT_EQ(server.finish(), std::vector<std::string>{}) << "nothing after STAT: no DELE, no QUIT";
  ASSERT_EQ(boxes_.shown().size(), 2u);
  // A cancel is reported in a plain Message box rather than an Error box. The window stays open
  // and Cancel is hidden again.
  EXPECT_EQ(boxes_.shown()[1].kind, BoxKind::Message);
  EXPECT_EQ(boxes_.shown()[1].text,
            "Receiving was cancelled before any mail was read; nothing was deleted on the server.");
  EXPECT_EQ(main_->statusBar()->currentMessage(), "Receiving cancelled");
  EXPECT_TRUE(mail_->isVisible());
  EXPECT_FALSE(cancel->isVisible());
  expectWindowsReleased();
}

TEST_F(MailRunTest, SendMailsThePendingLetterAfterYesOnly) {
  using mail::testing::C;
  using mail::testing::Data;
  using mail::testing::S;
  // A candidate with status Refusal, an address and a letter in Correspondence is written before
  // the windows are built again, so the new windows load this row.
  testing::appendRows(paths_.candidateTable(), data::candidateFields(),
                      {{{"Lastname", "Meier"},
                        {"Status", "Refusal"},
                        {"Email", "meier@example.org"},
                        {"Correspondence", "Dear Mr. Meier,\r\n"}}});
  main_ = openWindow();
  mail_ = std::make_unique<MailWindow>(*main_);
  main_->setOtherWindows(mail_.get(), nullptr);
  // The SMTP dialogue runs in this order: EHLO with the local host name, RSET, the envelope from
  // the user name hr to the candidate's address, one data block, then QUIT.
  mail::testing::ScriptedServer server({{
      S("220 ready"),
      C("EHLO " + mail::localHostName()),
      S("250 mail.example"),
      C("RSET"),
      S("250 ok"),
      C("MAIL FROM:<hr>"),
      S("250 ok"),
      C("RCPT TO:<meier@example.org>"),
      S("250 ok"),
      C("DATA"),
      S("354 go"),
      Data(),
      S("250 queued"),
      C("QUIT"),
      S("221 bye"),
  }});
  // POP3 port 110 is not used by a send. Only Edit4 and Edit6 point at the scripted server.
  prepareTransfer("110");
  edit("Edit4")->setText(QStringLiteral("127.0.0.1"));
  edit("Edit6")->setText(QString::number(server.port()));
  auto* list = main_->control<DataGrid>("DBGrid1");
  // Column 3 of the candidate grid is Status; the grid's titles are Code, Points, Position, Status
  // and Lastname.
  const auto status = [&] { return list->model()->index(0, 3).data().toString(); };

  // "&Nein": nothing is mailed and the window stays open.
  boxes_.setNextAnswers({BoxAnswer::No});
  // No to the internet question means no connection is made, the window stays open and the status
  // is unchanged.
  click("Button1");
  EXPECT_TRUE(mail_->isVisible());
  EXPECT_EQ(status(), "Refusal");

  boxes_.setNextAnswers({BoxAnswer::Yes});
  click("Button1");
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  // Two boxes in all: the same question, asked once for each click.
  ASSERT_EQ(boxes_.shown().size(), 2u) << boxes_.shown().back().text.toStdString();
  EXPECT_EQ(boxes_.shown()[0].text, kQuestion);
  EXPECT_EQ(boxes_.shown()[1].text, kQuestion);
  // After a successful send the status gains "was sent" and the status bar counts one letter.
  EXPECT_EQ(status(), "Refusal was sent");
  EXPECT_EQ(main_->statusBar()->currentMessage(), "1 letter sent");
  EXPECT_FALSE(mail_->isVisible());
  expectWindowsReleased();
}

// A letter found in flight is sent again only after "yes" to its question; a letter whose
// address cannot be used is reported in the error box after the run.
TEST_F(MailRunTest, SendAsksAboutALetterInFlightAndReportsUnusableAddresses) {
  // Meier has a usable address. Roe's address has a space in place of the @ sign.
  testing::appendRows(paths_.candidateTable(), data::candidateFields(),
                      {{{"Lastname", "Meier"}, {"Status", "Refusal"}, {"Email", "meier@example.org"},
                        {"Correspondence", "Dear Mr. Meier,\r\n"}},
                       {{"Lastname", "Roe"}, {"Status", "Send CV"}, {"Email", "roe at example.org"}}});
  main_ = openWindow();
  mail_ = std::make_unique<MailWindow>(*main_);
  main_->setOtherWindows(mail_.get(), nullptr);
  data::Table& candidates = main_->workspace().candidates;
  // Meier's row id is stored with a message id under the letters-in-flight key. This is what the
  // resend question reports as a letter sent when the program stopped last time.
  candidates.addSideKey(mail::kLettersInFlight, std::to_string(candidates.rowIds().at(0)) + " <id@example.org>");
  // The script is empty: no dialogue with the server is expected.
  mail::testing::ScriptedServer server({});
  prepareTransfer("110");
  edit("Edit4")->setText(QStringLiteral("127.0.0.1"));
  edit("Edit6")->setText(QString::number(server.port()));

  // Yes answers the internet question and No refuses the resend of Meier's letter. With Meier
  // skipped and Roe unusable, nothing is mailed.
  boxes_.setNextAnswers({BoxAnswer::Yes, BoxAnswer::No});
  click("Button1");
  EXPECT_EQ(server.finish(), std::vector<std::string>{}) << "nothing is mailed";
  ASSERT_EQ(boxes_.shown().size(), 3u) << boxes_.shown().back().text.toStdString();
  EXPECT_EQ(boxes_.shown()[1].kind, BoxKind::Confirmation);
  EXPECT_EQ(boxes_.shown()[1].text,
            "The letter to Meier (row 1) was being sent when the program stopped last time; the server may have "
            "received it.\rSend it again?");
  EXPECT_EQ(boxes_.shown()[2].kind, BoxKind::Error);
  EXPECT_TRUE(boxes_.shown()[2].text.startsWith(
      "The letter to Roe (row 2) cannot be sent: the e-mail address 'roe at example.org' is not usable"))
      << boxes_.shown()[2].text.toStdString();
  // Refusing the resend keeps the in-flight entry, so the question comes back on the next send.
  EXPECT_EQ(candidates.sideKeys(mail::kLettersInFlight).size(), 1u) << "asked again next time";
  expectWindowsReleased();
}

}  // namespace
}  // namespace dz::app
