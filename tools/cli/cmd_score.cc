// needs: dz_data dz_evaluation
// direzavuzedidoz-cli score CODE: "Evaluation Points" for the first profile whose code is CODE.
#include <cstdio>
#include <string>

#include "command.h"
#include "data/codepage.h"
#include "data/dialogs.h"
#include "data/field_lists.h"
#include "data/workspace.h"
#include "evaluation/scoring.h"

namespace dz::cli {
namespace {

// Texts of the tables are in the system code page; the terminal speaks UTF-8.
std::string fromTerminal(const std::string& text) {
  // The text is converted into the system code page. When that fails, the UTF-8 text is used
  // unchanged, so the search still runs.
  auto converted = data::fromUtf8(text, data::systemCodePage());
  return converted ? *converted : text;
}
std::string toTerminal(const std::string& text) {
  auto converted = data::toUtf8(text, data::systemCodePage());
  return converted ? *converted : text;
}

// Boxes become lines on standard error; nothing asks, so every question is answered "no".
class ConsoleDialogs : public data::Dialogs {
 public:
  bool confirmWarning(std::string_view) override { return false; }
  bool confirm(std::string_view) override { return false; }
  void showMessage(std::string_view text) override { print(text); }
  void showError(std::string_view text) override { print(text); }

 private:
  // Every message is converted back to UTF-8 and printed as one stderr line prefixed with the
  // command name.
  static void print(std::string_view text) {
    std::fprintf(stderr, "direzavuzedidoz-cli score: %s\n", toTerminal(std::string(text)).c_str());
  }
};

int score(std::span<const std::string> args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: direzavuzedidoz-cli score CODE\n");
    return 2;
  }
  // The code is converted before the tables are opened, so the comparison happens in the table's
  // code page.
  const std::string code = fromTerminal(args[0]);
  data::Workspace workspace(data::AppPaths::fromEnvironment());
  workspace.openTables();

  data::Table& profiles = workspace.profiles;
  bool found = false;
  // A linear scan compares the code field with the converted argument. The break leaves the table
  // positioned on the first match, which the later read of kPosition for the summary line relies
  // on.
  for (profiles.first(); !profiles.eof(); profiles.next()) {
    if (profiles.field(data::profile::kCode).asString() == code) {
      found = true;
      break;
    }
  }
  if (!found) {
    // The message shows the argument as typed, together with the profile table's path, and the
    // command exits with 1.
    std::fprintf(stderr, "direzavuzedidoz-cli score: no evaluation profile has the code '%s' in %s\n",
                 args[0].c_str(), workspace.paths.profileTable().c_str());
    return 1;
  }

  ConsoleDialogs dialogs;
  // Each summary count is cast to long long below to match %lld.
  const auto summary = evaluation::scoreCandidates(workspace, dialogs);
  std::printf("Scored %lld candidates against the profile '%s' (%s): %lld with that code, %lld of them with points, "
              "%lld points in all.\n",
              static_cast<long long>(summary.records), args[0].c_str(),
              toTerminal(profiles.field(data::profile::kPosition).asString()).c_str(),
              static_cast<long long>(summary.matching), static_cast<long long>(summary.withPoints),
              static_cast<long long>(summary.points));
  return 0;
}

// Registers the subcommand's name, its usage line and its handler.
const Registration registration{{"score", "score CODE             score every candidate against the first profile with code CODE", score}};

}  // namespace
}  // namespace dz::cli
