#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>

#include "data/errors.h"
#include "data/field_lists.h"
#include "data/store/store.h"
#include "data/table.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace dz::data {
namespace {

using dz::testing::PostgresServer;
using dz::testing::TempDir;

// Two desks on one PostgreSQL database: two table objects, each with its own connection.
class TwoDesks : public ::testing::Test {
 protected:
  TwoDesks() {
    std::ofstream(dir_.path() / "database.txt") << PostgresServer::shared().createDatabase() << "\n";
    for (Table* t : {&a_, &b_}) t->setLocation(dir_.path(), "resumetotal.db");
    a_.open();
    a_.insert();
    a_.fieldByName("Lastname").setAsString("Meier");
    a_.fieldByName("Position").setAsString("Buchhaltung");
    a_.post();
    b_.open();
  }

  // Waits until the desk has news from the other (at most 5 s), then takes it in.
  store::OutsideChanges news(Table& desk) {
    pollfd p{desk.changeDescriptor(), POLLIN, 0};
    poll(&p, 1, 5000);
    return desk.takeOutsideChanges();
  }

  TempDir dir_;
  Table a_{candidateFields()};
  Table b_{candidateFields()};
};

TEST_F(TwoDesks, APostOverAnotherDesksChangeIsRefusedAndKeepsTheTypedValues) {
  b_.edit();
  b_.fieldByName("Lastname").setAsString("Meyer");
  a_.edit();
  a_.fieldByName("Position").setAsString("Controlling");
  a_.post();

  try {
    b_.post();
    ADD_FAILURE() << "a stale post went through";
  } catch (const store::RowChangedElsewhere& e) {
    EXPECT_STREQ(e.what(), "This candidate was changed at another desk; it has been reloaded");
  }
  // Reloaded: the other desk's change shows, the typed value is still pending.
  EXPECT_EQ(b_.state(), TableState::Editing);
  EXPECT_EQ(b_.fieldByName("Position").asString(), "Controlling");
  EXPECT_EQ(b_.fieldByName("Lastname").asString(), "Meyer");
  b_.post();  // applied again, now over the current row

  a_.first();
  EXPECT_EQ(a_.fieldByName("Lastname").asString(), "Meyer");
  EXPECT_EQ(a_.fieldByName("Position").asString(), "Controlling");
}

TEST_F(TwoDesks, APostToARowDeletedElsewherePostsNothing) {
  b_.edit();
  b_.fieldByName("Lastname").setAsString("Meyer");
  a_.remove();
  try {
    b_.post();
    ADD_FAILURE() << "a post to a deleted row went through";
  } catch (const store::RowDeletedElsewhere& e) {
    EXPECT_STREQ(e.what(), "This candidate was deleted at another desk; the changes were not saved.");
  }
  EXPECT_EQ(b_.fieldByName("Lastname").asString(), "Meyer") << "the typed value is not dropped unseen";
  b_.cancel();
  EXPECT_TRUE(b_.isEmpty());
  EXPECT_TRUE(a_.rowIds().empty());
}

TEST_F(TwoDesks, EachDeskSeesTheOthersChangesWithoutReopening) {
  const std::int64_t meier = *b_.currentRowId();
  a_.insert();
  a_.fieldByName("Lastname").setAsString("Schulz");
  a_.post();
  const std::int64_t schulz = *a_.currentRowId();
  a_.first();
  a_.edit();
  a_.fieldByName("Position").setAsString("Controlling");
  a_.post();

  store::OutsideChanges seen;
  for (int i = 0; i < 3 && seen.rowIds.size() < 2; ++i) {
    const auto more = news(b_);
    seen.rowIds.insert(seen.rowIds.end(), more.rowIds.begin(), more.rowIds.end());
  }
  EXPECT_NE(std::find(seen.rowIds.begin(), seen.rowIds.end(), schulz), seen.rowIds.end());
  EXPECT_NE(std::find(seen.rowIds.begin(), seen.rowIds.end(), meier), seen.rowIds.end());
  EXPECT_EQ(b_.rowIds(), (std::vector<std::int64_t>{meier, schulz}));
  // The current row stays current and shows what the other desk wrote.
  EXPECT_EQ(b_.currentRowId(), meier);
  EXPECT_EQ(b_.fieldByName("Position").asString(), "Controlling");
  EXPECT_TRUE(a_.takeOutsideChanges().rowIds.empty()) << "a desk is not told of its own changes";

  // A pending edit is left alone while news arrive.
  b_.edit();
  b_.fieldByName("Lastname").setAsString("Meyer");
  a_.first();
  a_.edit();
  a_.fieldByName("Position").setAsString("Einkauf");
  a_.post();
  news(b_);
  EXPECT_EQ(b_.state(), TableState::Editing);
  EXPECT_EQ(b_.fieldByName("Lastname").asString(), "Meyer");
}

TEST_F(TwoDesks, OnlyOneDeskAtATimeTakesInApplications) {
  {
    const ScopedTableLock intake(a_, kIntakeLock, "receiving or importing applications");
    try {
      const ScopedTableLock other(b_, kIntakeLock, "receiving or importing applications");
      ADD_FAILURE() << "two desks held the lock";
    } catch (const TableError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Another desk is receiving or importing applications (direzavuzedidoz ", 0), 0u)
          << e.what();
    }
    // The same desk may take it again (an import inside its receive run).
    const ScopedTableLock inner(a_, kIntakeLock, "receiving or importing applications");
    EXPECT_TRUE(b_.tryLock(kSendLock).empty()) << "another lock is free";
    b_.releaseLock(kSendLock);
  }
  EXPECT_TRUE(b_.tryLock(kIntakeLock).empty()) << "free once the desk is done";
  EXPECT_FALSE(a_.tryLock(kIntakeLock).empty());
  b_.close();  // closing ends what the desk held
  EXPECT_TRUE(a_.tryLock(kIntakeLock).empty());
}

// The server restarting in the middle of a batch: the batch's failed commit is reported, what was
// committed before stays, nothing of the batch is half there, and the next action reconnects.
TEST_F(TwoDesks, AServerRestartDuringABatchLosesNothingCommittedAndTheNextActionReconnects) {
  try {
    a_.runBatch([&] {
      a_.insert();
      a_.fieldByName("Lastname").setAsString("Schulz");
      a_.post();
      PostgresServer::shared().stop();
      PostgresServer::shared().start();
      a_.insert();
      a_.fieldByName("Lastname").setAsString("Neumann");
      a_.post();
    });
    ADD_FAILURE() << "a batch cut off by the restart reported success";
  } catch (const TableError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot be reached"), std::string::npos) << e.what();
  }
  // The next action reconnects, at either desk.
  ASSERT_NO_THROW(a_.cancel());
  ASSERT_NO_THROW(a_.first());
  EXPECT_EQ(a_.fieldByName("Lastname").asString(), "Meier");
  EXPECT_EQ(a_.rowIds().size(), 1u) << "nothing of the batch is there";
  ASSERT_NO_THROW(b_.first());
  EXPECT_EQ(b_.rowIds().size(), 1u);
}

}  // namespace
}  // namespace dz::data
