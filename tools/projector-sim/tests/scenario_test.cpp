// Scenario files: parsing, errors, and a misbehaving projector applied line by line.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace projsim {
namespace {

using testutil::Exchange;
using testutil::FeedText;
using testutil::TakeAll;

// Builds one 1024-byte XMODEM-style block. It is STX (0x02), then the block number index+1, then
// its complement 254-index, then 1024 copies of index, then the CRC-16 of the data alone, high
// byte first. Example: Block(0) starts 0x02 0x01 0xFE and is followed by 1024 zero bytes.
std::string Block(unsigned index) {
  std::string b = {'\x02', char(index + 1), char(254 - index)};
  std::string data(1024, char(index));
  b += data;
  std::uint16_t crc = Crc16Xmodem(reinterpret_cast<const std::uint8_t*>(data.data()), 1024);
  b += char(crc >> 8);
  b += char(crc & 0xFF);
  return b;
}

// Each expectation follows the scenario's rules one command at a time, and the third argument is
// the engine's clock in milliseconds.
TEST(Scenario, AwkwardProjectorFromFile) {
  Config c;
  std::string error;
  ASSERT_TRUE(LoadConfigFile(SCENARIO_DIR "/awkward.json", &c, &error)) << error;
  Engine e(c);

  EXPECT_EQ(Exchange(e, "SOURCE F1", 0), "ERR\r:");
  EXPECT_EQ(Exchange(e, "SOURCE F1", 0), "ERR\r:");  // always
  EXPECT_EQ(Exchange(e, "SOURCE F2", 0), ":");
  EXPECT_EQ(Exchange(e, "SOURCE 30", 0), "ERR\r:");   // not this model's source
  EXPECT_EQ(Exchange(e, "IMAGE?", 0), "ERR\r:");
  EXPECT_EQ(Exchange(e, "IMAGE?", 0), "ERR\r:");
  EXPECT_EQ(Exchange(e, "IMAGE?", 0), ":");           // only the first two
  // This MUTE? arrives at 100 and its answer is due at 1600, 1500 ms later; the empty take at 1599
  // shows it is not released a millisecond early.
  EXPECT_EQ(Exchange(e, "MUTE?", 100), "");
  EXPECT_EQ(TakeAll(e, 1599), "");
  EXPECT_EQ(TakeAll(e, 1600), "MUTE=OFF\r:");
  // The same query at 1600 answers within the same call, so the delay held back only the first
  // MUTE?.
  EXPECT_EQ(Exchange(e, "MUTE?", 1600), "MUTE=OFF\r:");
  // Three VOL? queries get three different replies, and the test pins their order: a garbled line,
  // swapped digits, then the real value.
  EXPECT_EQ(Exchange(e, "VOL?", 2000), "#!VOLX=0A\r:");
  EXPECT_EQ(Exchange(e, "VOL?", 2000), "VOL=A0\r:");
  EXPECT_EQ(Exchange(e, "VOL?", 2000), "VOL=0A\r:");
  EXPECT_EQ(Exchange(e, "BRIGHT INC", 2000), "");     // acts without answering
  // Brightness is now 51, which is 0x33, the value BRIGHT? reports below.
  EXPECT_EQ(e.State().adjustments[0], 51);
  EXPECT_EQ(Exchange(e, "BRIGHT?", 2000), "BRIGHT=33\r:");  // "BRIGHT?" is another word
  EXPECT_EQ(Exchange(e, "CONTRAST?", 2000), "noise\r:");
  EXPECT_EQ(Exchange(e, "SHARP?", 2000), "ERR\r:");
  EXPECT_EQ(Exchange(e, "SPEED 03", 2000), "ERR\r:");
  EXPECT_EQ(Exchange(e, "SPEED 02", 2000), ":");
  // SPEED 03 was refused and SPEED 02 accepted, which leaves the line at 38400.
  EXPECT_EQ(e.LineRate(), 38400u);

  // Picture: one error reply, then "C"; block 0 refused once, block 1 ignored once,
  // block 2 cancelled by the projector.
  EXPECT_EQ(Exchange(e, "IMAGE", 3000), "ERR\r:");
  EXPECT_EQ(Exchange(e, "IMAGE", 3000), "C");
  // The replies are NAK 0x15 to refuse, ACK 0x06 to accept, and CAN CAN 0x18 0x18 when the
  // projector cancels. A resent block is the host's retry.
  FeedText(e, Block(0), 3000);
  EXPECT_EQ(TakeAll(e, 3000), "\x15");
  FeedText(e, Block(0), 3000);
  EXPECT_EQ(TakeAll(e, 3000), "\x06");
  FeedText(e, Block(1), 3000);
  EXPECT_EQ(TakeAll(e, 3000), "");
  FeedText(e, Block(1), 3000);
  EXPECT_EQ(TakeAll(e, 3000), "\x06");
  FeedText(e, Block(2), 3000);
  EXPECT_EQ(TakeAll(e, 3000), "\x18\x18");
  // The host answers the cancel with its own CAN CAN, and only then does the prompt return.
  FeedText(e, "\x18\x18", 3000);
  EXPECT_EQ(TakeAll(e, 3000), ":");
  EXPECT_EQ(Exchange(e, "PWR?", 3000), "PWR=01\r:");
}

TEST(Scenario, SilentProjectorActsButNeverAnswers) {
  Config c;
  std::string error;
  ASSERT_TRUE(ParseConfigJson(R"({"silent": true, "model": {"warmup_ms": 0}})", &c, &error))
      << error;
  Engine e(c);
  EXPECT_EQ(Exchange(e, "PWR ON", 0), "");
  EXPECT_EQ(Exchange(e, "PWR?", 0), "");
  EXPECT_EQ(e.State().power, Power::kOn);
}

// PWR? is held for 10000 ms, so 20000 MUTE? lines (120000 bytes) pile up behind it. With
// max_input_bytes at 60000 and six bytes per line, at most 10000 MUTE answers survive, plus the
// one PWR answer.
TEST(Scenario, FloodWhileAnAnswerIsHeldIsCappedLikeAnOverrun) {
  Config c = testutil::OnConfig();
  c.max_input_bytes = 60000;
  c.scenario.commands.push_back({.command = "PWR?", .times = 1, .delay_ms = 10000});
  Engine e(c);
  FeedText(e, "PWR?\r", 0);
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "MUTE?\r";  // 120 kB held behind the delay
  FeedText(e, flood, 1);
  const std::string out = TakeAll(e, 10000);
  const std::size_t answers = std::count(out.begin(), out.end(), ':');
  EXPECT_GT(answers, 9000u);
  EXPECT_LE(answers, 1u + 60000u / 6);
  // The cut left part of a line behind; the next CR ends it.
  Exchange(e, "", 10000);
  EXPECT_EQ(Exchange(e, "PWR?", 10000), "PWR=01\r:");
}

// start_byte is accepted as a control name, as "none", as a single character or as a number (67
// gives "C"). error_replies makes the first IMAGE answer the given error_reply text.
TEST(Scenario, StartBytes) {
  struct Row {
    const char* json;
    std::string first;
  };
  for (const Row& r : {Row{R"({"image": {"start_byte": "NAK"}})", "\x15"},
                       Row{R"({"image": {"start_byte": "none"}})", ""},
                       Row{R"({"image": {"start_byte": "X"}})", "X"},
                       Row{R"({"image": {"start_byte": 67}})", "C"},
                       Row{R"({"image": {"error_replies": 2, "error_reply": "E1234"}})", "E1234"}}) {
    Config c = testutil::OnConfig();
    std::string error;
    ASSERT_TRUE(ParseConfigJson(r.json, &c, &error)) << r.json << ": " << error;
    Engine e(c);
    EXPECT_EQ(Exchange(e, "IMAGE", 0), r.first) << r.json;
  }
}

TEST(Scenario, BadFilesGiveAReasonAndChangeNothing) {
  struct Row {
    const char* json;
    const char* reason;  // a piece of the message
  };
  for (const Row& r : {
           Row{"{", "not valid JSON"},
           Row{R"({"modle": {}})", "unknown key \"modle\""},
           Row{R"({"model": {"sources": ["1G"]}})", "model.sources[0]"},
           Row{R"({"model": {"speeds": ["04"]}})", "model.speeds"},
           Row{R"({"model": {"warmup_ms": -1}})", "model.warmup_ms"},
           Row{R"({"model": {"adjustments": {"GAMMA": {}}}})", "no such adjustment"},
           Row{R"({"model": {"adjustments": {"VOL": {"min": 5, "max": 2}}}})", "min <= value"},
           Row{R"({"commands": [{"refuse": true}]})", "commands[0].command"},
           Row{R"({"commands": [{"command": "X", "delay_ms": "soon"}]})", "delay_ms"},
           Row{R"({"image": {"blocks": [{"index": 1, "action": "explode"}]}})", "action"},
           Row{R"({"image": {"start_byte": "CC"}})", "start_byte"},
       }) {
    Config c;
    // This sentinel value lets the test show that a failed parse leaves the Config untouched.
    c.model.warmup_ms = 1234;
    std::string error;
    EXPECT_FALSE(ParseConfigJson(r.json, &c, &error)) << r.json;
    EXPECT_NE(error.find(r.reason), std::string::npos) << r.json << " gave: " << error;
    EXPECT_EQ(c.model.warmup_ms, 1234u);
  }
  Config c;
  std::string error;
  EXPECT_FALSE(LoadConfigFile("/nonexistent/scenario.json", &c, &error));
  EXPECT_NE(error.find("cannot be opened"), std::string::npos);
}

}  // namespace
}  // namespace projsim
