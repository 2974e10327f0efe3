#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/message_box.h"
#include "data/paths.h"
#include "data/table.h"
#include "support/temp_dir.h"

namespace dz::app::testing {

/// Field values of one row to write, by field name.
using Row = std::map<std::string, std::string>;

/// Appends `rows` to the table file `file` with `fields` (which must not be open elsewhere).
inline void appendRows(const std::filesystem::path& file, std::span<const data::FieldDef> fields,
                       const std::vector<Row>& rows) {
  data::Table table(fields);
  table.setLocation(file.parent_path(), file.filename().string());
  table.open();
  for (const Row& row : rows) {
    table.insert();
    for (const auto& [name, value] : row) table.fieldByName(name).setAsString(value);
    table.post();
  }
  table.close();
}

/// Runs what the event loop has queued (error boxes shown later, among others).
inline void drainEvents() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

/// Lets the event loop run until `done` holds, at most `milliseconds`; returns whether it holds.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) QTest::qWait(10);
  return done();
}

/// A base directory of its own with both tables, and scripted message boxes.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    paths_.base = dir_.path() / "home";
    paths_.createOnFirstStart();
  }

  std::unique_ptr<MainWindow> openWindow() {
    auto window = std::make_unique<MainWindow>(paths_);
    drainEvents();
    return window;
  }

  dz::testing::TempDir dir_;
  data::AppPaths paths_;
  ScriptedBoxes boxes_;
};

}  // namespace dz::app::testing
