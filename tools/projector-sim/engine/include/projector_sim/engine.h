// The simulated projector's protocol engine: command lines and picture blocks in, answers out.
// It does no I/O of its own and reads no clock: every call carries the caller's time in
// milliseconds (any monotonic origin; a time earlier than one already seen counts as that one).
// The pseudo-terminal face and the USB device model both wrap it.
//
// Thread safety: every member function takes the engine's own lock, so one thread may feed
// bytes while another takes answers or reads a Snapshot for the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace projsim {

// "PWR?" values.
enum class Power : std::uint8_t {
  kStandby = 0x00,
  kOn = 0x01,
  kWarmingUp = 0x02,
  kCoolingDown = 0x03,
  kStandbyNetwork = 0x04,
};

// The six adjustments, in the panel's order.
enum class Adjustment : std::uint8_t { kBright, kContrast, kVol, kSharp, kHKeystone, kVKeystone };
inline constexpr std::size_t kAdjustmentCount = 6;
// "BRIGHT", "CONTRAST", "VOL", "SHARP", "HKEYSTONE", "VKEYSTONE".
const char* AdjustmentWord(Adjustment item);

// What the one-byte checksum of a block adds up (the projector started with NAK).
enum class ChecksumKind : std::uint8_t {
  kFirst128,  // low 8 bits of the sum of the first 128 data bytes
  kAll1024,   // low 8 bits of the sum of all 1024 data bytes
  kEither,    // accept a block that matches either reading
};

struct AdjustmentRange {
  bool supported = true;
  int min = 0;
  int max = 100;
  int value = 50;
};

// What kind of projector this is.
struct Model {
  Power initial_power = Power::kStandby;
  bool standby_network = false;           // standby reads 04 instead of 00
  std::uint64_t warmup_ms = 2000;         // "PWR ON": 02 for this long, then 01
  std::uint64_t cooldown_ms = 1000;       // "PWR OFF": 03 for this long, then standby
  bool answer_power_on_after_warmup = true;  // the ":" of "PWR ON" comes when warm-up ends
  // Source codes the projector has ("SOURCE xx" with another code is refused).
  std::vector<std::uint8_t> sources = {0x10, 0x20, 0x30, 0x40, 0x50, 0xB0, 0xC0, 0xD0};
  std::uint8_t initial_source = 0x10;
  bool source_f1 = true;  // "SOURCE F1": next computer source (every source but 40)
  bool source_f2 = true;  // "SOURCE F2": the video source 40
  std::array<AdjustmentRange, kAdjustmentCount> adjustments = {{
      {true, 0, 100, 50},  // BRIGHT
      {true, 0, 100, 50},  // CONTRAST
      {true, 0, 20, 10},   // VOL
      {true, 0, 15, 8},    // SHARP
      {true, 0, 60, 30},   // HKEYSTONE
      {true, 0, 60, 30},   // VKEYSTONE
  }};
  bool refuse_beyond_range = false;  // INC at the top (DEC at the bottom): "ERR" instead of ":"
  bool image = true;                 // "IMAGE?" accepted and pictures received
  std::vector<std::uint8_t> speeds = {0, 1, 2, 3};  // "SPEED" arguments accepted
  bool honour_speed = true;  // an accepted "SPEED" really changes the projector's line rate
  ChecksumKind checksum = ChecksumKind::kFirst128;
};

// One rule of a scenario for command lines. `command` matches a whole line ("SOURCE F1"), a
// command word ("SOURCE" matches "SOURCE 10" but not "SOURCE?"), or "*" every line. The first
// rule that matches and has uses left applies to a line, and uses one.
struct CommandRule {
  std::string command;
  std::optional<unsigned> times;       // uses; none = every time
  bool refuse = false;                 // answer "ERR" and leave the state alone
  bool silent = false;                 // act, but answer nothing
  std::uint64_t delay_ms = 0;          // answer this much later
  std::string garbage;                 // bytes sent before the answer
  std::optional<std::string> key;      // another key in a query's answer
  std::optional<std::string> value;    // another value text in a query's answer
  std::optional<std::string> answer;   // the whole answer, as given (":" is not added)
};

enum class BlockAction : std::uint8_t {
  kNak,     // refuse the block (default uses: 1)
  kIgnore,  // take nothing and answer nothing (default uses: every time)
  kCancel,  // answer CAN CAN and end the transfer (default uses: 1)
};

struct BlockRule {
  unsigned index = 0;  // block index in the transfer, from 0
  BlockAction action = BlockAction::kNak;
  std::optional<unsigned> times;  // uses; none = the action's default
};

