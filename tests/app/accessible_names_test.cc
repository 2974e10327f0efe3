// What a screen reader hears: every control that can take the focus, every list and every picture
// of the three windows has a name. The same check runs over the real accessibility bus in the
// test command (scripts/check-accessibility.py); this one needs no desktop and finds a nameless
// control at once.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QStringList>
#include <memory>

#include "app/mail_window.h"
#include "app/main_window.h"
#include "app/picture_control.h"
#include "app_test_support.h"
#include "viewer/reference_viewer.h"

namespace dz::app {
namespace {

using testing::WindowTest;

// Path of `widget` by object names (class name for unnamed ones), for the failure message.
QString pathOf(const QWidget* widget, const QWidget* window) {
  QStringList parts;
  for (const QWidget* w = widget; w && w != window; w = w->parentWidget())
    parts.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                            : w->objectName());
  return parts.join(QLatin1Char('/'));
}

// The controls of `window` (not those of windows of their own, such as a drop-down's popup) that a
// screen reader must be able to name, with no name.
QStringList namelessControls(QWidget& window) {
  QStringList nameless;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (widget->window() != &window) continue;
    // A list's column headers are read as part of the list.
    const bool list = qobject_cast<QAbstractItemView*>(widget) && !qobject_cast<QHeaderView*>(widget);
    const bool named = (widget->focusPolicy() != Qt::NoFocus && !qobject_cast<QHeaderView*>(widget)) ||
                       list || qobject_cast<PictureControl*>(widget);
    if (!named) continue;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
      nameless << pathOf(widget, &window);
    // A drop-down's list of choices lives in a popup window of its own.
    if (auto* box = qobject_cast<QComboBox*>(widget);
        box && QAccessible::queryAccessibleInterface(box->view())->text(QAccessible::Name).isEmpty())
      nameless << pathOf(widget, &window) + QStringLiteral("/list");
  }
  return nameless;
}

class AccessibleNamesTest : public WindowTest {};

TEST_F(AccessibleNamesTest, EveryFocusableControlListAndPictureHasAName) {
  auto main = openWindow();
  MailWindow mail(*main);
  viewer::ReferenceViewer viewer;
  const struct {
    const char* name;
    QWidget* window;
  } windows[] = {{"main window", main.get()}, {"mail window", &mail}, {"reference viewer", &viewer}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(namelessControls(*w.window).join(QLatin1Char('\n')).toStdString(), "");
  }
}

// A field named by the caption beside it says so to assistive tools (the caption is its buddy), so
// the name follows the caption.
TEST_F(AccessibleNamesTest, CaptionsAreTheBuddiesOfTheirFields) {
  auto main = openWindow();
  MailWindow mail(*main);
  const struct {
    QWidget* window;
    const char* field;
    const char* name;
  } cases[] = {{main.get(), "DBEdit1", "Code for position"},
               {main.get(), "DBComboBox2", "Family Status"},
               {&mail, "Edit1", "Your username to send emails"},
               {&mail, "Edit5", "Serverportnumber for POP3"},
               {&mail, "CheckBox1", "Delete Velmo Emails after reception"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto* field = c.window->findChild<QWidget*>(QString::fromLatin1(c.field));
    ASSERT_NE(field, nullptr);
    const QLabel* caption = nullptr;
    for (const QLabel* label : c.window->findChildren<QLabel*>())
      if (label->buddy() == field) caption = label;
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text().toStdString(), c.name);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name).toStdString(), c.name);
  }
}

}  // namespace
}  // namespace dz::app
