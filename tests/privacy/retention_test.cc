/*
 * Tests the retention rules built on a candidate's history. It covers time parsing and month
 * arithmetic, the day a candidate becomes due and the reason given, the history entries written
 * for candidates, and the policy file. Each retention case starts from a fresh workspace with one
 * candidate that has no history and one candidate whose arrival, optional refusal letter and
 * optional keep-until date are stamped through a FixedClock. The case then checks retentionOf for
 * a given day, and dueList at noon of that day, against the same expectations.
 */
#include "privacy/retention.h"

#include <gtest/gtest.h>

#include <fstream>

#include "candidates/workspace_fixture.h"
#include "data/field_lists.h"
#include "privacy/history.h"

namespace dz::privacy {
namespace {

using data::Date;

Time at(std::string_view text) { return parseTime(text).value(); }

// A candidate added by hand, with its history written at the times given.
std::int64_t addCandidate(data::Table& candidates, std::string_view lastname, std::string_view status = "") {
  candidates.insert();
  candidates.field(data::candidate::kLastname).setAsString(lastname);
  candidates.field(data::candidate::kStatus).setAsString(status);
  candidates.post();
  // The id is read after post(). The due-list check relies on the second row added to a fresh
  // workspace getting id 2.
  return candidates.currentRowId().value();
}

// A UTC stamp must survive a round trip, and three stamps are rejected: one with a space instead
// of T, one with a day its month lacks, and one with hour 24. addMonths clamps to the target
// month's last day, so the 31st plus six months lands on the 28th, or on the 29th in a leap year.
// Fourteen months from November lands in January two years on.
TEST(Clock, TimesAndMonths) {
  EXPECT_EQ(formatTime(at("2026-03-01T10:20:30Z")), "2026-03-01T10:20:30Z");
  EXPECT_FALSE(parseTime("2026-03-01 10:20:30Z"));
  EXPECT_FALSE(parseTime("2026-02-30T10:20:30Z"));
  EXPECT_FALSE(parseTime("2026-03-01T24:00:00Z"));
  EXPECT_EQ(addMonths({2026, 8, 31}, 6), (Date{2027, 2, 28}));
  EXPECT_EQ(addMonths({2027, 8, 31}, 6), (Date{2028, 2, 29}));
  EXPECT_EQ(addMonths({2026, 11, 15}, 14), (Date{2028, 1, 15}));
  EXPECT_EQ(nextDay({2026, 12, 31}), (Date{2027, 1, 1}));
}

// Dates are kept as text so that each case reads as written. dueSince and reason are expected even
// when due is false, when dueSince lies after today.
struct RetentionCase {
  const char* name;
  const char* arrived;           // time of the arrival
  const char* refusalSent;       // time the refusal was sent, or nullptr
  const char* keptUntil;         // keep-until date, or nullptr
  RetentionPolicy policy;
  const char* today;
  bool due;
  const char* dueSince;
  const char* reason;
};

class RetentionCases : public ::testing::TestWithParam<RetentionCase> {};

TEST_P(RetentionCases, DueOnTheRightDay) {
  const RetentionCase& c = GetParam();
  testing::FreshWorkspace fresh;
  data::Table& candidates = fresh.ws.candidates;
  FixedClock clock(at(c.arrived));
  // This candidate is added first so that Meier becomes row 2.
  addCandidate(candidates, "Other");  // a candidate without history, there "before"
  const std::int64_t row = addCandidate(candidates, "Meier", c.refusalSent ? "Refusal was sent" : "");
  candidates.runAtomically([&] { recordArrival(candidates, row, "data folder", "MEIER.DB", "1:a:-", clock); });
  if (c.refusalSent) {
    clock.set(at(c.refusalSent));
    candidates.runAtomically([&] { recordEvent(candidates, row, Event::LetterSent, "Refusal", clock); });
  }
  // keepUntil is stamped with whatever time the clock last held, which is the arrival time or the
  // refusal time.
  if (c.keptUntil) keepUntil(candidates, row, data::parseDate(c.keptUntil).value(), clock);

  const Date today = data::parseDate(c.today).value();
  const RetentionState state = retentionOf(candidates, row, c.policy, today);
  EXPECT_EQ(state.due, c.due);
  EXPECT_EQ(data::formatDate(state.dueSince), c.dueSince);
  EXPECT_EQ(state.reason, c.reason);

  // The due list agrees, and the candidate without history is not due on its first day.
  clock.set(timeOf(today) + 12 * 3600);
  const std::vector<DueCandidate> due = dueList(candidates, c.policy, clock);
  ASSERT_EQ(due.size(), c.due ? 1u : 0u);
  if (c.due) {
    EXPECT_EQ(due[0].row, 2);
    EXPECT_EQ(due[0].lastname, "Meier");
    EXPECT_EQ(due[0].reason, c.reason);
  }
}

// The cases show the default as six months after a refusal and twelve months without activity.
const RetentionPolicy kDefault{};
// One month after a refusal and two months inactive, in the same field order as in the policy-file
// test.
const RetentionPolicy kShort{1, 2};

// Each pair of cases brackets a due day: due is false the day before and true on it. A refusal
// sent on 2026-03-01 under the default policy is due from 2026-09-01. A later keep-until date of
// 2026-12-31 moves the due day to the day after it, 2027-01-01. An earlier keep-until date leaves
// 2026-09-01 but is still added to the reason after "; ".
INSTANTIATE_TEST_SUITE_P(
    Periods, RetentionCases,
    ::testing::Values(
        RetentionCase{"InactiveDayBefore", "2026-01-15T23:30:00Z", nullptr, nullptr, kDefault, "2027-01-14", false,
                      "2027-01-15", "no activity since 2026-01-15"},
        RetentionCase{"InactiveOnTheDay", "2026-01-15T23:30:00Z", nullptr, nullptr, kDefault, "2027-01-15", true,
                      "2027-01-15", "no activity since 2026-01-15"},
        RetentionCase{"RefusalDayBefore", "2026-01-10T08:00:00Z", "2026-03-01T09:00:00Z", nullptr, kDefault,
                      "2026-08-31", false, "2026-09-01", "refusal sent 2026-03-01"},
        RetentionCase{"RefusalOnTheDay", "2026-01-10T08:00:00Z", "2026-03-01T09:00:00Z", nullptr, kDefault,
                      "2026-09-01", true, "2026-09-01", "refusal sent 2026-03-01"},
        RetentionCase{"RefusalAtMonthEnd", "2026-08-01T08:00:00Z", "2026-08-31T09:00:00Z", nullptr, kDefault,
                      "2027-02-28", true, "2027-02-28", "refusal sent 2026-08-31"},
        RetentionCase{"KeptOnItsLastDay", "2026-01-10T08:00:00Z", "2026-03-01T09:00:00Z", "2026-12-31", kDefault,
                      "2026-12-31", false, "2027-01-01", "refusal sent 2026-03-01; kept until 2026-12-31"},
        RetentionCase{"KeptAndPassed", "2026-01-10T08:00:00Z", "2026-03-01T09:00:00Z", "2026-12-31", kDefault,
                      "2027-01-01", true, "2027-01-01", "refusal sent 2026-03-01; kept until 2026-12-31"},
        RetentionCase{"KeptShorterThanPeriod", "2026-01-10T08:00:00Z", "2026-03-01T09:00:00Z", "2026-04-01",
                      kDefault, "2026-08-31", false, "2026-09-01", "refusal sent 2026-03-01; kept until 2026-04-01"},
        RetentionCase{"ShortPolicyRefusal", "2026-01-10T08:00:00Z", "2026-03-01T09:00:00Z", nullptr, kShort,
                      "2026-04-01", true, "2026-04-01", "refusal sent 2026-03-01"},
        RetentionCase{"ShortPolicyInactive", "2026-01-10T08:00:00Z", nullptr, nullptr, kShort, "2026-03-09", false,
                      "2026-03-10", "no activity since 2026-01-10"}),
    [](const auto& param) { return std::string(param.param.name); });

// completeHistory gives a candidate without history one Arrived entry at the clock's time. A
// second run drops the entries of removed rows and adds nothing for a candidate that already has
// history.
TEST(History, CompletedForOldCandidatesAndOrderedOldestFirst) {
  testing::FreshWorkspace fresh;
  data::Table& candidates = fresh.ws.candidates;
  const std::int64_t old = addCandidate(candidates, "Old");
  const std::int64_t gone = addCandidate(candidates, "Gone");
  FixedClock clock(at("2026-05-01T12:00:00Z"));
  completeHistory(candidates, clock);
  const std::vector<HistoryEntry> first = historyOf(candidates, old);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].event, Event::Arrived);
  EXPECT_EQ(first[0].detail, "before history; real time unknown");
  EXPECT_EQ(formatTime(first[0].time), "2026-05-01T12:00:00Z");

