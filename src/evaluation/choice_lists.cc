/*
 * Keeps the fixed entries of the profile pages' choice fields as constexpr string_view arrays,
 * plus a table that ties each control name and profile field to one of those arrays. Several
 * fields share one array: the five education fields use kDegrees, the computer and language fields
 * use their own lists, and Nationality plus the five stay-abroad fields use kCountries. The
 * accessors return spans over these namespace-scope arrays, which have static storage duration, so
 * the views stay valid for the whole program and nothing is copied or freed.
 */
#include "evaluation/choice_lists.h"

namespace dz::evaluation::choice_lists {
namespace {

// The entries exactly as the choice fields offer and store them, blanks and repeats included.
constexpr std::string_view kGender[] = {
    "Male", "Female",
};

// The list starts with single, then gives married and divorced, each going from no children up to
// more than 3 children; this is the order the control lists them in.
constexpr std::string_view kFamily[] = {
    "single", "married", "married - 1 child", "married - 2 children", "married - 3 children",
    "married - more than 3 children", "divorced", "divorced - 1 child", "divorced - 2 children",
    "divorced - 3 children", "divorced - more than 3 children",
};

// The entries are not sorted, and "First Degree" sits at two positions, so finding an entry by its
// text cannot tell those two positions apart.
constexpr std::string_view kDegrees[] = {
    "Juris Doctorate", "High School Diploma", "DVM", "MD/DO", "PhamD", "GED", "PhD", "Associates", "Bachelor of Arts",
    "Bachelor of Business", "Bachelor of Fine Arts", "Bachelor of Science", "Bachelors", "Doctor of Education",
    "Master of Arts", "Master of Business", "Master of Business Administration", "Master of Fine Arts",
    "Master of Science", "Masters", "First Degree", "City and Guilds", "Certificate of Higher Education",
    "First Degree", "OND", "National Diploma", "A-Level", "PGCE", "NVQ", "GNVQ", "SCOTVEC", "O-Level", "SVQ", "HND",
    "Diploma of Higher Education", "National Certificate", "HNC",
};

// The trailing blank belongs to the value, so "Email " and "Email" are different texts; any exact
// comparison against these entries needs the blank too.
constexpr std::string_view kComputerSkills[] = {
    "Word Processing ", "Graphics ", "Multi-media ", "Internet ", "Email ", "Spreadsheets ", "Databases",
};

// Shared by Language1 to Language5; unlike the computer skills, none of these entries carries a
// trailing blank.
constexpr std::string_view kLanguages[] = {
    "Chinese", "Hindi", "English", "Spanish", "Bengali", "Portuguese", "Russian", "Japanese", "German", "Korean",
    "French",
};

// One array serves Nationality and all five stay-abroad fields, so an edit here changes the
// choices of six controls at once.
constexpr std::string_view kCountries[] = {
    "Afghanistan", "Albania", "Algeria", "American Samoa", "Andorra", "Angola", "Anguilla", "Antarctica",
    "Antigua and Barbuda", "Argentina", "Armenia", "Aruba", "Australia", "Austria", "Azerbaijan", "Bahamas",
    "Bahrain", "Bangladesh", "Barbados", "Belarus", "Belgium", "Belize", "Benin", "Bermuda", "Bhutan", "Bolivia",
    "Bosnia and Herzegowina", "Botswana", "Bouvet Island", "Brazil", "British Indian Ocean Territory",
    "Brunei Darussalam", "Bulgaria", "Burkina Faso", "Burundi", "Cambodia", "Cameroon", "Canada", "Cape Verde",
    "Cayman Island", "Central African Republic", "Chad", "Chile", "China", "Christmas Island", "Cocos", "Colombia",
    "Comoros", "Congo", "Cook Island", "Costa Rica", "Cote D'Ivoire", "Croatia", "Cuba", "Cyprus", "Czech Republic",
    "Denmark", "Djibouti", "Dominica", "Dominican Republic", "East Timor", "Ecuador", "Egypt", "El Salvador",
    "Equatorial Guinea", "Eritrea", "Estonia", "Ethiopia", "Falkland Islands", "Faroe Islands", "Fiji", "Finland",
    "France", "France Metropolitan", "French Guiana", "French Polynesia", "French Southern Territories", "Gabon",
    "Gambia", "Georgia", "Germany", "Ghana", "Gibraltar", "Greece", "Greenland", "Grenada", "Guadeloupe", "Guam",
    "Guatemala", "Guinea", "Guinea-Bissau", "Guyana", "Haiti", "Heard and Mc Donald Islands", "Honduras", "Hong Kong",
    "Hungary", "Iceland", "India", "Indonesia", "Iran", "Iraq", "Ireland", "Israel", "Italy", "Jamaica", "Japan",
    "Jordan", "Kazakhstan", "Kenya", "Kiribati", "Korea Democratic Peoples Republic of", "Korea Republic of",
    "Kuwait", "Kyrgyzstan", "Lao Peoples Democratic Republic", "Latvia", "Lebanon", "Lesotho", "Liberia",
    "Libyan Arab Jamahiriya", "Liechtenstein", "Lithuania", "Luxembourg", "Macau", "Macedonia", "Madagascar",
    "Malawi", "Malaysia", "Maldives", "Mali", "Malta", "Marshall Islands", "Martinique", "Mauritania", "Mauritius",
    "Mayotte", "Mexico", "Micronesia Federated States of", "Moldova Republic of", "Monaco", "Mozambique", "Myanmar",
    "Namibia", "Nauru", "Nepal", "Netherlands", "Netherlands Antilles", "New Caledonia", "New Zealand", "Nicaragua",
    "Niger", "Nigeria", "Niue", "Norfolk Island", "Northern Mariana Islands", "Norway", "Oman", "Pakistan", "Palau",
    "Panama", "Papua New Guinea", "Paraquay", "Peru", "Philippines", "Pitcairn", "Poland", "Portugal", "Puerto Rico",
    "Qatar", "Reunion", "Romania", "Russian Federation", "Rwanda", "Saint Kitts and Nevis", "Saint Lucia",
    "Saint Vincent and the Grendadines", "Samoa", "San Marino", "Sao Tome and Principe", "Saudi Arabia", "Senegal",
    "Seychelles", "Sierra Leone", "Singapore", "Slovakia", "Slovenia", "Solomon Islands", "Somalia", "South Africa",
    "Spain", "Sri Lanka", "St Helena", "St Pierre and Miquelon", "Sudan", "Suriname",
    "Svalbard and Jan Mayen Islands", "Swaziland", "Sweden", "Switzerland", "Syrian Arab Republic", "Taiwan",
    "Tajikistan", "Tanzania", "Thailand", "Togo", "Tokelau", "Tonga", "Trinidad and Tobago", "Tunisia", "Turkey",
    "Turkmenistan", "Turks and Caicos Islands", "Tuvalu", "Uganda", "Ukraine", "United Arab Emirates",
    "United Kingdom", "United States", "United States Minor Outlying Islands", "Uruguay", "Uzbekistan", "Vanuatu",
    "Vatican City States", "Venezuela", "Viet Nam", "Virgin Islands (British)", "Virgin Islands (US)",
    "Wallis and Futuna Islands", "Western Sahara", "Yemen", "Yugoslavia", "Zaire", "Zambia", "Zimbabwe",
};

// Each row binds a control name to a profile field and to a span over one of the arrays above, so
// those arrays must be declared earlier in this file; the order here is the order choiceFields()
// returns, DBComboBox1 first and DBComboBox23 last.
constexpr ChoiceField kFields[] = {
    {"DBComboBox1", "Gender", kGender},
    {"DBComboBox2", "Family", kFamily},
    {"DBComboBox3", "Nationality", kCountries},
    {"DBComboBox4", "Education1", kDegrees},
    {"DBComboBox5", "Education2", kDegrees},
    {"DBComboBox6", "Education3", kDegrees},
    {"DBComboBox7", "Education4", kDegrees},
    {"DBComboBox8", "Education5", kDegrees},
    {"DBComboBox9", "Computer1", kComputerSkills},
    {"DBComboBox10", "Computer2", kComputerSkills},
    {"DBComboBox11", "Computer3", kComputerSkills},
    {"DBComboBox12", "Computer4", kComputerSkills},
    {"DBComboBox13", "Computer5", kComputerSkills},
    {"DBComboBox14", "Language1", kLanguages},
    {"DBComboBox15", "Language2", kLanguages},
    {"DBComboBox16", "Language3", kLanguages},
    {"DBComboBox17", "Language4", kLanguages},
    {"DBComboBox18", "Language5", kLanguages},
    {"DBComboBox19", "Stayabroad1", kCountries},
    {"DBComboBox20", "Stayabroad2", kCountries},
    {"DBComboBox21", "Stayabroad3", kCountries},
    {"DBComboBox22", "Stayabroad4", kCountries},
    {"DBComboBox23", "Stayabroad5", kCountries},
};

}  // namespace

// Each accessor converts its array to a span implicitly, so the size comes from the array itself
// and adding an entry needs no count change elsewhere.
Items genders() { return kGender; }
Items familyStatuses() { return kFamily; }
Items degrees() { return kDegrees; }
Items computerSkills() { return kComputerSkills; }
Items languages() { return kLanguages; }
Items countries() { return kCountries; }
// The items spans inside these rows view the same storage the accessors return: choiceFields()[3]
// is DBComboBox4 for Education1, and its items are the same span as degrees().
std::span<const ChoiceField> choiceFields() { return kFields; }

}  // namespace dz::evaluation::choice_lists
