/*
 * Pins the fixed choice lists offered in combo boxes: their sizes, order and exact entries, which
 * profile field each of the 23 combo boxes fills, and that a picked entry is stored in the profile
 * table byte for byte. The first two tests only read the lists. The fixture test binds profile
 * fields, sets their text, saves through saveProfile and reads the stored rows back.
 */
#include "evaluation/choice_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "candidates/workspace_fixture.h"
#include "data/bindings.h"
#include "data/field_lists.h"
#include "evaluation/profile_operations.h"

namespace dz::evaluation {
namespace {

using namespace choice_lists;

// Linear search that compares each list entry with the given text.
bool contains(Items items, std::string_view text) { return std::find(items.begin(), items.end(), text) != items.end(); }

TEST(ChoiceLists, EntriesAsListed) {
  EXPECT_EQ(genders().size(), 2u);
  EXPECT_EQ(familyStatuses().size(), 11u);
  EXPECT_EQ(languages().size(), 11u);
  EXPECT_EQ(languages().back(), "French");

  ASSERT_EQ(degrees().size(), 37u);
  // Degrees holds 37 entries but only 36 distinct ones, because "First Degree" sits at both index
  // 20 and index 23.
  EXPECT_EQ((std::set<std::string_view>(degrees().begin(), degrees().end()).size()), 36u);
  EXPECT_EQ(degrees()[20], "First Degree");
  EXPECT_EQ(degrees()[23], "First Degree");
  EXPECT_EQ(degrees().front(), "Juris Doctorate");
  EXPECT_EQ(degrees().back(), "HNC");

  ASSERT_EQ(computerSkills().size(), 7u);
  // The first six computer skills end in a blank and the seventh does not; the stored text must
  // match the entry, blank included.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(computerSkills()[i].back(), ' ') << computerSkills()[i];
  EXPECT_EQ(computerSkills()[0], "Word Processing ");
  EXPECT_EQ(computerSkills()[6], "Databases");

  const Items c = countries();
  ASSERT_EQ(c.size(), 235u);
  // greater_equal finds any neighbouring pair that is not strictly rising, so duplicates fail too.
  EXPECT_TRUE(std::adjacent_find(c.begin(), c.end(), std::greater_equal<>()) == c.end()) << "not strictly ascending";
  EXPECT_EQ(c.front(), "Afghanistan");
  EXPECT_EQ(c.back(), "Zimbabwe");
  // These entries must be present spelled exactly as written here.
  for (const std::string_view spelled : {"Bosnia and Herzegowina", "Cayman Island", "Cote D'Ivoire", "Paraquay",
                                         "Saint Vincent and the Grendadines", "Virgin Islands (US)"}) {
    EXPECT_TRUE(contains(c, spelled)) << spelled;
  }
  EXPECT_TRUE(contains(degrees(), "PhamD"));
}

TEST(ChoiceLists, OneFieldPerComboBox) {
  const auto fields = choiceFields();
  ASSERT_EQ(fields.size(), 23u);
  const auto profile = data::profileFields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(std::string(fields[i].field));
    // Controls are numbered from 1 in field order, so fields[i] belongs to DBComboBox(i+1).
    EXPECT_EQ(fields[i].control, "DBComboBox" + std::to_string(i + 1));
    // A position of 0 or more means the field exists among the profile fields.
    EXPECT_GE(data::fieldPosition(profile, fields[i].field), 0);
  }
  // Comparing data() pointers checks that these fields share the one list object.
  EXPECT_EQ(fields[2].items.data(), countries().data());
  EXPECT_EQ(fields[22].items.data(), countries().data());
  EXPECT_EQ(fields[12].items.data(), computerSkills().data());
}

class ChoiceStoreTest : public dz::testing::WorkspaceTest {};

// Every entry is stored exactly as offered: trailing blanks kept, the longest entries not cut.
TEST_F(ChoiceStoreTest, PickedEntriesAreStoredExactly) {
  data::FieldBinding computer{workspace_.profiles, "Computer1"};
  data::FieldBinding nationality{workspace_.profiles, "Nationality"};
  data::FieldBinding degree{workspace_.profiles, "Education5"};
  computer.setText(std::string(computerSkills()[0]));
  // Set as a literal, one of the long entries that must come back uncut.
  nationality.setText("Korea Democratic Peoples Republic of");
  // Index 23 is the second "First Degree" entry.
  degree.setText(std::string(degrees()[23]));
  saveProfile(workspace_);

  EXPECT_EQ(storedProfiles("Computer1"), std::vector<std::string>{"Word Processing "});
  EXPECT_EQ(storedProfiles("Nationality"), std::vector<std::string>{"Korea Democratic Peoples Republic of"});
  EXPECT_EQ(storedProfiles("Education5"), std::vector<std::string>{"First Degree"});
}

}  // namespace
}  // namespace dz::evaluation