  // Entries of a candidate deleted by hand go, so a later row with its id starts afresh.
  candidates.moveTo(gone);
  candidates.remove();
  clock.set(at("2026-05-02T00:00:00Z"));
  completeHistory(candidates, clock);
  EXPECT_TRUE(historyOf(candidates, gone).empty());
  EXPECT_EQ(historyOf(candidates, old).size(), 1u);

  // Same-second entries keep their order.
  for (Event e : {Event::LetterWritten, Event::LetterSent, Event::StatusDeleted}) {
    candidates.runAtomically([&] { recordEvent(candidates, old, e, "Refusal", clock); });
  }
  keepUntil(candidates, old, {2027, 1, 1}, clock);
  keepUntil(candidates, old, {2027, 6, 1}, clock);
  std::vector<std::string_view> events;
  for (const auto& entry : historyOf(candidates, old)) events.push_back(eventName(entry.event));
  EXPECT_EQ(events, (std::vector<std::string_view>{"arrived", "letter-written", "letter-sent", "status-deleted",
                                                  "kept-until", "kept-until"}));
  EXPECT_EQ(keptUntil(candidates, old), (Date{2027, 6, 1}));
}

// loadPolicy on a folder without the file gives the defaults, and savePolicy refuses a month count
// of zero.
TEST(Policy, FileRoundTripAndBadValues) {
  testing::TempDir dir;
  EXPECT_EQ(loadPolicy(dir.path()), RetentionPolicy{});
  savePolicy(dir.path(), {3, 24});
  EXPECT_EQ(loadPolicy(dir.path()), (RetentionPolicy{3, 24}));
  EXPECT_THROW(savePolicy(dir.path(), {0, 24}), std::invalid_argument);
  // The file is hand-written with CRLF line ends. The non-numeric value falls back to 6 while the
  // valid line is still read.
  std::ofstream(policyFile(dir.path())) << "months after refusal=abc\r\nmonths inactive=7\r\n";
  EXPECT_EQ(loadPolicy(dir.path()), (RetentionPolicy{6, 7}));
}

}  // namespace
}  // namespace dz::privacy
