#pragma once

#include <string_view>

#include "data/dialogs.h"
#include "data/workspace.h"

namespace dz::candidates {

inline constexpr std::string_view kCodeMismatch = "Code of candidate does not match code of evaluation";

/// The three letters a candidate can be written.
enum class LetterKind {
  Invitation,  ///< button "Interview inviation", template `Invitation`
  SendCv,      ///< button "Send CV", template `Sendcv`
  Refusal,     ///< button "Refusal", template `Refusal`
};

/// What tells the letter kinds apart.
struct LetterTexts {
  std::string_view status;         ///< the pending `Status` value, e.g. "Interview invitation"
  std::string_view templateField;  ///< the profile field of the template, e.g. "Invitation"
  std::string_view noTemplate;     ///< the error text for an empty template
};

const LetterTexts& lettersTexts(LetterKind kind);

/// Writes a letter of `kind` for the current candidate (`workspace.candidates`) from the current
/// profile (`workspace.profiles`) and returns true when it was written.
///
/// On an empty candidate table: the error box "Code of candidate does not match code of
/// evaluation" and nothing else (no row is created). Otherwise the candidate is edited and, in every
/// case below, posted at the end:
/// - the same error box when its `Status` is not empty, or its `Code` differs from the profile's
///   (exactly) or is empty; nothing changes;
/// - the kind's error box ("There is no text for ...") when the first line of the template is
///   empty; nothing changes;
/// - else `Status` becomes the kind's status and the correspondence control is refilled: the
///   salutation "Dear Mr. <Lastname>," for `Gender` "Male" or "Dear Mrs. <Lastname>," for "Female"
///   (none for any other text), then template lines 0, 1, ... each with CR LF, stopping after line
///   i when lines i, i + 1 and i + 2 are all empty (lines past the end are empty).
/// The template is read through the workspace's template control (`invitation`, `sendCv` or
/// `refusal`), so text typed there and not yet saved is used. Errors of the table engine
/// (data::TableError) end the operation and reach the caller.
bool writeLetter(data::Workspace& workspace, data::Dialogs& dialogs, LetterKind kind);

}  // namespace dz::candidates
