#include "evaluation/scoring.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/codepage.h"
#include "data/field_lists.h"
#include "data/text_list.h"
#include "evaluation/byte_search.h"
#include "evaluation/integer_text.h"
#include "evaluation/tagged_lines.h"

namespace dz::evaluation {

namespace {

// The can-criteria in the order they are counted: the candidate memo field each reads and the
// first of the five profile fields it is compared with.
enum class Tag { Education, Computer, Language, StayAbroad };
struct CanCriterion {
  Tag tag;
  int memoField;
  int firstProfileField;
};

constexpr std::array<CanCriterion, 4> kCanCriteria = {{
    {Tag::Education, data::candidate::kEducation, data::profile::kEducation1},
    {Tag::Computer, data::candidate::kComputer, data::profile::kComputer1},
    {Tag::Language, data::candidate::kLanguages, data::profile::kLanguage1},
    {Tag::StayAbroad, data::candidate::kStayabroad, data::profile::kStayabroad1},
}};

// The criteria of the current profile, read once before the pass.
struct Profile {
  std::string code, gender, ageFrom, ageTo, family, nationality;
  // Of each criterion's five fields, the filled ones in their order: an empty field never scores.
  std::array<std::vector<std::string>, kCanCriteria.size()> filled;
  // The age bounds as numbers, once converted: the first conversion happens at the first
  // candidate that needs it, which is where a bound that is no number stops the pass.
  std::optional<int> from, to;
};

Profile readProfile(data::Table& profiles) {
  using namespace data::profile;
  const auto text = [&](int position) { return profiles.field(position).asString(); };
  Profile p{text(kCode), text(kGender), text(kAgefrom), text(kAgeto), text(kFamily), text(kNationality), {}, {}, {}};
  for (std::size_t c = 0; c < kCanCriteria.size(); ++c) {
    for (int k = 0; k < 5; ++k) {
      if (std::string value = text(kCanCriteria[c].firstProfileField + k); !value.empty()) {
        p.filled[c].push_back(std::move(value));
      }
    }
  }
  return p;
}

// Calls `onLine` for every line of a memo text, as a multi-line control gives them: split at
// CR LF, lone CR or lone LF, no line after a final line end, each cut to its first 4096 characters.
template <typename OnLine>
void forEachLine(std::string_view text, data::CodePage cp, OnLine onLine) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = byte_search::findLineEnd(text, start);
    const std::string_view line = text.substr(start, end - start);
    onLine(line.size() <= data::text_list::kMaxLineLength
               ? line
               : line.substr(0, data::bytesOfCharacters(line, data::text_list::kMaxLineLength, cp)));
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

// The points of one can-criterion: one per pair of a line and an equal filled profile field.
template <typename ValueOf>
std::int64_t countMatches(std::string_view memo, std::span<const std::string> wanted, data::CodePage cp,
                          ValueOf valueOf) {
  std::int64_t points = 0;
  forEachLine(memo, cp, [&](std::string_view line) {
    const std::string_view value = valueOf(line);
    if (value.empty()) return;  // the filled fields are not empty
    for (const std::string& w : wanted) {
      if (w.size() == value.size() && w[0] == value[0] && w == value) ++points;
    }
  });
  return points;
}

std::int64_t countMatches(const CanCriterion& criterion, std::string_view memo, std::span<const std::string> wanted,
                          data::CodePage cp) {
  using namespace tagged_lines;
  switch (criterion.tag) {
    case Tag::Education:
      return countMatches(memo, wanted, cp, [](std::string_view line) { return educationValue(line); });
    case Tag::Computer:
      return countMatches(memo, wanted, cp, [](std::string_view line) { return valueBefore(line, kComputerMarker); });
    case Tag::Language:
      return countMatches(memo, wanted, cp, [](std::string_view line) { return valueBefore(line, kLanguageMarker); });
    case Tag::StayAbroad:
      return countMatches(memo, wanted, cp,
                          [](std::string_view line) { return valueBefore(line, kStayAbroadMarker); });
  }
  return 0;
}

// True when a filled must-criterion of the profile fails for the candidate, which then gets 0
// whatever its can-criteria give. Throws for an age bound that is no whole number and a birth date
// that is no date, at the first candidate whose age check needs them.
bool failsMustCriteria(Profile& p, data::Table& candidates, int currentYear) {
  using namespace data::candidate;
  const auto candidateText = [&](int position) { return candidates.field(position).view(); };
  bool fails = !p.gender.empty() && p.gender != candidateText(kGender);
  if (!p.ageFrom.empty() && !p.ageTo.empty() && !candidateText(kDatebirth).empty()) {
    const int age = currentYear - candidates.field(kDatebirth).asDate().year - 1;
    if (!p.from) p.from = toInteger(p.ageFrom);
    if (age <= *p.from) {
      fails = true;
    } else {
      if (!p.to) p.to = toInteger(p.ageTo);
      if (age >= *p.to) fails = true;
    }
  }
  if (!p.family.empty() && p.family != candidateText(kFamily)) fails = true;
  if (!p.nationality.empty() && p.nationality != candidateText(kNationality)) fails = true;
  return fails;
}

std::int64_t scoreCandidate(Profile& p, data::Table& candidates, data::MemoBinding& memo, int currentYear,
                            data::CodePage cp) {
  // The memo ends bound to the last field the can-criteria read.
  if (memo.fieldPosition() != data::candidate::kStayabroad) memo.setField("Stayabroad");
  // The must-criteria are checked first (with the same errors at the same candidate): a candidate
  // who fails one gets 0, so its lines need not be counted.
  if (failsMustCriteria(p, candidates, currentYear)) return 0;
  std::int64_t score = 0;
  // The lines are those the hidden memo shows when bound to the field (the row has no pending
  // text during the pass); they are read from the row without switching it four times a row.
  for (std::size_t c = 0; c < kCanCriteria.size(); ++c) {
    if (p.filled[c].empty()) continue;
    score += countMatches(kCanCriteria[c], candidates.field(kCanCriteria[c].memoField).view(), p.filled[c], cp);
  }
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
  Profile profile = readProfile(profiles);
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
