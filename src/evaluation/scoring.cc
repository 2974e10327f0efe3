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
#include "evaluation/errors.h"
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

// The second line of an error that stopped the pass: where the value was met.
std::string whereLine(const data::RowValues& row, std::string_view field, bool ofProfile) {
  const std::string_view lastName = row.text(data::candidate::kLastname);
  std::string line = "Candidate in row " + std::to_string(row.rowNumber());
  line += lastName.empty() ? std::string(" (no last name)") : " (" + data::forMessage(lastName) + ")";
  line += ", field ";
  line += field;
  if (ofProfile) line += " of the evaluation profile";
  return line;
}

// An age bound of the profile as a number; a bound that is no whole number stops the pass, named.
int ageBound(const std::string& text, std::string_view field, const data::RowValues& row) {
  const std::optional<int> value = parseWholeNumber(text);
  if (!value) throw NotAnInteger(text, whereLine(row, field, true));
  return *value;
}

// True when a filled must-criterion of the profile fails for the candidate, which then gets 0
// whatever its can-criteria give. Throws for an age bound that is no whole number and a birth date
// that is no date, at the first candidate whose age check needs them.
bool failsMustCriteria(Profile& p, const data::RowValues& row, int currentYear) {
  using namespace data::candidate;
  bool fails = !p.gender.empty() && p.gender != row.text(kGender);
  if (!p.ageFrom.empty() && !p.ageTo.empty() && !row.text(kDatebirth).empty()) {
    data::Date born;
    try {
      born = data::dateOfText(row.text(kDatebirth));
    } catch (const data::ConversionError& e) {
      throw data::ConversionError(std::string(e.what()) + "\n" + whereLine(row, "Datebirth", false));
    }
    const int age = currentYear - born.year - 1;
    if (!p.from) p.from = ageBound(p.ageFrom, "Agefrom", row);
    if (age <= *p.from) {
      fails = true;
    } else {
      if (!p.to) p.to = ageBound(p.ageTo, "Ageto", row);
      if (age >= *p.to) fails = true;
    }
  }
  if (!p.family.empty() && p.family != row.text(kFamily)) fails = true;
  if (!p.nationality.empty() && p.nationality != row.text(kNationality)) fails = true;
  return fails;
}

std::int64_t scoreCandidate(Profile& p, const data::RowValues& row, int currentYear, data::CodePage cp) {
  // The must-criteria are checked first (with the same errors at the same candidate): a candidate
  // who fails one gets 0, so its lines need not be counted.
  if (failsMustCriteria(p, row, currentYear)) return 0;
  std::int64_t score = 0;
  // The lines are those the hidden memo shows when bound to the field; they are read from the row
  // without switching the memo four times a row.
  for (std::size_t c = 0; c < kCanCriteria.size(); ++c) {
    if (p.filled[c].empty()) continue;
    score += countMatches(kCanCriteria[c], row.text(kCanCriteria[c].memoField), p.filled[c], cp);
  }
  return score;
}

// The candidate fields the pass reads; the others stay unread. The last name only names a
// candidate in an error.
constexpr std::array kReadFields{data::candidate::kCode,      data::candidate::kLastname,
                                 data::candidate::kGender,    data::candidate::kDatebirth,
                                 data::candidate::kFamily,    data::candidate::kNationality,
                                 data::candidate::kEducation, data::candidate::kComputer,
                                 data::candidate::kLanguages, data::candidate::kStayabroad};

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

  // Declared before the pass, so that the controls show the table again after it.
  ControlsDisabled still(candidates);
  // A pending edit of a candidate is posted before the pass, on its own: a pass that fails takes
  // back its points only.
  candidates.first();
  bool reachedMatching = false;
  // The memo ends bound to the last field the can-criteria read, once a candidate with the code
  // was reached.
  const auto bindMemo = [&] {
    if (reachedMatching && memo.fieldPosition() != data::candidate::kStayabroad) memo.setField("Stayabroad");
  };
  ScoringSummary counted;
  try {
    candidates.runAtomically([&] {
      counted = {};
      candidates.computeField(data::candidate::kPoints, kReadFields, [&](const data::RowValues& row) {
        std::int64_t score = 0;
        const bool matching = row.text(data::candidate::kCode) == profile.code;
        if (matching) {
          reachedMatching = true;
          score = scoreCandidate(profile, row, currentYear, cp);
        }
        ++counted.records;
        if (matching) ++counted.matching;
        if (score > 0) ++counted.withPoints;
        counted.points += score;
        return std::to_string(score);
      });
    });
  } catch (...) {
    bindMemo();
    throw;
  }
  bindMemo();
  summary = counted;
  return summary;
}

ScoringSummary scoreCandidates(data::Workspace& workspace, data::Dialogs& dialogs, const Clock& clock) {
  return scoreCandidates(workspace.profiles, workspace.candidates, workspace.scoringMemo, dialogs, clock);
}

}  // namespace dz::evaluation
