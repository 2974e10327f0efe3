#include "evaluation/scoring.h"

#include <algorithm>
#include <array>
#include <string>

#include "data/codepage.h"
#include "data/field_lists.h"
#include "data/text_list.h"
#include "evaluation/integer_text.h"
#include "evaluation/tagged_lines.h"

namespace dz::evaluation {

namespace {

using ValueOf = std::string_view (*)(std::string_view line);

std::string_view computerValue(std::string_view line) {
  return tagged_lines::valueBefore(line, tagged_lines::kComputerMarker);
}
std::string_view languageValue(std::string_view line) {
  return tagged_lines::valueBefore(line, tagged_lines::kLanguageMarker);
}
std::string_view stayAbroadValue(std::string_view line) {
  return tagged_lines::valueBefore(line, tagged_lines::kStayAbroadMarker);
}

// One can-criterion: the candidate memo field it reads, how a line gives its value, and the first
// of the five profile fields it is compared with.
struct CanCriterion {
  int memoField;
  ValueOf value;
  int firstProfileField;
};

constexpr std::array<CanCriterion, 4> kCanCriteria = {{
    {data::candidate::kEducation, tagged_lines::educationValue, data::profile::kEducation1},
    {data::candidate::kComputer, computerValue, data::profile::kComputer1},
    {data::candidate::kLanguages, languageValue, data::profile::kLanguage1},
    {data::candidate::kStayabroad, stayAbroadValue, data::profile::kStayabroad1},
}};

// The criteria of the current profile, read once before the pass.
struct Profile {
  std::string code, gender, ageFrom, ageTo, family, nationality;
  std::array<std::array<std::string, 5>, kCanCriteria.size()> can;
};

Profile readProfile(data::Table& profiles) {
  using namespace data::profile;
  const auto text = [&](int position) { return profiles.field(position).asString(); };
  Profile p{text(kCode), text(kGender), text(kAgefrom), text(kAgeto), text(kFamily), text(kNationality), {}};
  for (std::size_t c = 0; c < kCanCriteria.size(); ++c) {
    for (int k = 0; k < 5; ++k) p.can[c][k] = text(kCanCriteria[c].firstProfileField + k);
  }
  return p;
}

// Calls `onLine` for every line of a memo text, as a multi-line control gives them: split at
// CR LF, lone CR or lone LF, no line after a final line end, each cut to its first 4096 characters.
template <typename OnLine>
void forEachLine(std::string_view text, data::CodePage cp, OnLine onLine) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    const std::string_view line = text.substr(start, end - start);
    onLine(line.size() <= data::text_list::kMaxLineLength
               ? line
               : line.substr(0, data::bytesOfCharacters(line, data::text_list::kMaxLineLength, cp)));
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

std::int64_t scoreCandidate(const Profile& p, data::Table& candidates, data::MemoBinding& memo, int currentYear,
                            data::CodePage cp) {
  using namespace data::candidate;
  std::int64_t score = 0;
  // The lines are those the hidden memo shows when bound to the field (the row has no pending
  // text during the pass); they are read from the row without switching it four times a row.
  for (std::size_t c = 0; c < kCanCriteria.size(); ++c) {
    const CanCriterion& criterion = kCanCriteria[c];
    forEachLine(candidates.field(criterion.memoField).view(), cp, [&](std::string_view line) {
      const std::string_view value = criterion.value(line);
      for (const std::string& wanted : p.can[c]) {
        if (!wanted.empty() && value == wanted) ++score;
      }
    });
  }
  // The memo ends bound to the last field the criteria read.
  if (memo.fieldPosition() != kStayabroad) memo.setField("Stayabroad");

  const auto candidateText = [&](int position) { return candidates.field(position).view(); };
  if (!p.gender.empty() && p.gender != candidateText(kGender)) score = 0;
  if (!p.ageFrom.empty() && !p.ageTo.empty() && !candidateText(kDatebirth).empty()) {
    const int age = currentYear - candidates.field(kDatebirth).asDate().year - 1;
    if (age <= toInteger(p.ageFrom)) {
      score = 0;
    } else if (age >= toInteger(p.ageTo)) {
      score = 0;
    }
  }
  if (!p.family.empty() && p.family != candidateText(kFamily)) score = 0;
  if (!p.nationality.empty() && p.nationality != candidateText(kNationality)) score = 0;
  return score;
}

// The candidate fields the pass reads; the others stay unread.
constexpr std::array kReadFields{data::candidate::kCode,      data::candidate::kGender,    data::candidate::kDatebirth,
                                 data::candidate::kFamily,    data::candidate::kNationality, data::candidate::kEducation,
                                 data::candidate::kComputer,  data::candidate::kLanguages, data::candidate::kStayabroad};

// Reads only the fields the pass uses while it lives; the whole current row again at its end.
class FewFieldsRead {
 public:
  FewFieldsRead(data::Table& table, std::span<const int> positions) : table_(table) { table_.readOnlyFields(positions); }
  ~FewFieldsRead() {
    // On the way out of a failed pass the row is read whole again; a failure here would hide the
    // error that ended the pass, and the next move of the cursor reads the row whole anyway.
    try {
      table_.readAllFields();
    } catch (const std::exception&) {
    }
  }
  void end() { table_.readAllFields(); }
  FewFieldsRead(const FewFieldsRead&) = delete;
  FewFieldsRead& operator=(const FewFieldsRead&) = delete;

 private:
  data::Table& table_;
};

// Keeps the candidates' controls still for the pass and lets them show the result at its end.
class ControlsDisabled {
 public:
  explicit ControlsDisabled(data::Table& table) : table_(table) { table_.disableControls(); }
  ~ControlsDisabled() { table_.enableControls(); }
  ControlsDisabled(const ControlsDisabled&) = delete;
  ControlsDisabled& operator=(const ControlsDisabled&) = delete;

 private:
  data::Table& table_;
};

}  // namespace

ScoringSummary scoreCandidates(data::Table& profiles, data::Table& candidates, data::MemoBinding& memo,
                               data::Dialogs& dialogs, const Clock& clock) {
  const Profile profile = readProfile(profiles);
  if (profile.code.empty()) dialogs.showMessage(kSelectAnEvaluation);

  ScoringSummary summary;
  if (candidates.isEmpty()) return summary;
  const int currentYear = clock.today().year;
  const data::CodePage cp = data::systemCodePage();

  // Declared before the batch, so the batch commits before the controls show the table again.
  ControlsDisabled still(candidates);
  FewFieldsRead few(candidates, kReadFields);
  candidates.runBatch([&] {
    for (candidates.first(); !candidates.eof(); candidates.next()) {
      std::int64_t score = 0;
      const bool matching = candidates.field(data::candidate::kCode).view() == profile.code;
      if (matching) score = scoreCandidate(profile, candidates, memo, currentYear, cp);
      candidates.edit();
      candidates.field(data::candidate::kPoints).setAsString(std::to_string(score));
      candidates.post();
      ++summary.records;
      if (matching) ++summary.matching;
      if (score > 0) ++summary.withPoints;
      summary.points += score;
    }
  });
  few.end();
  return summary;
}

ScoringSummary scoreCandidates(data::Workspace& workspace, data::Dialogs& dialogs, const Clock& clock) {
  return scoreCandidates(workspace.profiles, workspace.candidates, workspace.scoringMemo, dialogs, clock);
}

}  // namespace dz::evaluation
