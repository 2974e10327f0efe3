/*
 * Drives a profile table through open, row moves, edits, posts, cancels, inserts, deletes, close
 * and reopen, and checks that RowListModel, the Qt item model over a data::RowList, follows each
 * change. QAbstractItemModelTester checks every signal the model sends and reports its failures
 * through Qt's message log. The fixture gathers those messages into a global list, and the test
 * ends by requiring that list to be empty. A QSignalSpy on currentMoved records the table's
 * current row after each move, or -1 when the table is empty.
 */
#include "app/row_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>

#include "app_test_support.h"
#include "data/bindings.h"
#include "data/field_lists.h"

namespace dz::app {
namespace {

using testing::appendRows;

// This is global because a Qt message handler is a plain function pointer with no context of its
// own.
std::vector<QString> warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // Debug and info messages are ignored; warnings, critical and fatal messages are kept.
  if (type != QtDebugMsg && type != QtInfoMsg) warnings.push_back(message);
}

class RowListModelTest : public ::testing::Test {
 protected:
  RowListModelTest() {
    paths_.base = dir_.path() / "home";
    paths_.createOnFirstStart();
    appendRows(paths_.profileTable(), data::profileFields(),
               {{{"Code", "A"}, {"Position", "Clerk"}}, {{"Code", "B"}, {"Position", "Driver"}}});
    table_.setLocation(paths_.base, data::kProfileTableName);
    warnings.clear();
    // The previous handler is kept and restored in the destructor, so other tests log as before.
    previous_ = qInstallMessageHandler(collectWarnings);
  }
  ~RowListModelTest() override { qInstallMessageHandler(previous_); }

  dz::testing::TempDir dir_;
  data::AppPaths paths_;
  data::Table table_{data::profileFields()};
  QtMessageHandler previous_ = nullptr;
};

TEST_F(RowListModelTest, FollowsTheTableThroughEveryKindOfChange) {
  data::RowList list(table_, {data::profile::kCode, data::profile::kPosition});
  RowListModel model(list, nullptr);
  // In Warning mode the tester reports through qWarning instead of aborting, and the handler above
  // collects those reports.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  QSignalSpy moved(&model, &RowListModel::currentMoved);

  EXPECT_EQ(model.rowCount(), 0);
  table_.open();
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), "Driver");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Position");
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_EQ(moved.takeLast().at(0).toInt(), 0);

  table_.next();
  EXPECT_EQ(moved.takeLast().at(0).toInt(), 1);
  table_.edit();
  table_.fieldByName("Position").setAsString("Pilot");
  // A pending value shows, marked as not saved; the cells that did not change are not marked.
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), "Pilot *");
  EXPECT_TRUE(model.data(model.index(1, 1), Qt::FontRole).value<QFont>().italic());
  EXPECT_EQ(model.data(model.index(1, 1), Qt::ToolTipRole).toString(), "Not saved yet");
  EXPECT_EQ(model.data(model.index(1, 0)).toString(), "B");
  EXPECT_FALSE(model.data(model.index(1, 0), Qt::FontRole).isValid());
  table_.fieldByName("Position").setAsString("Driver");
  // Setting the stored value again removes the marker, even though the edit is still open.
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), "Driver") << "back to the stored value";
  table_.fieldByName("Position").setAsString("Pilot");
  table_.post();
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), "Pilot") << "posted";
  EXPECT_FALSE(model.data(model.index(1, 1), Qt::FontRole).isValid());
  table_.edit();
  table_.fieldByName("Position").setAsString("Cook");
  table_.cancel();
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), "Pilot") << "dropped";
  table_.insert();
  table_.fieldByName("Code").setAsString("C");
  table_.post();
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.data(model.index(2, 0)).toString(), "C");
  // After the insert is posted, the current row is the new last row, index 2.
  EXPECT_EQ(moved.takeLast().at(0).toInt(), 2);
  list.select(0);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "A");
  table_.edit();
  // Removes row 0, the one made current by list.select(0).
  table_.remove();
  EXPECT_EQ(model.rowCount(), 2);
  table_.close();
  EXPECT_EQ(model.rowCount(), 0);
  table_.emptyTable();
  table_.open();
  EXPECT_EQ(model.rowCount(), 0);
  // After reopening an empty table, the current row is reported as -1.
  EXPECT_EQ(moved.takeLast().at(0).toInt(), -1);
  // The streamed message is evaluated only when the expectation fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(warnings.empty()) << warnings.front().toStdString();
}

}  // namespace
}  // namespace dz::app
