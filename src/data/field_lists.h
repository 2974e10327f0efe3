#pragma once

#include <span>
#include <string_view>

namespace dz::data {

/// How the system uses a field (the storage type follows from it).
enum class FieldKind {
  Text,     ///< text, cut to the field's width on writing
  Number,   ///< a whole number kept as its decimal text; stored as text, never parsed by the store
  Date,     ///< a calendar date; text form "YYYY-MM-DD"
  Memo,     ///< multi-line text of any length, lines separated by CR LF
  Picture,  ///< the bytes of one picture field (see picture.h), any length
};

/// One field of a table: its name (as files and users see it), kind and, for text, its width in characters.
struct FieldDef {
  std::string_view name;
  FieldKind kind;
  int width;  ///< maximum length in characters of a text or number field; 0 for the other kinds
};

/// The evaluation profile table `search.db`: 31 fields in their fixed order (accessor list positions).
std::span<const FieldDef> profileFields();

/// The candidate table `resumetotal.db`: 28 fields in their fixed order.
std::span<const FieldDef> candidateFields();

/// The incoming CV table: 41 fields in their fixed order (only some of them are read by the import).
std::span<const FieldDef> incomingFields();

/// Position of `name` in `fields` (exact, case-sensitive), or -1.
int fieldPosition(std::span<const FieldDef> fields, std::string_view name);

/// Positions of the fields the program names often.
namespace candidate {
inline constexpr int kCode = 0, kPoints = 1, kPosition = 2, kStatus = 3, kLastname = 4, kPhoto = 5, kSummary = 6,
                     kRef1 = 7, kCorrespondence = 17, kGender = 18, kDatebirth = 19, kFamily = 20,
                     kNationality = 21, kEducation = 22, kEmployment = 23, kComputer = 24, kLanguages = 25,
                     kStayabroad = 26, kEmail = 27;
}  // namespace candidate

namespace profile {
inline constexpr int kCode = 0, kPosition = 1, kGender = 2, kAgefrom = 3, kAgeto = 4, kFamily = 5,
                     kEducation1 = 6, kEmployment = 11, kComputer1 = 12, kStayabroad1 = 17, kInvitation = 22,
                     kSendcv = 23, kRefusal = 24, kNationality = 25, kLanguage1 = 26;
}  // namespace profile

}  // namespace dz::data