struct Scenario {
  bool silent = false;  // the projector acts but never answers
  std::vector<CommandRule> commands;
  // Start byte after "IMAGE": 'C' (CRC), 0x15 (NAK, checksum), another byte sent as given,
  // or none (nothing is sent; the projector still waits for blocks).
  std::optional<std::uint8_t> start_byte = std::uint8_t{'C'};
  unsigned error_replies = 0;             // the first N "IMAGE" requests get the error reply
  std::string error_reply = "ERR\r:";     // "E" and four more bytes
  std::vector<BlockRule> blocks;
};

struct Config {
  Model model;
  Scenario scenario;
  // A partial block that sees no byte for this long is dropped and refused with NAK (0: never).
  std::uint64_t block_idle_ms = 1000;
  // A transfer that sees no byte for this long ends silently back in command mode (0: never).
  std::uint64_t transfer_idle_ms = 60000;
  // Input not yet served (held behind a delayed answer) beyond this is lost, as in an overrun.
  std::size_t max_input_bytes = std::size_t{1} << 20;
};

// Reads a scenario file (JSON, the format in the folder's README) into `config`, on top of what
// it holds. Returns false with a readable reason in *error.
bool LoadConfigFile(const std::string& path, Config* config, std::string* error);
bool ParseConfigJson(const std::string& text, Config* config, std::string* error);

// A received picture.
struct Picture {
  unsigned width = 0;
  unsigned height = 0;
  unsigned zoom = 100;                  // percent, as the header gave it
  std::vector<std::uint16_t> pixels;    // RGB565, rows from top to bottom
  std::vector<std::uint8_t> stream;     // the data bytes of every block, padding included
  std::uint64_t received_ms = 0;
};

enum class TransferPhase : std::uint8_t { kNone, kWaitingFirstBlock, kBlocks, kCancelled };

// Something worth a line in a transcript, in the order it happened.
struct Event {
  enum class Kind : std::uint8_t {
    kLine,       // a command line received (text without CR)
    kAnswer,     // an answer fully taken by the host (text as sent)
    kStartByte,  // the start byte or error reply queued (text: the bytes)
    kBlock,      // a block handled (text: "index N number M ACK|NAK|ignored|repeat|CAN")
    kEnd,        // EOT, CAN or a time-out ended the transfer (text says which)
    kPicture,    // a picture decoded (text: "WxH zoom Z") or rejected (text: reason)
    kRate,       // the projector's line rate changed (text: the baud rate)
    kPower,      // the power state changed (text: two hex digits)
  };
  std::uint64_t time_ms;
  Kind kind;
  std::string text;
};
const char* EventKindName(Event::Kind kind);

// One line of a transcript file (JSON, without the line end): {"event", "t", "text"}, control
// bytes of the text written <STX>, <EOT>, <ACK>, <NAK>, <CAN>, other unprintable ones <hh>.
std::string TranscriptLine(std::uint64_t t, const char* event, const std::string& text);

// Everything the screen and the tests look at, copied out under the lock.
struct Snapshot {
  Power power = Power::kStandby;
  bool muted = false;
  std::uint8_t source = 0x10;
  std::array<int, kAdjustmentCount> adjustments{};
  std::optional<Adjustment> last_adjustment;  // the last one stepped or set
  std::uint64_t last_adjustment_ms = 0;
  std::uint64_t power_changed_ms = 0;
  std::uint64_t warmup_ms = 0;                // model's warm-up time, for a progress bar
  std::shared_ptr<const Picture> picture;     // the last received picture, if any
  std::uint32_t line_rate = 9600;
  TransferPhase transfer = TransferPhase::kNone;
  unsigned blocks_received = 0;               // in the running transfer
  std::uint64_t revision = 0;                 // grows with every change of the above
};

class Engine {
 public:
  explicit Engine(Config config = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Bytes from the host.
  void Feed(const std::uint8_t* data, std::size_t n, std::uint64_t now_ms);
  // Time-driven state (warm-up, cool-down, delayed answers, block time-outs).
  void Advance(std::uint64_t now_ms);
  // Answer bytes ready for the host by now_ms (advances to now_ms first).
  std::size_t Pending(std::uint64_t now_ms) const;
  // Removes up to max ready bytes into out (advances to now_ms first); returns how many.
  std::size_t Take(std::uint8_t* out, std::size_t max, std::uint64_t now_ms);
  // The earliest time after the last one seen at which something happens without input
  // (an answer becomes ready, warm-up ends, a time-out fires); nullopt when nothing is due.
  std::optional<std::uint64_t> NextDue() const;

  Snapshot State() const;
  // Removes and returns the events since the last call.
  std::vector<Event> TakeEvents();
  // The projector's current line rate (follows an accepted "SPEED" once its answer is taken,
  // when the model honours it).
  std::uint32_t LineRate() const;
  const Config& config() const { return config_; }

 private:
  class Impl;
  const Config config_;
  mutable std::mutex lock_;
  std::unique_ptr<Impl> impl_;  // lock_
};

// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final xor).
std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t n);

}  // namespace projsim
