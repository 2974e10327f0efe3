// The PostgreSQL store against a server of the test program's own (tests/support/postgres_server.h),
// through the Store interface only.
#include "data/store/postgres_store.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <functional>
#include <stdexcept>
#include <thread>

#include "data/field_lists.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace dz::data::store {
namespace {

using dz::testing::PostgresServer;
namespace c = dz::data::candidate;

constexpr int kCode[] = {c::kCode};
constexpr int kCodePoints[] = {c::kCode, c::kPoints};

std::unique_ptr<Store> openCandidates(const std::string& uri) {
  return openPostgresStore(uri, "resumetotal", candidateFields());
}

std::string text(const StoredValue& v) {
  EXPECT_EQ(v.kind, StoredValue::Kind::Text);
  return std::string(v.data);
}

std::int64_t insertCode(Store& store, const std::string& code) {
  const StoredValue values[] = {StoredValue::text(code)};
  return store.insertRow(kCode, values).rowId;
}

std::string codeOf(Store& store, std::int64_t id) {
  const RowView* row = store.readRow(id, kCode);
  return row == nullptr ? "(none)" : text(row->value(0));
}

// Takes the changes that reach `store` until `enough` says so (or for up to five seconds).
template <typename Enough>
OutsideChanges waitForChanges(Store& store, Enough enough) {
  OutsideChanges all;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!enough(all) && std::chrono::steady_clock::now() < until) {
    pollfd fd{store.changeDescriptor(), POLLIN, 0};
    poll(&fd, 1, 100);
    const OutsideChanges more = store.takeOutsideChanges();
    all.everything = all.everything || more.everything;
    all.rowIds.insert(all.rowIds.end(), more.rowIds.begin(), more.rowIds.end());
  }
  return all;
}

class PostgresStoreTest : public ::testing::Test {
 protected:
  PostgresServer& server = PostgresServer::shared();
  std::string uri = server.createDatabase();
};

TEST_F(PostgresStoreTest, SchemaIsMadeOnceEvenWhenTwoDesksStartTogether) {
  std::unique_ptr<Store> a, b;
  std::string failure;
  std::thread other([&] {
    try {
      b = openCandidates(uri);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  a = openCandidates(uri);
  other.join();
  ASSERT_EQ(failure, "");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->name(), uri + " (resumetotal)");

  // Opened again, and the other program table is there too.
  auto again = openCandidates(uri);
  auto profiles = openPostgresStore(uri, "search", profileFields());
  EXPECT_FALSE(profiles->hasRows());
  // Both program tables and the known side tables come with the schema.
  EXPECT_TRUE(again->sideKeys("imported_content").empty());
  const std::string database = uri.substr(uri.rfind('/') + 1);
  server.runSql("SELECT count(*) FROM imported_content, letters_in_flight, erasure_audit", database);
  // Accent-blind search needs the unaccent extension on the server.
  server.runSql("CREATE EXTENSION unaccent; SELECT unaccent('Jürgen')", database);
}

TEST_F(PostgresStoreTest, OpenFailuresNameTheServerAndKeepItsMessage) {
  openCandidates(uri);
  constexpr FieldDef fields[] = {{"Code", FieldKind::Text, 255}, {"Shoesize", FieldKind::Text, 255}};
  const std::string missing = server.baseUri() + "nosuchdb";
  const struct {
    std::function<void()> open;
    std::string start, contains;
  } cases[] = {
      {[&] { openPostgresStore(uri, "resumetotal", fields); },
       uri + " (resumetotal): Feld 'Shoesize' nicht gefunden.", ""},
      {[&] { openCandidates(missing); },
       "The database server " + missing + " cannot be reached: ", "\"nosuchdb\" does not exist"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.start);
    try {
      test.open();
      ADD_FAILURE() << "opened";
    } catch (const TableError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(test.start)) << e.what();
      EXPECT_NE(std::string(e.what()).find(test.contains), std::string::npos) << e.what();
    }
  }
}

TEST(PostgresStoreName, PasswordIsLeftOut) {
  EXPECT_EQ(uriWithoutPassword("postgresql://hr:secret@db.office:5432/pool"),
            "postgresql://hr@db.office:5432/pool");
  EXPECT_EQ(uriWithoutPassword("postgresql://hr@db.office/pool?password=x&sslmode=require"),
            "postgresql://hr@db.office/pool?sslmode=require");
  EXPECT_EQ(uriWithoutPassword("host=db user=hr password=secret dbname=pool"), "user=hr dbname=pool host=db");
}

TEST_F(PostgresStoreTest, RowsAreReadInNaturalOrderAcrossPages) {
  auto store = openCandidates(uri);
  EXPECT_FALSE(store->hasRows());
  EXPECT_EQ(store->firstRowId(), std::nullopt);
  std::vector<std::int64_t> ids;
  store->begin();
  for (int i = 0; i < 600; ++i) ids.push_back(insertCode(*store, "c" + std::to_string(i)));
  ASSERT_EQ(store->commit(), "");
  EXPECT_EQ(store->rowIds(), ids);
  EXPECT_EQ(store->firstRowId(), ids[0]);
  EXPECT_EQ(store->neighbourRowId(ids[5], true), ids[6]);
  EXPECT_EQ(store->neighbourRowId(ids[5], false), ids[4]);
  EXPECT_EQ(store->neighbourRowId(ids[0], false), std::nullopt);

  // A pass across page boundaries, deleting a row ahead of it and writing one as it goes.
  store->deleteRow(ids[300]);
  int seen = 0;
  std::int64_t after = 0;
  std::int64_t expected = 0;
  while (const RowView* row = store->scanNext(after, kCodePoints)) {
    if (expected == 300) ++expected;
    ASSERT_EQ(row->rowId(), ids[static_cast<std::size_t>(expected)]);
    EXPECT_EQ(text(row->value(0)), "c" + std::to_string(expected));
    EXPECT_EQ(row->value(1).kind, StoredValue::Kind::Null);
    if (expected == 400) {
      store->deleteRow(ids[401]);
      ++expected;
    }
    after = row->rowId();
    ++expected;
    ++seen;
  }
  store->endScan();
  EXPECT_EQ(seen, 598);

  const RowView* next = store->readRow(ids[300], kCode, true);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->rowId(), ids[301]);
  EXPECT_EQ(store->readRow(ids[300], kCode), nullptr);

  store->deleteAllRows();
  EXPECT_FALSE(store->hasRows());
  store->truncateJournal();
  store->begin();
  EXPECT_THROW(store->truncateJournal(), TableError);
  store->rollback();
}

