#include "data/table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <csignal>

#include <fstream>
#include <functional>

#include "data/bindings.h"
#include "data/codepage.h"
#include "data/errors.h"
#include "data/field_lists.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace dz::data {
namespace {

using dz::testing::TempDir;

// Where the tables of a test are kept: an SQLite file, or a new database on a throw-away PostgreSQL
// server named by `database.txt` in the test's folder.
enum class StoreKind { Sqlite, Postgres };

void PrintTo(StoreKind kind, std::ostream* out) { *out << (kind == StoreKind::Sqlite ? "SQLite" : "PostgreSQL"); }

std::string storeName(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

class TableFixture : public ::testing::Test {
 protected:
  explicit TableFixture(StoreKind kind) {
    Table::createFile(dir_.path() / "resumetotal.db", candidateFields());
    if (kind == StoreKind::Postgres) {
      std::ofstream(dir_.path() / "database.txt") << testing::PostgresServer::shared().createDatabase() << "\n";
    }
    table_.setLocation(dir_.path(), "resumetotal.db");
  }

  void addRows(const std::vector<std::string>& codes) {
    for (const auto& code : codes) {
      table_.insert();
      table_.fieldByName("Code").setAsString(code);
      table_.post();
    }
    table_.first();
  }

  std::vector<std::string> storedColumn(std::string_view field) {
    Table other(candidateFields());
    other.setLocation(dir_.path(), "resumetotal.db");
    other.open();
    std::vector<std::string> values;
    for (other.first(); !other.eof(); other.next()) values.push_back(other.fieldByName(field).asString());
    return values;
  }
  std::vector<std::string> storedCodes() { return storedColumn("Code"); }

  TempDir dir_;
  Table table_{candidateFields()};
};

// The table engine's behaviour, the same on every store.
class TableTest : public TableFixture, public ::testing::WithParamInterface<StoreKind> {
 protected:
  TableTest() : TableFixture(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Stores, TableTest, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres), storeName);

// What only table files have: files that are missing or damaged, a disk that is full.
class TableFileTest : public TableFixture {
 protected:
  TableFileTest() : TableFixture(StoreKind::Sqlite) {}
};

struct StateCase {
  const char* name;
  std::vector<std::string> rows;            // codes of the rows before
  std::function<void(Table&)> operations;   // run on the open table (cursor on the first row)
  std::vector<std::string> storedAfter;     // codes stored afterwards, in natural order
  TableState state;
  std::string currentCode;                  // code of the current row ("" for none)
  bool eof;
};

TEST_P(TableTest, StateMachine) {
  const auto write = [](Table& t, const char* code) { t.fieldByName("Code").setAsString(code); };
  const StateCase cases[] = {
      {"open empty", {}, [](Table&) {}, {}, TableState::Browsing, "", true},
      {"edit on an empty table inserts", {}, [&](Table& t) { t.edit(); write(t, "7"); t.post(); },
       {"7"}, TableState::Browsing, "7", false},
      {"delete after edit on an empty table deletes nothing", {}, [](Table& t) { t.edit(); t.remove(); },
       {}, TableState::Browsing, "", true},
      {"next on the last row keeps it and sets the end", {"a", "b"}, [](Table& t) { t.next(); t.next(); },
       {"a", "b"}, TableState::Browsing, "b", true},
      {"edit twice stays editing", {"a"}, [](Table& t) { t.edit(); t.edit(); }, {"a"}, TableState::Editing, "a",
       false},
      {"insert posts a changed edit", {"a"}, [&](Table& t) { t.edit(); write(t, "x"); t.insert(); },
       {"x"}, TableState::Inserting, "", false},
      {"insert cancels an unchanged edit", {"a"}, [](Table& t) { t.edit(); t.insert(); t.cancel(); },
       {"a"}, TableState::Browsing, "a", false},
      {"next posts a changed edit", {"a", "b"}, [&](Table& t) { t.edit(); write(t, "x"); t.next(); },
       {"x", "b"}, TableState::Browsing, "b", false},
      {"first posts a pending insert", {"a"}, [&](Table& t) { t.insert(); write(t, "n"); t.first(); },
       {"a", "n"}, TableState::Browsing, "a", false},
      {"close discards a pending edit", {"a"}, [&](Table& t) { t.edit(); write(t, "x"); t.close(); t.open(); },
       {"a"}, TableState::Browsing, "a", false},
      {"delete cancels an insert", {"a"}, [&](Table& t) { t.insert(); write(t, "n"); t.remove(); },
       {"a"}, TableState::Browsing, "a", false},
      {"delete moves to the following row", {"a", "b", "c"}, [](Table& t) { t.next(); t.remove(); },
       {"a", "c"}, TableState::Browsing, "c", false},
      {"delete of the last row moves to the one before", {"a", "b"}, [](Table& t) { t.next(); t.remove(); },
       {"a"}, TableState::Browsing, "a", false},
      {"delete of the only row empties the table", {"a"}, [](Table& t) { t.edit(); t.remove(); },
       {}, TableState::Browsing, "", true},
      {"cancel restores the stored values", {"a"}, [&](Table& t) { t.edit(); write(t, "x"); t.cancel(); },
       {"a"}, TableState::Browsing, "a", false},
      {"inserted rows come last", {"a", "b"}, [&](Table& t) { t.insert(); write(t, "n"); t.post(); },
       {"a", "b", "n"}, TableState::Browsing, "n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    table_.close();
    table_.emptyTable();
    table_.open();
    addRows(c.rows);
    c.operations(table_);
    EXPECT_EQ(table_.state(), c.state);
    EXPECT_EQ(table_.field(0).asString(), c.currentCode);
    EXPECT_EQ(table_.eof(), c.eof);
    EXPECT_EQ(storedCodes(), c.storedAfter);
  }
}

TEST_P(TableTest, WritesConvertToTheFieldsType) {
  table_.open();
  table_.edit();
  table_.fieldByName("Lastname").setAsString(std::string(300, 'x'));
  EXPECT_EQ(table_.fieldByName("Lastname").asString(), std::string(255, 'x')) << "cut to the width, no error";
  table_.fieldByName("Datebirth").setAsString("1980-05-12");
  EXPECT_EQ(table_.fieldByName("Datebirth").asDate(), (Date{1980, 5, 12}));
  try {
    table_.fieldByName("Datebirth").setAsString("31.02.1980");
    ADD_FAILURE() << "accepted a text that is no date";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'31.02.1980' ist kein gültiges Datum");
  }
  EXPECT_THROW(table_.fieldByName("Datebirth").setAsString("1981-02-29"), ConversionError);
  EXPECT_EQ(table_.state(), TableState::Inserting) << "a failed write leaves the pending row";
  table_.post();
  EXPECT_EQ(table_.fieldByName("Datebirth").asString(), "1980-05-12");
  EXPECT_THROW(table_.fieldByName("Nope"), FieldNotFound);
  EXPECT_THROW(table_.fieldByName("Code").setAsString("x"), TableError) << "not in edit mode";
  EXPECT_THROW(table_.post(), TableError);
}

// Widths count characters: under a double-byte code page a cut keeps whole characters, and what is
// stored stays text (UTF-8) in the file.
TEST_P(TableTest, WidthsCountCharactersAndNeverSplitOne) {
  setSystemCodePageOverride(CodePage::Cp932);
  const std::string nichi = "\x93\xFA";  // one two-byte character
  const auto times = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += nichi;
    return s;
  };
  const struct {
    const char* name;
    std::string written;
    std::string kept;
  } cases[] = {
      {"200 characters fit", times(200), times(200)},
      {"300 characters are cut to 255", times(300), times(255)},
      {"a single-byte one first", "a" + times(300), "a" + times(254)},
  };
  table_.open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    table_.insert();
    table_.fieldByName("Lastname").setAsString(c.written);
    table_.post();
    EXPECT_EQ(table_.fieldByName("Lastname").asString(), c.kept);
  }
  table_.close();
  setSystemCodePageOverride(std::nullopt);
  if (GetParam() != StoreKind::Sqlite) return;

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.path() / "resumetotal.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT typeof(Lastname) FROM resumetotal", -1, &stmt, nullptr), SQLITE_OK);
  int rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "text");
  }
  EXPECT_EQ(rows, 3);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// (A table of its own, which only a file can hold.) Under UTF-8 a width counts UTF-8 characters, four-byte ones too, and a cut keeps them whole.
