/*
 * Writes a letter for the current candidate. Once the candidate's Status is empty and its Code
 * matches the profile's, it sets the pending Status, refills the correspondence memo with a
 * salutation and the template's lines, and posts the row with a history event. Each refusal
 * reports through the dialogs and posts the row before returning false.
 */
#include "candidates/letters.h"

#include <string>
#include <vector>

#include "candidates/letter_status.h"
#include "data/field_lists.h"
#include "data/text_list.h"
#include "privacy/history.h"

namespace dz::candidates {
namespace {

constexpr LetterTexts kInvitationTexts{letter_status::kInvitation, "Invitation",
                                       "There is no text for an Interview inviatation"};
constexpr LetterTexts kSendCvTexts{letter_status::kSendCv, "Sendcv", "There is no text for Send CV"};
constexpr LetterTexts kRefusalTexts{letter_status::kRefusal, "Refusal", "There is no text for a Refusal"};

data::MemoBinding& templateOf(data::Workspace& workspace, LetterKind kind) {
  switch (kind) {
    case LetterKind::SendCv:
      return workspace.sendCv;
    case LetterKind::Refusal:
      return workspace.refusal;
    case LetterKind::Invitation:
      break;
  }
  // Invitation, and any value outside the enumerators, falls through to the invitation template.
  return workspace.invitation;
}

// Appends the template's lines to `correspondence`: line i, then stop when lines i, i + 1 and
// i + 2 are all empty. Lines are read as the control gives them (cut to 4096 characters, empty
// past the end); the loop ends at the latest one line after the template's last line.
void copyTemplate(const data::MemoBinding& letterTemplate, data::MemoBinding& correspondence) {
  const std::vector<std::string> lines = letterTemplate.lines();
  const auto line = [&](std::size_t i) -> std::string_view {
    if (i >= lines.size()) return {};
    return data::text_list::cut(lines[i]);
  };
  for (std::size_t i = 0;; ++i) {
    correspondence.addLine(line(i));
    // Example: lines A, B give A, B and one empty line; lines A, empty, empty, empty give A and
    // one empty line.
    if (line(i).empty() && line(i + 1).empty() && line(i + 2).empty()) break;
  }
}

}  // namespace

const LetterTexts& lettersTexts(LetterKind kind) {
  switch (kind) {
    case LetterKind::SendCv:
      return kSendCvTexts;
    case LetterKind::Refusal:
      return kRefusalTexts;
    case LetterKind::Invitation:
      break;
  }
  return kInvitationTexts;
}

bool writeLetter(data::Workspace& workspace, data::Dialogs& dialogs, LetterKind kind) {
  using namespace data::candidate;
  data::Table& candidates = workspace.candidates;
  if (candidates.isEmpty()) {
    dialogs.showError(kCodeMismatch);
    return false;
  }
  candidates.edit();
  const auto text = [&](int position) { return candidates.field(position).asString(); };

  const std::string code = text(kCode);
  // An empty Code never qualifies, even when the profile's Code is empty too; a Status that is
  // pending or sent blocks the letter.
  const bool mayWrite = text(kStatus).empty() && code == workspace.profiles.field(data::profile::kCode).asString() &&
                        !code.empty();
  if (!mayWrite) {
    dialogs.showError(kCodeMismatch);
    candidates.post();
    return false;
  }

  const LetterTexts& texts = lettersTexts(kind);
  // Status is set before the template check and emptied again if the template is missing, so that
  // path posts the row as it was.
  candidates.field(kStatus).setAsString(texts.status);
  const data::MemoBinding& letterTemplate = templateOf(workspace, kind);
  if (letterTemplate.line(0).empty()) {
    dialogs.showError(texts.noTemplate);
    candidates.field(kStatus).setAsString(letter_status::kNone);
    candidates.post();
    return false;
  }

  data::MemoBinding& correspondence = workspace.correspondence;
  correspondence.clear();
  const std::string gender = text(kGender);
  if (gender == "Male") correspondence.addLine("Dear Mr. " + text(kLastname) + ",");
  if (gender == "Female") correspondence.addLine("Dear Mrs. " + text(kLastname) + ",");
  copyTemplate(letterTemplate, correspondence);
  // Posting and the history event run together; the event uses the row id read after the post.
  candidates.runAtomically([&] {
    candidates.post();
    if (const auto row = candidates.currentRowId()) {
      privacy::recordEvent(candidates, *row, privacy::Event::LetterWritten, texts.status);
    }
  });
  return true;
}

}  // namespace dz::candidates
