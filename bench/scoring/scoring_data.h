#pragma once

// The profile and the candidates that the scoring benchmarks score, for SQLite and for a server
// alike.

#include <array>
#include <string>

#include "data/table.h"

namespace dz::bench {

/// Enters the profile with code 100 and every criterion filled into the open profile table.
inline void insertScoringProfile(data::Table& profiles) {
  // clang-format off
  const char* const profile[][2] = {
      {"Code", "100"},           {"Gender", "Female"},       {"Agefrom", "20"},          {"Ageto", "60"},
      {"Family", "single"},      {"Nationality", "Germany"}, {"Education1", "Diploma"},  {"Education2", "MBA"},
      {"Education3", "PhD"},     {"Education4", "Masters"},  {"Education5", "HND"},      {"Computer1", "Email "},
      {"Computer2", "Internet "}, {"Computer3", "Databases"}, {"Computer4", "Graphics "}, {"Computer5", "Word Processing "},
      {"Language1", "English"},  {"Language2", "German"},    {"Language3", "French"},    {"Language4", "Spanish"},
      {"Language5", "Hindi"},    {"Stayabroad1", "Spain"},   {"Stayabroad2", "France"},  {"Stayabroad3", "Japan"},
      {"Stayabroad4", "Peru"},   {"Stayabroad5", "Chile"}};
  // clang-format on
  profiles.insert();
  for (const auto& [name, value] : profile) profiles.fieldByName(name).setAsString(value);
  profiles.post();
}

/// Five tagged lines, some of which match the scoring profile.
inline std::string taggedLines(const char* marker, const std::string& before, const char* const values[5],
                               int seed) {
  std::string text;
  for (int i = 0; i < 5; ++i) {
    text += before + values[(i + seed) % 5] + marker + "since " + std::to_string(1990 + i) + "\r\n";
  }
  return text;
}

/// The texts of candidate `i` that vary (UTF-8, as the tables store them), in this order: Code,
/// Lastname, Datebirth, Education, Computer, Languages, Stayabroad, Email. Every candidate is also
/// Points "0", Position "Clerk", Gender "Female", Family "single", Nationality "Germany".
inline std::array<std::string, 8> scoringCandidate(int i) {
  const char* const degrees[5] = {"Diploma", "MBA", "Bachelors", "GED", "PhD"};
  const char* const skills[5] = {"Email ", "Internet ", "Excel", "Databases", "Graphics "};
  const char* const languages[5] = {"English", "German", "Latin", "French", "Greek"};
  const char* const countries[5] = {"Spain", "Italy", "Japan", "Chile", "Norway"};
  return {i % 4 == 3 ? "200" : "100",
          "Lastname" + std::to_string(i),
          std::to_string(1950 + i % 50) + "-05-12",
          taggedLines("#a5# University", "1998 #a4#", degrees, i),
          taggedLines("#e1#", "", skills, i),
          taggedLines("#f1#", "", languages, i),
          taggedLines("#g1#", "", countries, i),
          "candidate" + std::to_string(i) + "@example.org"};
}

}  // namespace dz::bench
