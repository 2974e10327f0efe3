#pragma once

#include <span>
#include <string_view>

namespace dz::evaluation::choice_lists {

/// The fixed entries of one choice field, in the order it offers them. The texts are stored exactly
/// as listed when picked: trailing blanks and repeated entries are part of the data.
using Items = std::span<const std::string_view>;

/// "Male", "Female" (`DBComboBox1`, profile field `Gender`).
Items genders();
/// The 11 family statuses from "single" to "divorced - more than 3 children" (`DBComboBox2`, `Family`).
Items familyStatuses();
/// The 37 degrees (`DBComboBox4` .. `DBComboBox8`, `Education1` .. `Education5`); "First Degree" is
/// both the 21st and the 24th entry.
Items degrees();
/// The 7 computer skills (`DBComboBox9` .. `DBComboBox13`, `Computer1` .. `Computer5`); all but the
/// last ("Databases") end with one blank, e.g. "Word Processing ".
Items computerSkills();
/// The 11 languages (`DBComboBox14` .. `DBComboBox18`, `Language1` .. `Language5`).
Items languages();
/// The 235 country and territory names in ascending byte order (`DBComboBox3` for `Nationality`,
/// `DBComboBox19` .. `DBComboBox23` for `Stayabroad1` .. `Stayabroad5`).
Items countries();

/// One choice field of the profile pages: its control's object name, the profile field it edits,
/// and the entries it offers.
struct ChoiceField {
  std::string_view control;  ///< "DBComboBox1" .. "DBComboBox23"
  std::string_view field;    ///< profile field name, e.g. "Computer2"
  Items items;
};

/// All 23 choice fields, `DBComboBox1` first.
std::span<const ChoiceField> choiceFields();

}  // namespace dz::evaluation::choice_lists
