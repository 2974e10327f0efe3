#include "app/error_box.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <stdexcept>

#include "app/message_box.h"
#include "data/errors.h"

namespace dz::app {
namespace {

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
  QCoreApplication::sendEvent(&target, &event);  // through the application's event delivery

  bool after = false;
  runHandler([] { throw std::runtime_error("Socket-Fehler # 10061\r\nConnection refused"); });
  runHandler([] { throw 42; });
  runHandler([&] { after = true; });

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

TEST(ErrorBoxTest, MessagesQuotingCodePageTextAreShownReadably) {
  ScriptedBoxes boxes;
  runHandler([] {
    throw data::ConversionError(
        "'M\xFC"
        "ller' ist kein g\xC3\xBCltiger Integerwert");
  });
  runHandler([] { throw data::ConversionError("'M\xC3\xBCller' ist kein g\xC3\xBCltiger Integerwert"); });
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[0].text, QString::fromUtf8("'Müller' ist kein gÃ¼ltiger Integerwert."));
  EXPECT_EQ(boxes.shown()[1].text, QString::fromUtf8("'Müller' ist kein gültiger Integerwert."));
}

}  // namespace
}  // namespace dz::app