// A pass of readRows over more rows than one of its pages, beside a running scan it leaves alone.
TEST_F(PostgresStoreTest, ReadRowsVisitsEveryRowInOrderAcrossItsPages) {
  auto store = openCandidates(uri);
  server.runSql("INSERT INTO resumetotal (\"Code\") SELECT 'c' || g FROM generate_series(1, 12001) g",
                uri.substr(uri.rfind('/') + 1));
  const RowView* scanned = store->scanNext(0, kCodePoints);
  ASSERT_NE(scanned, nullptr);
  const std::int64_t scanAt = scanned->rowId();
  std::int64_t count = 0, last = 0;
  bool ordered = true;
  store->readRows(kCode, [&](const RowView& row) {
    ordered = ordered && row.rowId() > last;
    last = row.rowId();
    ++count;
    if (text(row.value(0)) != "c" + std::to_string(count)) ordered = false;
  });
  EXPECT_EQ(count, 12001);
  EXPECT_TRUE(ordered);
  const RowView* next = store->scanNext(scanAt, kCodePoints);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(text(next->value(0)), "c2") << "the scan goes on where it stood";
}

TEST_F(PostgresStoreTest, UpdateChecksTheVersionItWasReadAt) {
  auto store = openCandidates(uri);
  auto other = openCandidates(uri);
  const StoredValue first[] = {StoredValue::text("A1")};
  const auto inserted = store->insertRow(kCode, first);
  EXPECT_EQ(inserted.version, 1);

  const StoredValue second[] = {StoredValue::text("A2")};
  const std::int64_t v2 = other->updateRow(inserted.rowId, inserted.version, kCode, second);
  EXPECT_EQ(v2, 2);
  EXPECT_EQ(store->readRow(inserted.rowId, kCode)->version(), 2);

  const StoredValue stale[] = {StoredValue::text("stale")};
  try {
    store->updateRow(inserted.rowId, inserted.version, kCode, stale);
    FAIL() << "stale version written";
  } catch (const RowChangedElsewhere& e) {
    EXPECT_STREQ(e.what(), "This candidate was changed at another desk; it has been reloaded");
  }
  EXPECT_EQ(codeOf(*store, inserted.rowId), "A2");

  other->deleteRow(inserted.rowId);
  try {
    store->updateRow(inserted.rowId, v2, kCode, stale);
    FAIL() << "deleted row written";
  } catch (const RowDeletedElsewhere& e) {
    EXPECT_STREQ(e.what(), "This candidate was deleted at another desk; the changes were not saved.");
  }
  EXPECT_FALSE(store->hasRows());
}

