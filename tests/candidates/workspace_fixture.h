#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/dialogs.h"
#include "data/table.h"
#include "data/workspace.h"
#include "support/temp_dir.h"

namespace dz::testing {

/// Dialogs with scripted answers to the warning boxes; every box shown is logged as
/// "warning: <text>", "confirm: <text>", "message: <text>" or "error: <text>".
class ScriptedDialogs : public data::Dialogs {
 public:
  std::deque<bool> warningAnswers;  ///< consumed in order; a box without an answer fails the test
  std::vector<std::string> shown;

  bool confirmWarning(std::string_view text) override {
    shown.push_back("warning: " + std::string(text));
    if (warningAnswers.empty()) {
      ADD_FAILURE() << "unexpected warning box: " << text;
      return false;
    }
    const bool answer = warningAnswers.front();
    warningAnswers.pop_front();
    return answer;
  }
  bool confirm(std::string_view text) override {
    shown.push_back("confirm: " + std::string(text));
    return false;
  }
  void showMessage(std::string_view text) override { shown.push_back("message: " + std::string(text)); }
  void showError(std::string_view text) override { shown.push_back("error: " + std::string(text)); }
};

using Fields = std::map<std::string, std::string>;  ///< field name -> text

/// A fresh base directory made as on the first start, with both tables open in `ws`; removed with
/// everything in it at the end. For tables of cases that need fresh tables per case.
struct FreshWorkspace {
  FreshWorkspace() : ws(firstStart(dir)) { ws.openTables(); }

  static data::AppPaths firstStart(const TempDir& in) {
    data::AppPaths p{in.path() / "home"};
    p.createOnFirstStart();
    return p;
  }

  TempDir dir;
  data::Workspace ws;
};

/// A fresh base directory made as on the first start, with both tables open in a Workspace.
class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest() : workspace_(FreshWorkspace::firstStart(dir_)) { workspace_.openTables(); }

  /// Appends a row holding `fields` (the other fields null) and leaves it current.
  static void addRow(data::Table& table, const Fields& fields) {
    table.insert();
    for (const auto& [name, value] : fields) table.fieldByName(name).setAsString(value);
    table.post();
  }

  /// The stored text of field `name` in every row of `table`, in natural order, read through a
  /// second connection (so it sees only what was committed).
  std::vector<std::string> stored(bool profiles, std::string_view name) const {
    data::Table other(profiles ? data::profileFields() : data::candidateFields());
    other.setLocation(workspace_.paths.base, profiles ? data::kProfileTableName : data::kCandidateTableName);
    other.open();
    std::vector<std::string> values;
    for (other.first(); !other.eof(); other.next()) values.push_back(other.fieldByName(name).asString());
    return values;
  }
  std::vector<std::string> storedCandidates(std::string_view name) const { return stored(false, name); }
  std::vector<std::string> storedProfiles(std::string_view name) const { return stored(true, name); }

  /// Every stored field of every candidate, for "nothing else changed" checks.
  std::vector<std::vector<std::string>> allCandidateValues() const {
    std::vector<std::vector<std::string>> rows;
    for (const auto& def : data::candidateFields()) rows.push_back(storedCandidates(def.name));
    return rows;
  }

  TempDir dir_;
  data::Workspace workspace_;
  ScriptedDialogs dialogs_;
};

}  // namespace dz::testing
