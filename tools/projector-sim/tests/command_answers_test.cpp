// Command lines in, answers out: the projector's vocabulary, power states and ranges.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace projsim {
namespace {

using testutil::Exchange;
using testutil::OnConfig;

struct Case {
  const char* line;
  const char* answer;
};

// Every line is sent at the same time, and a failure names the line.
void RunTable(Engine& e, const std::vector<Case>& cases, std::uint64_t now = 0) {
  for (const Case& c : cases) EXPECT_EQ(Exchange(e, c.line, now), c.answer) << "line " << c.line;
}

TEST(CommandAnswers, PoweredOnVocabulary) {
  Engine e(OnConfig());
  // Each answer ends with the ":" prompt, and queries put NAME=value and a CR before it. Values
  // are two hex digits: BRIGHT 32 plus one gives 33, which is 51 in the snapshot. Lowercase and
  // incomplete commands get ERR.
  RunTable(e, {
                  {"PWR?", "PWR=01\r:"},
                  {"", ":"},
                  {"MUTE?", "MUTE=OFF\r:"},
                  {"MUTE ON", ":"},
                  {"MUTE?", "MUTE=ON\r:"},
                  {"MUTE OFF", ":"},
                  {"MUTE?", "MUTE=OFF\r:"},
                  {"MUTE 1", "ERR\r:"},
                  {"SOURCE?", "SOURCE=10\r:"},
                  {"SOURCE B0", ":"},
                  {"SOURCE?", "SOURCE=B0\r:"},
                  {"SOURCE 60", "ERR\r:"},
                  {"SOURCE?", "SOURCE=B0\r:"},
                  {"SOURCE F2", ":"},
                  {"SOURCE?", "SOURCE=40\r:"},
                  {"SOURCE F1", ":"},  // next after 40 in the model's order, skipping video
                  {"SOURCE?", "SOURCE=50\r:"},
                  {"BRIGHT?", "BRIGHT=32\r:"},
                  {"BRIGHT INC", ":"},
                  {"BRIGHT?", "BRIGHT=33\r:"},
                  {"VOL DEC", ":"},
                  {"VOL?", "VOL=09\r:"},
                  {"VKEYSTONE 0A", ":"},
                  {"VKEYSTONE?", "VKEYSTONE=0A\r:"},
                  {"VKEYSTONE FF", "ERR\r:"},
                  {"IMAGE?", ":"},
                  {"SPEED 02", ":"},
                  {"SPEED 04", "ERR\r:"},
                  {"NOSUCH", "ERR\r:"},
                  {"pwr?", "ERR\r:"},
                  {"PWR", "ERR\r:"},
              });
  Snapshot s = e.State();
  EXPECT_EQ(s.source, 0x50);
  EXPECT_EQ(s.adjustments[0], 51);
  ASSERT_TRUE(s.last_adjustment);
  EXPECT_EQ(*s.last_adjustment, Adjustment::kVKeystone);
}

TEST(CommandAnswers, StandbyAcceptsOnlyPowerQueryAndPowerOn) {
  Config c;
  c.model.warmup_ms = 5000;
  // With this option off, PWR ON is answered at once during the warm-up.
  c.model.answer_power_on_after_warmup = false;
  c.model.cooldown_ms = 3000;
  Engine e(c);
  RunTable(e, {{"PWR?", "PWR=00\r:"},
               {"MUTE?", "ERR\r:"},
               {"MUTE ON", "ERR\r:"},
               {"SOURCE?", "ERR\r:"},
               {"SOURCE F1", "ERR\r:"},
               {"BRIGHT INC", "ERR\r:"},
               {"IMAGE?", "ERR\r:"},
               {"SPEED 03", "ERR\r:"},
               {"PWR OFF", "ERR\r:"},
               {"", ":"},
               {"PWR ON", ":"},
               {"PWR?", "PWR=02\r:"},
               {"MUTE?", "ERR\r:"}},
           100);
  // PWR ON came at 100 with a 5000 ms warm-up, so 5099 still reads 02 and 5100 reads 01. The
  // cool-down from 5100 lasts 3000 ms and ends at 8100.
  RunTable(e, {{"PWR?", "PWR=02\r:"}}, 5099);
  RunTable(e, {{"PWR?", "PWR=01\r:"}, {"MUTE ON", ":"}, {"PWR OFF", ":"}, {"PWR?", "PWR=03\r:"},
               {"PWR ON", "ERR\r:"}, {"MUTE?", "ERR\r:"}},
           5100);
  RunTable(e, {{"PWR?", "PWR=00\r:"}}, 8100);
  EXPECT_FALSE(e.State().muted);  // standby clears the mute
}

TEST(CommandAnswers, StandbyWithNetworkReads04) {
  Config c;
  c.model.standby_network = true;
  c.model.warmup_ms = 0;
  Engine e(c);
  RunTable(e, {{"PWR?", "PWR=04\r:"}, {"PWR ON", ":"}, {"PWR?", "PWR=01\r:"}});
}

TEST(CommandAnswers, PowerOnAnswersWhenWarmUpEnds) {
  Config c;
  c.model.warmup_ms = 3000;
  Engine e(c);
  // By default the PWR ON answer is held until the warm-up ends, at 1000 + 3000 = 4000.
  EXPECT_EQ(Exchange(e, "PWR ON", 1000), "");
  EXPECT_EQ(e.NextDue(), std::optional<std::uint64_t>(4000));
  // A query sent meanwhile waits its turn and sees the projector on.
  testutil::FeedText(e, "PWR?\r", 2000);
  EXPECT_EQ(e.Pending(3999), 0u);
  // Answers keep their order: the held ":" first, then the query's answer.
  EXPECT_EQ(testutil::TakeAll(e, 4000), ":PWR=01\r:");
}

TEST(CommandAnswers, AdjustmentsStopAtRangeEnds) {
  Config c = OnConfig();
  c.model.adjustments[3] = {true, 0, 2, 1};  // SHARP 0..2
  Engine e(c);
  RunTable(e, {{"SHARP INC", ":"}, {"SHARP INC", ":"}, {"SHARP?", "SHARP=02\r:"},
               {"SHARP DEC", ":"}, {"SHARP DEC", ":"}, {"SHARP DEC", ":"},
               {"SHARP?", "SHARP=00\r:"}});

  // With refuse_beyond_range, a step past either end answers ERR and leaves the value. Without it,
  // the step is answered ":" and the value stays at the end of the range.
  c.model.refuse_beyond_range = true;
  c.model.adjustments[3] = {true, 0, 2, 2};
  Engine strict(c);
  RunTable(strict, {{"SHARP INC", "ERR\r:"}, {"SHARP?", "SHARP=02\r:"}, {"SHARP DEC", ":"},
                    {"SHARP DEC", ":"}, {"SHARP DEC", "ERR\r:"}, {"SHARP?", "SHARP=00\r:"}});
}

// Features the model lacks answer ERR, as do sources and speeds outside its lists.
TEST(CommandAnswers, ModelWithoutFeatures) {
  Config c = OnConfig();
  c.model.source_f1 = false;
  c.model.source_f2 = false;
  c.model.image = false;
  c.model.adjustments[1].supported = false;
  c.model.speeds = {0, 2};
  c.model.sources = {0x10, 0x20};
  Engine e(c);
  RunTable(e, {{"SOURCE F1", "ERR\r:"}, {"SOURCE F2", "ERR\r:"}, {"SOURCE 40", "ERR\r:"},
               {"SOURCE 20", ":"}, {"CONTRAST?", "ERR\r:"}, {"CONTRAST INC", "ERR\r:"},
               {"IMAGE?", "ERR\r:"}, {"IMAGE", "ERR\r:"}, {"SPEED 03", "ERR\r:"},
               {"SPEED 01", "ERR\r:"}, {"SPEED 02", ":"}});
}

TEST(CommandAnswers, LineFramingOddities) {
  Engine e(OnConfig());
  // Line feeds are ignored, a line arriving in pieces is one line, two lines in one write
  // get two answers.
  testutil::FeedText(e, "PW", 0);
  EXPECT_EQ(testutil::TakeAll(e, 0), "");
  testutil::FeedText(e, "R?\r\nMUTE?\r", 0);
  EXPECT_EQ(testutil::TakeAll(e, 0), "PWR=01\r:MUTE=OFF\r:");
  // An overlong line is refused whole and the next line is served normally.
  EXPECT_EQ(Exchange(e, std::string(1000, 'A'), 0), "ERR\r:");
  EXPECT_EQ(Exchange(e, "PWR?", 0), "PWR=01\r:");
  // Control bytes inside a line make it unknown.
  EXPECT_EQ(Exchange(e, std::string("PWR\x01?"), 0), "ERR\r:");
}

TEST(CommandAnswers, SpeedChangesTheRateOnceItsAnswerIsTaken) {
  Engine e(OnConfig());
  testutil::FeedText(e, "SPEED 03\r", 0);
  // The rate changes only when the ":" answer is taken, so the answer still goes out at the old
  // rate. 03 selects 57600 and 00 selects 9600.
  EXPECT_EQ(e.LineRate(), 9600u);
  std::uint8_t b;
  ASSERT_EQ(e.Take(&b, 1, 0), 1u);
  EXPECT_EQ(b, ':');
  EXPECT_EQ(e.LineRate(), 57600u);
  EXPECT_EQ(Exchange(e, "SPEED 00", 0), ":");
  EXPECT_EQ(e.LineRate(), 9600u);

  Config c = OnConfig();
  // With honour_speed off, SPEED is accepted but the rate does not change.
  c.model.honour_speed = false;
  Engine deaf(c);
  EXPECT_EQ(Exchange(deaf, "SPEED 03", 0), ":");
  EXPECT_EQ(deaf.LineRate(), 9600u);
}

}  // namespace
}  // namespace projsim