TEST_F(PostgresStoreTest, ValuesRoundTripExactly) {
  auto store = openCandidates(uri);
  std::string picture;
  for (int b = 0; b < 256; ++b) picture += static_cast<char>(b);
  const std::string umlauts = "Jürgen Größe – 😀 日本";
  constexpr int positions[] = {c::kCode, c::kPhoto, c::kSummary, c::kLastname};
  const StoredValue values[] = {StoredValue::text(umlauts), StoredValue::bytes(picture),
                                StoredValue::text(""), StoredValue::null()};
  const auto id = store->insertRow(positions, values).rowId;
  const RowView* row = store->readRow(id, positions);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(text(row->value(0)), umlauts);
  EXPECT_EQ(row->value(1).kind, StoredValue::Kind::Bytes);
  EXPECT_EQ(row->value(1).data, picture);
  EXPECT_EQ(text(row->value(2)), "");  // empty, not null
  EXPECT_EQ(row->value(3).kind, StoredValue::Kind::Null);
}

TEST_F(PostgresStoreTest, TextColumnsRefuseWhatTheyCannotKeep) {
  auto store = openCandidates(uri);
  const auto id = insertCode(*store, "kept");
  const std::string nul("a\0b", 3);
  const struct {
    const char* what;
    StoredValue value;
  } cases[] = {
      {"bytes", StoredValue::bytes("\xe4")},
      {"NUL", StoredValue::text(nul)},
      {"not UTF-8", StoredValue::text("M\xfcller")},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const StoredValue values[] = {test.value};
    EXPECT_THROW(
        {
          try {
            store->insertRow(kCode, values);
          } catch (const TableError& e) {
            EXPECT_NE(std::string(e.what()).find("'Code'"), std::string::npos) << e.what();
            throw;
          }
        },
        TableError);
    EXPECT_THROW(store->updateRow(id, 1, kCode, values), TableError);
  }
  EXPECT_EQ(store->rowIds().size(), 1u);
  EXPECT_EQ(codeOf(*store, id), "kept");
  EXPECT_EQ(store->readRow(id, kCode)->version(), 1);
}

TEST_F(PostgresStoreTest, CommitAfterAFailedStatementReportsIt) {
  auto store = openCandidates(uri);
  store->begin();
  insertCode(*store, "not kept");
  // The profile table is no side table: the server refuses, and with it the transaction.
  EXPECT_THROW(store->addSideKey("search", "k"), TableError);
  const std::string failure = store->commit();
  EXPECT_NE(failure.find("not saved"), std::string::npos) << failure;
  EXPECT_FALSE(store->inTransaction());
  EXPECT_FALSE(store->hasRows());
}

class ComputeColumnTest : public PostgresStoreTest {
 protected:
  void SetUp() override {
    store = openCandidates(uri);
    store->begin();
    for (int i = 0; i < kRows; ++i) insertCode(*store, std::to_string(i));
    ASSERT_EQ(store->commit(), "");
  }

  // Points = Code * 2, throwing at the row whose code is `throwAt`.
  Store::ComputeResult doublePoints(int throwAt = -1) {
    constexpr int output = c::kPoints;
    return store->computeColumn(output, kCode, [throwAt](const RowView& row, std::string& storage) {
      const int code = std::stoi(std::string(row.value(0).data));
      if (code == throwAt) throw std::invalid_argument("no points for " + std::to_string(code));
      storage = std::to_string(code * 2);
      return StoredValue::text(storage);
    });
  }

  std::vector<std::string> points() {
    std::vector<std::string> all;
    std::int64_t after = 0;
    while (const RowView* row = store->scanNext(after, kCodePoints)) {
      all.push_back(row->value(1).kind == StoredValue::Kind::Null ? "-" : std::string(row->value(1).data));
      after = row->rowId();
    }
    return all;
  }

