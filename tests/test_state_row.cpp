/*
 * Checks how a follow's stored progress is read back and which phase changes are permitted,
 * without a database. Rows are built in memory as text fields and passed to the parser, which
 * either yields a typed state or throws an error describing the damage. The phase tests are
 * separate from the rows: one takes names to values and back, the other compares a table of
 * transitions with the rule function.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "follow/state.h"

namespace qb::test {
namespace {

using follow::Phase;

const std::string kTables = R"([{"schema":"public","name":"item","target":"item"}])";

// The initializers are positional, so they must follow the field order of StateRow. Each call
// returns a new row that a test may alter without affecting another.
follow::StateRow goodRow() { return {"quillbridge_x", "1", "following", "12345", kTables, "2027-01-04 10:00:00.000000"}; }

TEST(MoveStateRow, ReadsAWholeRow) {
  const follow::FollowState state = follow::parseStateRow("quillbridge_x", goodRow());
  EXPECT_EQ(state.publication, "quillbridge_x");
  EXPECT_TRUE(state.ownPublication);
  EXPECT_EQ(state.phase, Phase::Following);
  EXPECT_EQ(state.applied, 12345u);
  ASSERT_EQ(state.tables.size(), 1u);
  EXPECT_EQ(state.tables[0].name, "item");
  EXPECT_EQ(state.tables[0].target, "item");
}

// Each damage a row can take refuses it, naming the row and what is wrong, rather than reading as
// an empty move or another phase.
TEST(MoveStateRow, DamagedRowsAreRefusedNamingTheRow) {
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas below capture nothing; one with a
    // capture would not convert to it.
    void (*damage)(follow::StateRow&);
    const char* says;
  };
  const Case cases[] = {
      {"tables an object", [](follow::StateRow& r) { r.tables = "{}"; }, "tables is not a list of tables"},
      {"tables not JSON", [](follow::StateRow& r) { r.tables = "[{"; }, "tables is not a list of tables"},
      {"a table without a name", [](follow::StateRow& r) { r.tables = R"([{"schema":"public","target":"t"}])"; },
       "has no text \"name\""},
      {"a table a number", [](follow::StateRow& r) { r.tables = "[7]"; }, "has no text \"schema\""},
      {"an empty name", [](follow::StateRow& r) { r.tables = R"([{"schema":"public","name":"","target":""}])"; },
       "a table in tables has no name"},
      {"an unknown phase", [](follow::StateRow& r) { r.phase = "cutting"; }, "phase 'cutting' is not a phase"},
      {"a phase in capitals", [](follow::StateRow& r) { r.phase = "FOLLOWING"; }, "phase 'FOLLOWING'"},
      {"no phase", [](follow::StateRow& r) { r.phase.reset(); }, "phase is NULL"},
      {"a position with text after it", [](follow::StateRow& r) { r.applied = "12x"; }, "applied_lsn '12x'"},
      {"an empty position", [](follow::StateRow& r) { r.applied = ""; }, "applied_lsn ''"},
      {"own_publication 2", [](follow::StateRow& r) { r.ownPublication = "2"; }, "own_publication is '2'"},
      {"no publication", [](follow::StateRow& r) { r.publication.reset(); }, "publication is NULL"},
      {"no tables", [](follow::StateRow& r) { r.tables.reset(); }, "tables is NULL"},
  };
  for (const Case& c : cases) {
    // Starting again from a good row leaves one damaged field per case, so the error can only come
    // from that field.
    follow::StateRow row = goodRow();
    c.damage(row);
    try {
      follow::parseStateRow("quillbridge_x", row);
      // Reached only when the parse returns without throwing. The failure is recorded and the loop
      // goes on to the remaining cases.
      ADD_FAILURE() << c.what << ": read";
    } catch (const follow::DamagedState& e) {
      EXPECT_NE(e.description().find("the row of slot quillbridge_x in the destination's quillbridge_follow_state"),
                std::string::npos)
          << c.what << ": " << e.description();
      EXPECT_NE(e.description().find(c.says), std::string::npos) << c.what << ": " << e.description();
    }
  }
}

TEST(MovePhases, EveryPhaseReadsBackByItsName) {
  // The bound relies on the phases being numbered from 0 without gaps and on Failed being the
  // last; a phase placed after it would go untested.
  for (int p = 0; p <= static_cast<int>(Phase::Failed); ++p) {
    const Phase phase = static_cast<Phase>(p);
    EXPECT_EQ(follow::phaseNamed(follow::phaseName(phase)), phase) << follow::phaseName(phase);
  }
  // An unknown name gives an empty optional, not some default phase.
  EXPECT_EQ(follow::phaseNamed(""), std::nullopt);
}

// The fence is reached only through the live check, and left only by the verification or a lift.
TEST(MovePhases, OnlyTheStepsOfAMoveAreAllowed) {
  struct Case {
    Phase from, to;
    bool allowed;
  };
  // A fenced move gets back to Following in steps: Fenced to Lifted, Lifted to CheckingLive,
  // CheckingLive to Following. The direct step is refused, while Fenced to Fenced, which changes
  // nothing, is allowed. Pairs not listed here are not checked.
  const Case cases[] = {
      {Phase::Copying, Phase::Following, true},      {Phase::Copying, Phase::Fenced, false},
      {Phase::Following, Phase::CheckingLive, true}, {Phase::Following, Phase::Fenced, false},
      {Phase::CheckingLive, Phase::Fenced, true},    {Phase::CheckingLive, Phase::Following, true},
      {Phase::Fenced, Phase::Verified, true},        {Phase::Fenced, Phase::Lifted, true},
      {Phase::Fenced, Phase::Following, false},      {Phase::Fenced, Phase::Done, false},
      {Phase::Verified, Phase::Done, true},          {Phase::Verified, Phase::Following, false},
      {Phase::Done, Phase::Following, false},        {Phase::Lifted, Phase::CheckingLive, true},
      {Phase::Failed, Phase::Following, true},       {Phase::Failed, Phase::Fenced, false},
      {Phase::Fenced, Phase::Fenced, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(follow::canMove(c.from, c.to), c.allowed) << follow::phaseName(c.from) << " -> " << follow::phaseName(c.to);
}

}  // namespace
}  // namespace qb::test