TEST_F(TableFileTest, Utf8WidthsCountCharacters) {
  setSystemCodePageOverride(CodePage::Utf8);
  static constexpr FieldDef kFields[] = {{"Name", FieldKind::Text, 30}};
  Table::createFile(dir_.path() / "narrow.db", kFields);
  Table narrow{kFields};
  narrow.setLocation(dir_.path(), "narrow.db");
  narrow.open();
  const auto times = [](const std::string& character, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += character;
    return s;
  };
  const std::string smile = "\xF0\x9F\x98\x80", l = "\xC5\x82";
  const struct {
    const char* name;
    std::string written;
    std::string kept;
  } cases[] = {
      {"30 four-byte characters are stored whole", times(smile, 30), times(smile, 30)},
      {"31 are cut to 30", times(smile, 31), times(smile, 30)},
      {"mixed lengths", "Wa" + times(l, 27) + smile + "x", "Wa" + times(l, 27) + smile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    narrow.insert();
    narrow.fieldByName("Name").setAsString(c.written);
    narrow.post();
    EXPECT_EQ(narrow.fieldByName("Name").asString(), c.kept);
  }
  narrow.close();
  setSystemCodePageOverride(std::nullopt);
}

TEST_P(TableTest, PicturesAndMemosKeepEveryByte) {
  std::string picture;
  for (int i = 0; i < 70000; ++i) picture += static_cast<char>(i * 7);
  const std::string memo = "M\xFC" "ller\r\n\x80 \x81 \x9D\r\n";  // Windows-1252 with unassigned bytes
  table_.open();
  table_.insert();
  table_.fieldByName("Photo").setAsString(picture);
  table_.fieldByName("Summary").setAsString(memo);
  table_.post();
  table_.close();
  table_.open();
  EXPECT_EQ(table_.fieldByName("Photo").asString(), picture);
  EXPECT_EQ(table_.fieldByName("Summary").asString(), memo);
  // Copying a picture through its text form keeps it exactly.
  table_.edit();
  table_.fieldByName("Ref1").setAsString(table_.fieldByName("Photo").asString());
  table_.post();
  EXPECT_EQ(table_.fieldByName("Ref1").asString(), picture);

  // Other SQLite tools see the memo as UTF-8 text.
  if (GetParam() != StoreKind::Sqlite) return;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.path() / "resumetotal.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT Summary, typeof(Photo) FROM resumetotal", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))),
            "M\xC3\xBCller\r\n\xE2\x82\xAC \xC2\x81 \xC2\x9D\r\n");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), "blob");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(TableFileTest, OpenReportsMissingAndDamagedFiles) {
  Table missing(candidateFields());
  missing.setLocation(dir_.path(), "search.db");
  try {
    missing.open();
    ADD_FAILURE();
  } catch (const TableError& e) {
    EXPECT_NE(std::string(e.what()).find("search.db"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(missing.active());

  std::ofstream(dir_.path() / "junk.db") << "this is no table at all, just some text of a good length........";
  Table junk(candidateFields());
  junk.setLocation(dir_.path(), "junk.db");
  EXPECT_THROW(junk.open(), TableError);

  // A table of the wrong kind lacks fields.
  Table::createFile(dir_.path() / "search.db", profileFields());
  Table wrong(candidateFields());
  wrong.setLocation(dir_.path(), "search.db");
  EXPECT_THROW(wrong.open(), TableError);

  table_.open();
  EXPECT_THROW(table_.setLocation(dir_.path(), "other.db"), TableError);
  EXPECT_THROW(table_.emptyTable(), TableError);
}

// A pass over every stored row that leaves the cursor and a pending edit alone.
TEST_P(TableTest, ForEachStoredRowLeavesTheCursorAlone) {
  table_.open();
  addRows({"a", "b", "c"});
  table_.next();
  table_.edit();
  table_.fieldByName("Code").setAsString("pending");
  const int code[] = {0};
  std::vector<std::string> seen;
  std::vector<std::int64_t> ids;
  table_.forEachStoredRow(code, [&](std::int64_t id, const std::vector<std::string>& values) {
    ids.push_back(id);
    seen.push_back(values.at(0));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids, table_.rowIds());
  EXPECT_EQ(table_.state(), TableState::Editing);
  EXPECT_EQ(table_.fieldByName("Code").asString(), "pending");
  table_.post();
  EXPECT_EQ(storedCodes(), (std::vector<std::string>{"a", "pending", "c"}));
}

TEST_P(TableTest, BatchKeepsWhatWasPostedBeforeAnError) {
  table_.open();
  addRows({"a", "b", "c"});
  EXPECT_THROW(table_.runBatch([&] {
    for (table_.first(); !table_.eof(); table_.next()) {
      table_.edit();
      if (table_.field(0).asString() == "c") table_.fieldByName("Datebirth").setAsString("bad");
      table_.fieldByName("Points").setAsString("3");
      table_.post();
    }
  }),
               ConversionError);
  table_.cancel();
  EXPECT_EQ(storedColumn("Points"), (std::vector<std::string>{"3", "3", ""}));
}

// Makes every write to a file fail while it lives, as a full disk does.
class FailingWrites {
 public:
  FailingWrites() {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FailingWrites() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;

 private:
  rlimit saved_{};
};

TEST_F(TableFileTest, AFailedCommitIsNeverSilent) {
  table_.open();
  addRows({"a", "b"});
  const auto postPoints = [&](const char* points) {
    for (table_.first(); !table_.eof(); table_.next()) {
      table_.edit();
      table_.fieldByName("Points").setAsString(points);
      table_.post();
    }
  };

  {  // the body succeeded: the commit's failure is the error
    FailingWrites full;
    try {
      table_.runBatch([&] { postPoints("1"); });
      ADD_FAILURE() << "a failed commit passed";
    } catch (const TableError& e) {
      EXPECT_NE(std::string(e.what()).find("Die Transaktion kann nicht abgeschlossen werden"), std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(table_.fieldByName("Points").asString(), "") << "the current row shows what the file holds";

  {  // the body stopped on an error: both are reported, the first one first
    FailingWrites full;
    try {
      table_.runBatch([&] {
        postPoints("2");
        throw ConversionError("'x' ist kein gültiges Datum");
      });
      ADD_FAILURE() << "a failed commit passed";
    } catch (const TableError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("'x' ist kein gültiges Datum\r\n", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("Die Transaktion kann nicht abgeschlossen werden"), std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(storedColumn("Points"), (std::vector<std::string>{"", ""}));

  // Closing inside a batch commits it, and a failed commit is thrown, not dropped.
  table_.runBatch([&] {
    postPoints("3");
    table_.close();
  });
  EXPECT_EQ(storedColumn("Points"), (std::vector<std::string>{"3", "3"}));
  table_.open();
  table_.runBatch([&] {
    postPoints("4");
    FailingWrites full;
    EXPECT_THROW(table_.close(), TableError);
  });
  EXPECT_FALSE(table_.active());
}

// A pass that reads only some fields writes the others neither empty nor stale, refuses to give
// what it did not read, and has the whole row back at its end. The fields it reads stay right
// through its posts, its end (the last Next) and the commit of its batch, whether the pass looked
// at them or not, ASCII or not.
TEST_P(TableTest, APassReadingSomeFieldsKeepsTheOthers) {
  table_.open();
  const std::vector<std::string> codes{"a", "\xE9t\xE9", "c"};
  for (const std::string& code : codes) {
    table_.insert();
    table_.fieldByName("Code").setAsString(code);
    table_.fieldByName("Lastname").setAsString("name " + code);
    table_.fieldByName("Gender").setAsString("g " + code);
    table_.post();
  }
  const int read[] = {candidate::kCode, candidate::kLastname, candidate::kGender};
  table_.readOnlyFields(read);
  std::vector<std::string> seen;
  table_.runBatch([&] {
    for (table_.first(); !table_.eof(); table_.next()) {
      EXPECT_THROW(table_.field(candidate::kEmail).asString(), TableError);
      const std::string_view code = table_.field(candidate::kCode).view();
      table_.edit();
      table_.field(candidate::kPoints).setAsString(std::string(code) + "1");
      table_.post();
      seen.push_back(table_.field(candidate::kCode).asString() + "/" + table_.field(candidate::kGender).asString());
    }
    EXPECT_EQ(table_.field(candidate::kCode).asString(), "c");
    EXPECT_EQ(table_.field(candidate::kLastname).asString(), "name c");  // never looked at in the pass
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a/g a", "\xE9t\xE9/g \xE9t\xE9", "c/g c"}));
  EXPECT_EQ(table_.field(candidate::kGender).asString(), "g c");
  table_.readAllFields();
  EXPECT_EQ(table_.fieldByName("Lastname").asString(), "name c");
  EXPECT_EQ(storedColumn("Points"), (std::vector<std::string>{"a1", "\xE9t\xE9" "1", "c1"}));
  EXPECT_EQ(storedColumn("Lastname"), (std::vector<std::string>{"name a", "name \xE9t\xE9", "name c"}));

  // A pass stopped by an error keeps the row it stood on.
  table_.readOnlyFields(read);
  EXPECT_THROW(table_.runBatch([&] {
    for (table_.first(); table_.field(candidate::kCode).view() != "c"; table_.next()) {
    }
    throw TableError("stop");
  }),
               TableError);
  EXPECT_EQ(table_.field(candidate::kCode).asString(), "c");
  EXPECT_EQ(table_.field(candidate::kLastname).asString(), "name c");
}

// One statement computes a field of every row from others: rows in natural order, inputs as the
// fields give them, the result converted as a write converts it; a failure changes no row.
TEST_P(TableTest, ComputeFieldSetsEveryRowOrNone) {
  table_.open();
  std::vector<std::string> calls;
  const int inputs[] = {candidate::kCode, candidate::kLastname};
  const auto compute = [&](const RowValues& row) {
    calls.push_back(std::string(row.text(candidate::kCode)));
    EXPECT_THROW(row.text(candidate::kEmail), TableError) << "not an input";
    return std::string(row.text(candidate::kCode)) + "#" + std::to_string(row.rowNumber()) +
           std::string(300, 'x');
  };
  table_.computeField(candidate::kPoints, inputs, compute);
  EXPECT_TRUE(calls.empty()) << "an empty table calls nothing";

  addRows({"a", "gone", "\xE9t\xE9", "c"});
  table_.next();
  table_.edit();
  table_.remove();  // a gap in the row ids
  table_.first();
  table_.edit();
  table_.fieldByName("Lastname").setAsString("pending");  // finished before the pass
  table_.computeField(candidate::kPoints, inputs, compute);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "\xE9t\xE9", "c"}));
  const std::string cut(255 - 3, 'x');  // cut to the width of 255 characters
  EXPECT_EQ(storedColumn("Points"),
            (std::vector<std::string>{"a#1" + cut, "\xE9t\xE9#2" + cut.substr(2), "c#3" + cut}));
  EXPECT_EQ(storedColumn("Lastname"), (std::vector<std::string>{"pending", "", ""}));
  EXPECT_TRUE(table_.eof());
  EXPECT_EQ(table_.field(candidate::kCode).asString(), "c") << "the last row is current";
  EXPECT_EQ(table_.field(candidate::kPoints).asString(), "c#3" + cut);

  // A throw at the second row changes no row, also outside a transaction of the caller's.
  const auto before = storedColumn("Points");
  calls.clear();
  EXPECT_THROW(table_.computeField(candidate::kPoints, inputs,
                                   [&](const RowValues& row) -> std::string {
                                     if (row.rowNumber() == 2) throw ConversionError("bad value");
                                     return "1";
                                   }),
               ConversionError);
  EXPECT_EQ(storedColumn("Points"), before);
  // A date field takes only dates.
  EXPECT_THROW(
      table_.computeField(candidate::kDatebirth, inputs, [](const RowValues&) { return std::string("abc"); }),
      ConversionError);
  table_.computeField(candidate::kDatebirth, inputs,
                      [](const RowValues&) { return std::string("1980-02-29"); });
  EXPECT_EQ(storedColumn("Datebirth"), std::vector<std::string>(3, "1980-02-29"));
}

TEST_P(TableTest, BindingsHoldPendingTextUntilPostOrMove) {
  table_.open();
  addRows({"a", "b"});
  FieldBinding code(table_, "Code");
  MemoBinding letter(table_, "Correspondence");
  RowList grid(table_, {0, 1, 2, 3, 4});
  EXPECT_EQ(code.text(), "a");

  code.setText("typed");
  EXPECT_EQ(table_.state(), TableState::Editing);
  EXPECT_EQ(table_.field(0).asString(), "a") << "pending in the control until posted";
  grid.select(1);  // a click on another row posts the typed text
  EXPECT_EQ(code.text(), "b");
  EXPECT_EQ(storedCodes(), (std::vector<std::string>{"typed", "b"}));
  EXPECT_EQ(grid.currentRow(), 1);
  EXPECT_EQ(grid.text(0, 0), "typed");

  // Clear and AddLine mark the memo changed only in edit mode.
  letter.addLine("shown only");
  EXPECT_FALSE(letter.modified());
  table_.edit();
  letter.clear();
  letter.addLine("Dear Mr B");
  letter.addLine("");
  table_.post();
  EXPECT_EQ(table_.fieldByName("Correspondence").asString(), "Dear Mr B\r\n\r\n");
  EXPECT_EQ(letter.count(), 2);

  // Leaving the control writes the field of the row being edited; the row is not posted yet.
  code.setText("left");
  code.updateField();
  EXPECT_FALSE(code.modified());
  EXPECT_EQ(table_.field(0).asString(), "left");
  EXPECT_EQ(table_.state(), TableState::Editing);
  table_.cancel();
  EXPECT_EQ(code.text(), "b");

  code.setText("dropped");
  table_.close();
  table_.open();
  EXPECT_EQ(storedCodes(), (std::vector<std::string>{"typed", "b"})) << "closing drops pending text";

  letter.setField("Code");
  EXPECT_EQ(letter.line(0), "typed");
  EXPECT_THROW(letter.setField("Nope"), FieldNotFound);
}

TEST_P(TableTest, PictureBindingReportsBadBitmapsWithoutStoppingTheMove) {
  table_.open();
  table_.insert();
  table_.fieldByName("Photo").setAsString("not a bitmap at all");
  table_.post();
  table_.insert();
  table_.fieldByName("Photo").setAsString(std::string("BM") + std::string(60, '\0'));
  table_.post();
  table_.first();
  PictureBinding photo(table_, "Photo");
  EXPECT_EQ(photo.error(), "Bitmap ist ungültig");
  EXPECT_TRUE(photo.bitmap().empty());
  table_.next();
  EXPECT_TRUE(photo.error().empty());
  EXPECT_EQ(photo.bitmap().size(), 62u);
}

}  // namespace
}  // namespace dz::data
