/*
 * Checks that an exception escaping a handler ends in an error box and the program carries on. The
 * first test sends an event whose handler throws, then runs three handlers through runHandler, and
 * reads what the scripted boxes recorded: text with a final period, kind and caption. The second
 * test raises integer and date errors on texts in several code pages, setting the code page
 * override before each case, and expects the box to quote every character of the text.
 */
#include "app/error_box.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <stdexcept>

#include "app/message_box.h"
#include "data/codepage.h"
#include "data/errors.h"
#include "data/field_lists.h"
#include "data/table.h"
#include "evaluation/integer_text.h"
#include "support/temp_dir.h"

namespace dz::app {
namespace {

// Throws only for QEvent::User and hands every other event to QObject::event, so creating and
// destroying it needs no special handling.
class ThrowingObject : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw data::TableError("Tabelle nicht gefunden: /x/search.db");
    return QObject::event(e);
  }
};

TEST(ErrorBoxTest, AnErrorLeavingAnyHandlerIsShownAndTheProgramGoesOn) {
  ScriptedBoxes boxes;
  ThrowingObject target;
  QEvent event(QEvent::User);
  // sendEvent delivers synchronously, so this box is recorded first, as shown()[0].
  QCoreApplication::sendEvent(&target, &event);  // through the application's event delivery

  bool after = false;
  runHandler([] { throw std::runtime_error("Socket-Fehler # 10061\r\nConnection refused"); });
  // A thrown value that is no exception still gets a box, with the generic "Unbekannter Fehler"
  // text.
  runHandler([] { throw 42; });
  runHandler([&] { after = true; });

  // Three boxes: the event's and the two throwing handlers'; the last handler throws nothing.
  ASSERT_EQ(boxes.shown().size(), 3u);
  EXPECT_EQ(boxes.shown()[0].text, "Tabelle nicht gefunden: /x/search.db.");
  EXPECT_EQ(boxes.shown()[1].text, "Socket-Fehler # 10061\r\nConnection refused.");
  EXPECT_EQ(boxes.shown()[2].text, "Unbekannter Fehler.");
  for (const auto& box : boxes.shown()) {
    EXPECT_EQ(box.kind, BoxKind::Error);
    EXPECT_EQ(box.caption, "direzavuzedidoz");
  }
  EXPECT_TRUE(after);
}

// Every error that quotes a text the user typed or a file held, with quoted texts of each kind:
// the box shows the exact message, umlauts of the message itself included.
TEST(ErrorBoxTest, MessagesQuotingUserTextShowEveryCharacter) {
  dz::testing::TempDir dir;
  data::Table::createFile(dir.path() / "resumetotal.db", data::candidateFields());
  data::Table table(data::candidateFields());
  table.setLocation(dir.path(), "resumetotal.db");
  table.open();
  // Gives the date cases a row whose fields they can write.
  table.insert();

  using Raise = void (*)(data::Table&, const std::string&);
  const struct {
    const char* error;
    Raise raise;
    const char* suffix;
  } errors[] = {
      {"integer", [](data::Table&, const std::string& t) { evaluation::toInteger(t); },
       "' ist kein gültiger Integerwert."},
      {"date written", [](data::Table& t, const std::string& v) { t.field(data::candidate::kDatebirth).setAsString(v); },
       "' ist kein gültiges Datum."},
      {"date read", [](data::Table& t, const std::string& v) {
         // Stores the text in a text field and reads it back as a date, so the error comes from
         // reading rather than writing.
         t.field(data::candidate::kLastname).setAsString(v);
         t.field(data::candidate::kLastname).asDate();
       },
       "' ist kein gültiges Datum."},
  };
  const struct {
    const char* name;
    data::CodePage cp;
    std::string text;  // in `cp`
    const char* shown;
  } texts[] = {
      {"ASCII", data::CodePage::Windows1252, "abc", "abc"},
      {"CP1252", data::CodePage::Windows1252, "zw\xF6lf", "zwölf"},
      {"CP1252 dash", data::CodePage::Windows1252, "25\x96" "40", "25–40"},
      {"CP932", data::CodePage::Cp932, "\x93\xFA\x96\x7B", "日本"},
  };
  for (const auto& e : errors) {
    for (const auto& t : texts) {
      SCOPED_TRACE(std::string(e.error) + " / " + t.name);
      // The override decides how `t.text` is decoded; for example "zw\xF6lf" under Windows1252
      // must show as "zwölf".
      data::setSystemCodePageOverride(t.cp);
      ScriptedBoxes boxes;
      runHandler([&] { e.raise(table, t.text); });
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_EQ(boxes.shown()[0].text, QString::fromUtf8(std::string("'") + t.shown + e.suffix));
    }
  }
  // Clears the override so later tests use the system's own code page.
  data::setSystemCodePageOverride(std::nullopt);
}

}  // namespace
}  // namespace dz::app