  static constexpr int kRows = 4500;  // more than two pages of computeColumn
  std::unique_ptr<Store> store;
};

TEST_F(ComputeColumnTest, WritesEveryRowInOrder) {
  const auto result = doublePoints();
  EXPECT_EQ(result.rows, kRows);
  EXPECT_EQ(result.lastRowId, store->rowIds().back());
  const auto all = points();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(all[0], "0");
  EXPECT_EQ(all[4499], "8998");
  EXPECT_EQ(store->readRow(store->rowIds()[7], kCode)->version(), 2);
}

TEST_F(ComputeColumnTest, ThrowingComputeChangesNothing) {
  EXPECT_THROW(
      {
        try {
          doublePoints(4321);  // in the third page
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "no points for 4321");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_FALSE(store->inTransaction());
  EXPECT_EQ(points(), std::vector<std::string>(kRows, "-"));
}

TEST_F(ComputeColumnTest, InsideATransactionItFollowsTheTransaction) {
  store->begin();
  insertCode(*store, "9999");
  EXPECT_THROW(doublePoints(10), std::invalid_argument);
  ASSERT_TRUE(store->inTransaction());  // rolled back to before the computation only
  doublePoints();
  store->rollback();
  EXPECT_EQ(points(), std::vector<std::string>(kRows, "-"));

  store->begin();
  doublePoints();
  ASSERT_EQ(store->commit(), "");
  EXPECT_EQ(points()[kRows - 1], "8998");
}

TEST_F(PostgresStoreTest, SideKeysKeepBinaryBytesInOrder) {
  auto store = openCandidates(uri);
  const std::string keys[] = {std::string("\xff\x00\x01", 3), std::string("\x00", 1), "abc",
                              std::string("ab\0", 3)};
  for (const auto& key : keys) store->addSideKey("imported_content", key);
  store->addSideKey("imported_content", "abc");  // twice is once
  EXPECT_EQ(store->sideKeys("imported_content"),
            (std::vector<std::string>{std::string("\x00", 1), std::string("ab\0", 3), "abc",
                                      std::string("\xff\x00\x01", 3)}));
  store->removeSideKey("imported_content", "abc");
  EXPECT_EQ(store->sideKeys("imported_content").size(), 3u);

  // Another side table is made on first use, and stays out of a rolled-back transaction.
  EXPECT_TRUE(store->sideKeys("search_words").empty());
  store->removeSideKey("search_words", "x");
  store->begin();
  store->addSideKey("search_words", "x");
  store->rollback();
  EXPECT_TRUE(store->sideKeys("search_words").empty());
  store->addSideKey("search_words", "y");
  EXPECT_EQ(openCandidates(uri)->sideKeys("search_words"), std::vector<std::string>{"y"});
}

TEST_F(PostgresStoreTest, OtherDesksHearOfChangesAndTheWriterDoesNot) {
  auto writer = openCandidates(uri);
  auto reader = openCandidates(uri);
  auto profiles = openPostgresStore(uri, "search", profileFields());
  ASSERT_GE(reader->changeDescriptor(), 0);

  const auto a = insertCode(*writer, "a");
  const auto b = insertCode(*writer, "b");
  const StoredValue value[] = {StoredValue::text("b2")};
  writer->updateRow(b, 1, kCode, value);
  reader->rowIds();  // notifications read with a statement's result are kept for the next look
  auto changes = waitForChanges(*reader, [](const OutsideChanges& c) { return c.rowIds.size() >= 3; });
  std::sort(changes.rowIds.begin(), changes.rowIds.end());
  changes.rowIds.erase(std::unique(changes.rowIds.begin(), changes.rowIds.end()), changes.rowIds.end());
  EXPECT_EQ(changes.rowIds, (std::vector<std::int64_t>{a, b}));
  EXPECT_FALSE(changes.everything);

  const auto own = writer->takeOutsideChanges();
  EXPECT_TRUE(own.rowIds.empty());
  EXPECT_FALSE(own.everything);
  // The profile table's store hears nothing of candidates.
  const auto otherTable = profiles->takeOutsideChanges();
  EXPECT_TRUE(otherTable.rowIds.empty() && !otherTable.everything);

  // Many rows at once: read everything again.
  writer->begin();
  for (int i = 0; i < 1200; ++i) insertCode(*writer, "x");
  ASSERT_EQ(writer->commit(), "");
  writer->deleteAllRows();
  EXPECT_TRUE(waitForChanges(*reader, [](const OutsideChanges& c) { return c.everything; }).everything);
}

TEST_F(PostgresStoreTest, LockIsHeldByOneDeskUntilItGoes) {
  auto first = openCandidates(uri);
  auto second = openCandidates(uri);
  EXPECT_EQ(first->tryLock("receive"), "");
  EXPECT_EQ(first->tryLock("receive"), "");  // already ours
  const std::string holder = second->tryLock("receive");
  EXPECT_TRUE(holder.starts_with("direzavuzedidoz ")) << holder;
  EXPECT_NE(holder.find(" since "), std::string::npos) << holder;
  EXPECT_EQ(second->tryLock("import"), "");  // another name is another lock

  first->releaseLock("receive");
  EXPECT_EQ(second->tryLock("receive"), "");
  EXPECT_NE(first->tryLock("receive"), "");
  second.reset();  // the session ends, and its locks with it (once the server has seen it go)
  std::string after = "held";
  for (int i = 0; i < 50 && !after.empty(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = first->tryLock("receive");
  }
  EXPECT_EQ(after, "");
}

class ServerRestartTest : public PostgresStoreTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServerRestartTest, IsReportedAndThenReconnected) {
  auto store = openCandidates(uri);
  const auto id = insertCode(*store, "before");

  server.stop(GetParam());
  const auto started = std::chrono::steady_clock::now();
  try {
    store->rowIds();
    FAIL() << "read from a stopped server";
  } catch (const TableError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("The database server " + uri + " cannot be reached: "))
        << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
  server.start();

  EXPECT_EQ(codeOf(*store, id), "before");
  EXPECT_TRUE(store->takeOutsideChanges().everything);  // notifications may have been missed
  insertCode(*store, "after");

  // Inside a transaction the loss is an error, and commit does not report success.
  store->begin();
  insertCode(*store, "lost");
  server.stop(GetParam());
  server.start();
  EXPECT_THROW(insertCode(*store, "lost too"), TableError);
  EXPECT_NE(store->commit(), "");
  EXPECT_FALSE(store->inTransaction());
  EXPECT_EQ(store->rowIds().size(), 2u);
}

// A crash of the server, and a shutdown that tells the sessions first.
INSTANTIATE_TEST_SUITE_P(StopModes, ServerRestartTest, ::testing::Values("immediate", "fast"));

}  // namespace
// Which store the tables in a folder are kept on, and a password refused in the folder's file.
TEST(DatabaseUri, ComesFromTheVariableOrTheFileAndNeverWithAPassword) {
  dz::testing::TempDir dir;
  unsetenv("DIREZAVUZEDIDOZ_DATABASE");
  EXPECT_EQ(databaseUri(dir.path()), std::nullopt) << "no file: the SQLite files";
  const struct {
    const char* line;
    std::optional<std::string> uri;  // none: refused
  } cases[] = {
      {"  postgresql://hr@db.office:5432/pool?sslmode=verify-full \r\n", "postgresql://hr@db.office:5432/pool?sslmode=verify-full"},
      {"", std::nullopt},
      {"postgresql://hr:secret@db.office/pool", std::nullopt},
      {"postgresql://hr@db.office/pool?password=secret", std::nullopt},
      {"host=db.office user=hr password=secret", std::nullopt},
      {"host=db.office user", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(dir.path() / "database.txt") << c.line;
    if (c.uri) {
      EXPECT_EQ(databaseUri(dir.path()), c.uri);
    } else if (std::string_view(c.line).empty()) {
      EXPECT_EQ(databaseUri(dir.path()), std::nullopt) << "an empty file: the SQLite files";
    } else {
      EXPECT_THROW(databaseUri(dir.path()), TableError);
    }
  }
  setenv("DIREZAVUZEDIDOZ_DATABASE", "postgresql://other@host/db", 1);
  EXPECT_EQ(databaseUri(dir.path()), "postgresql://other@host/db") << "the variable comes first";
  unsetenv("DIREZAVUZEDIDOZ_DATABASE");
}

}  // namespace dz::data::store
