/*
 * Holds the fixed field lists of the three tables as compile-time arrays and hands them out as
 * spans. Small helpers set each field's kind and width. A field's index in its array is its
 * position, which the position constants in field_lists.h and all position-based access rely on.
 * fieldPosition maps a name back to that index.
 */
#include "data/field_lists.h"

#include <array>

namespace dz::data {
namespace {

// Wide enough for every value the program writes (the longest choice list entry has 36 characters,
// the longest letter status 29) and for whatever a user types into a code or position.
constexpr int kTextWidth = 255;

// Text and number fields share kTextWidth; date, memo and picture fields get width 0, as FieldDef
// requires for kinds without a width.
constexpr FieldDef text(std::string_view name) { return {name, FieldKind::Text, kTextWidth}; }
constexpr FieldDef number(std::string_view name) { return {name, FieldKind::Number, kTextWidth}; }
constexpr FieldDef date(std::string_view name) { return {name, FieldKind::Date, 0}; }
constexpr FieldDef memo(std::string_view name) { return {name, FieldKind::Memo, 0}; }
constexpr FieldDef picture(std::string_view name) { return {name, FieldKind::Picture, 0}; }

// Order is significant: profile::kEmployment = 11 holds only because Education1 to Education5 fill
// positions 6 to 10 just before it, so inserting or moving a field shifts every later position.
constexpr std::array kProfileFields{
    text("Code"),        text("Position"),    text("Gender"),      number("Agefrom"),   number("Ageto"),
    text("Family"),      text("Education1"),  text("Education2"),  text("Education3"),  text("Education4"),
    text("Education5"),  text("Employment"),  text("Computer1"),   text("Computer2"),   text("Computer3"),
    text("Computer4"),   text("Computer5"),   text("Stayabroad1"), text("Stayabroad2"), text("Stayabroad3"),
    text("Stayabroad4"), text("Stayabroad5"), memo("Invitation"),  memo("Sendcv"),      memo("Refusal"),
    text("Nationality"), text("Language1"),   text("Language2"),   text("Language3"),   text("Language4"),
    text("Language5"),
};

constexpr std::array kCandidateFields{
    text("Code"),         number("Points"),    text("Position"),  text("Status"),      text("Lastname"),
    picture("Photo"),     memo("Summary"),     picture("Ref1"),   picture("Ref2"),     picture("Ref3"),
    picture("Ref4"),      picture("Ref5"),     picture("Ref6"),   picture("Ref7"),     picture("Ref8"),
    picture("Ref9"),      picture("Ref10"),    memo("Correspondence"), text("Gender"), date("Datebirth"),
    text("Family"),       text("Nationality"), memo("Education"), memo("Employment"),  memo("Computer"),
    memo("Languages"),    memo("Stayabroad"),  text("Email"),
};

constexpr std::array kIncomingFields{
    text("Company"),     text("Position"),   picture("Photo"),    text("Status"),     text("Firstname"),
    text("Lastname"),    text("Adress1"),    text("Adress2"),     text("City"),       text("State"),
    text("Zip"),         text("Country"),    text("Telefon"),     text("Mobil"),      text("Email"),
    date("Datebirth"),   text("Gender"),     text("Family"),      text("Nationality"), memo("Coverletter"),
    memo("Education"),   memo("Employment"), memo("Awards"),      memo("Skills"),     memo("Computing"),
    memo("Languages"),   memo("Stayabroad"), memo("Hobby"),       memo("Summary"),    picture("Ref1"),
    picture("Ref2"),     picture("Ref3"),    picture("Ref4"),     picture("Ref5"),    picture("Ref6"),
    picture("Ref7"),     picture("Ref8"),    picture("Ref9"),     picture("Ref10"),   text("Code"),
    text("Schluessel"),
};

// These tie the array lengths to the counts stated in field_lists.h, so adding or dropping a field
// fails the build until both agree.
static_assert(kProfileFields.size() == 31);
static_assert(kCandidateFields.size() == 28);
static_assert(kIncomingFields.size() == 41);

}  // namespace

std::span<const FieldDef> profileFields() { return kProfileFields; }
std::span<const FieldDef> candidateFields() { return kCandidateFields; }
std::span<const FieldDef> incomingFields() { return kIncomingFields; }

// Linear, exact and case-sensitive, and the first match wins; a name not in the list gives -1,
// which callers must check before using it as an index.
int fieldPosition(std::span<const FieldDef> fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace dz::data
