#pragma once

#include <cstdint>

#include "data/bindings.h"
#include "data/dialogs.h"
#include "data/table.h"
#include "data/workspace.h"
#include "evaluation/clock.h"

namespace dz::evaluation {

inline constexpr std::string_view kSelectAnEvaluation = "Please select an Evaluation";

/// What one scoring pass did.
struct ScoringSummary {
  std::int64_t records = 0;     ///< candidate records whose `Points` were written
  std::int64_t matching = 0;    ///< of these, the ones whose `Code` equals the profile's
  std::int64_t withPoints = 0;  ///< of these, the ones that got more than 0 points
  std::int64_t points = 0;      ///< the sum of all points written
};

/// "Evaluation Points": scores every candidate record against the current row of `profiles`.
///
/// When the profile's `Code` is empty, shows the plain message "Please select an Evaluation" and
/// runs the pass all the same. The pass walks `candidates` from the first row to the last and
/// writes each record's `Points` as decimal text: for a candidate whose `Code` equals the
/// profile's, one point per pair of a tagged line and an equal non-empty can-criterion
/// (tagged_lines.h; lines cut to 4096 characters), then 0 when a filled must-criterion fails
/// (gender, family, nationality compared exactly; the age, `clock`'s year minus the birth year
/// minus 1, must lie strictly between `Agefrom` and `Ageto` when both and `Datebirth` are filled);
/// every other candidate gets 0. The memo fields' lines are the lines `memo` shows for them; once a
/// candidate with the code has been reached, `memo` is bound to `Stayabroad`, the last field the
/// criteria read. The candidate cursor ends on the last record; an empty table is left untouched.
///
/// A pending edit of a candidate is posted first, on its own. The pass itself is all or nothing:
/// every `Points` is written in one transaction (Table::computeField inside
/// Table::runAtomically, each row read once, only the fields the pass uses converted), with the
/// candidates' controls disabled. A failure leaves every `Points` as it was and ends the pass with
/// the error's own text followed, on a second line, by the candidate where it occurred (its row in
/// table order and its last name) and the field, e.g. "Candidate in row 3 (Meier), field Datebirth":
/// NotAnInteger ("'<text>' ist kein gültiger Integerwert") for an age bound that is no whole number
/// (the field `Agefrom` or `Ageto` "of the evaluation profile", named at the first candidate whose
/// age check needs it), data::ConversionError ("'<text>' ist kein gültiges Datum") for a
/// `Datebirth` that is no date, data::TableError for the table engine (without a second line).
/// Precondition: `memo` is bound to `candidates`.
ScoringSummary scoreCandidates(data::Table& profiles, data::Table& candidates, data::MemoBinding& memo,
                               data::Dialogs& dialogs, const Clock& clock = systemClock());

/// The same on the workspace's tables, through its hidden scoring memo.
ScoringSummary scoreCandidates(data::Workspace& workspace, data::Dialogs& dialogs,
                               const Clock& clock = systemClock());

}  // namespace dz::evaluation
