// The projector's side of the command protocol and of the picture block transfer.
//
// Input bytes are queued with their arrival time and consumed in order. The projector handles
// one command at a time: while an answer is still waiting for its ready time (a delay, or
// "PWR ON" waiting for the warm-up), later bytes wait too, so answers never overtake each other
// and a command sees the state left by the one before it.
#include "projector_sim/engine.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>

namespace projsim {
namespace {

// Plays the projector's side of the protocol inside Engine::Impl, which holds all of the state.
// Feed queues bytes with their arrival times, and Run takes them in order; each byte waits until
// busy_until_, the ready time of the last answer queued, and Timers fires before each byte. Byte
// either builds a command line, which Line matches against the scenario rules and Execute applies,
// or passes the byte to the block framing, where Block checks each block and EOT leads to Decode.
// Answers go through Send into out_ with ready times that never decrease; Take hands them out, and
// when an answer is fully taken it is logged and any pending line rate is applied. The public
// Engine methods lock the mutex, and Pending, Take and Advance first run the Impl up to the given
// time.
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kCan = 0x18;
constexpr std::size_t kBlockData = 1024;
// A line longer than this is marked as overflowing: it matches no scenario rule and is answered
// with ERR.
constexpr std::size_t kMaxLine = 256;                // longer lines are refused whole
// At 1024 bytes per block this allows 4096 accepted blocks.
constexpr std::size_t kMaxStream = std::size_t{4} << 20;  // a picture stream beyond this is cancelled
constexpr std::size_t kMaxEvents = 4096;             // untaken events beyond this drop the oldest
// Marks "nothing due" in NextDue.
constexpr std::uint64_t kNever = ~std::uint64_t{0};

const char* const kWords[kAdjustmentCount] = {"BRIGHT", "CONTRAST", "VOL",
                                              "SHARP",  "HKEYSTONE", "VKEYSTONE"};

// Indexed by the SPEED code: "SPEED 02" asks for 38400.
constexpr std::uint32_t kSpeedRates[4] = {9600, 19200, 38400, 57600};

std::string Hex2(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

// Accepts exactly two hex digits in either case, so "B0" gives 176, while "1" and "100" are
// rejected.
bool ParseHexByte(const std::string& s, unsigned* out) {
  if (s.size() != 2) return false;
  unsigned v = 0;
  for (char c : s) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else return false;
  }
  *out = v;
  return true;
}

// Splits a command line into its word and its blank-separated arguments.
void SplitLine(const std::string& line, std::string* word, std::vector<std::string>* args) {
  std::size_t i = 0;
  // Skips a run of spaces and then takes the bytes up to the next space; it returns false when
  // nothing is left. Only spaces separate words, so several spaces in a row act as one.
  auto next = [&](std::string* out) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    *out = line.substr(start, i - start);
    return i > start;
  };
  word->clear();
  args->clear();
  next(word);
  std::string a;
  while (next(&a)) args->push_back(a);
}

// A control byte or any byte from 0x7F up makes the whole line answer ERR.
bool Printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

// kWords is listed in the same order as the Adjustment values, so the value indexes it directly.
const char* AdjustmentWord(Adjustment item) {
  return kWords[static_cast<std::size_t>(item)];
}

const char* EventKindName(Event::Kind kind) {
  switch (kind) {
    case Event::Kind::kLine: return "line";
    case Event::Kind::kAnswer: return "answer";
    case Event::Kind::kStartByte: return "start";
    case Event::Kind::kBlock: return "block";
    case Event::Kind::kEnd: return "end";
    case Event::Kind::kPicture: return "picture";
    case Event::Kind::kRate: return "rate";
    case Event::Kind::kPower: return "power";
  }
  return "?";
}

// Bitwise, most significant bit first: each byte is xored into the high byte and then shifted
// eight times. No data gives 0.
std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

class Engine::Impl {
 public:
  // Warm-up and cool-down have no end time at start, so either one as the initial power becomes
  // On. Standby becomes the network standby code when the model asks for it.
  explicit Impl(const Config& config) : config_(config), model_(config.model) {
    power_ = model_.initial_power;
    if (power_ == Power::kStandby && model_.standby_network) power_ = Power::kStandbyNetwork;
    if (power_ == Power::kWarmingUp || power_ == Power::kCoolingDown) power_ = Power::kOn;
    source_ = model_.initial_source;
    for (std::size_t i = 0; i < kAdjustmentCount; ++i) {
      const AdjustmentRange& r = model_.adjustments[i];
      // max(min, max) keeps std::clamp's bounds in order: min 10, max 5 and value 50 gives 10.
      adjust_[i] = std::clamp(r.value, r.min, std::max(r.min, r.max));
    }
    for (const CommandRule& rule : config.scenario.commands)
      command_uses_.push_back(rule.times ? static_cast<long>(*rule.times) : -1);
    for (const BlockRule& rule : config.scenario.blocks) {
      // -1 means unlimited. Block rules without a count default to one use, except Ignore, which
      // applies every time.
      long uses = rule.times ? static_cast<long>(*rule.times)
                             : (rule.action == BlockAction::kIgnore ? -1 : 1);
      block_uses_.push_back(uses);
    }
    error_replies_left_ = config.scenario.error_replies;
  }

  // ---- the caller's interface ----

  void Feed(const std::uint8_t* data, std::size_t n, std::uint64_t now) {
    now = Clamp(now);
    // Like an overrun receive buffer: bytes beyond what the projector can hold are lost.
    const std::size_t cap = config_.max_input_bytes;
    // Only what fits under the cap is kept. With a cap of 1048576 and 1048570 bytes queued, 6 of
    // 10 new bytes are kept; the inner min keeps the subtraction from wrapping.
    n = std::min(n, cap - std::min(cap, input_.size()));
    for (std::size_t i = 0; i < n; ++i) input_.push_back({now, data[i]});
    Run(now);
  }

  void Run(std::uint64_t now) {
    now = Clamp(now);
    while (!input_.empty()) {
      // A byte is handled at the later of its arrival and the last answer's ready time. If that
      // lies past now, it and every byte behind it wait for a later Run.
      const std::uint64_t t = std::max(input_.front().time, busy_until_);
      if (t > now) break;
      // Timers runs first, so a warm-up that ended before this byte is already On when the command
      // is seen.
      Timers(t);
      const std::uint8_t b = input_.front().byte;
      input_.pop_front();
      Byte(b, t);
    }
    Timers(now);
    // Clamp measures every later time against now_, so time never goes backwards.
    now_ = now;
  }

  std::size_t Pending(std::uint64_t now) const {
    std::size_t n = 0;
    for (const Out& o : out_) {
      // Send keeps ready times in order, so the first answer not yet ready ends the count.
      if (o.ready > now) break;
      n += o.bytes.size() - o.taken;
    }
    return n;
  }

  std::size_t Take(std::uint8_t* dst, std::size_t max, std::uint64_t now) {
    std::size_t n = 0;
    while (n < max && !out_.empty() && out_.front().ready <= now) {
      Out& o = out_.front();
      std::size_t k = std::min(max - n, o.bytes.size() - o.taken);
      std::copy_n(o.bytes.data() + o.taken, k, dst + n);
      o.taken += k;
      n += k;
      // An answer is logged, and its rate switch applied, only when its last byte has been taken.
      // An accepted SPEED therefore delivers its ":" at the old rate.
      if (o.taken == o.bytes.size()) {
        if (o.log) Log(now, Event::Kind::kAnswer, o.bytes);
        if (o.rate_after) SetRate(o.rate_after, now);
        out_.pop_front();
      }
    }
    return n;
  }

  std::optional<std::uint64_t> NextDue() const {
    std::uint64_t due = kNever;
    // Each due time is the earliest of these: the next byte's handling time, the first answer
    // still to become ready, the end of a warm-up or cool-down, and the two transfer idle
    // deadlines.
    if (!input_.empty()) due = std::min(due, std::max(input_.front().time, busy_until_));
    for (const Out& o : out_)
      if (o.ready > now_) {
        due = std::min(due, o.ready);
        break;
      }
    if (power_ == Power::kWarmingUp || power_ == Power::kCoolingDown)
      due = std::min(due, power_until_);
    if (mode_ == Mode::kTransfer) {
      if ((!block_.empty() || purging_) && config_.block_idle_ms)
        due = std::min(due, last_byte_ + config_.block_idle_ms);
      if (config_.transfer_idle_ms) due = std::min(due, last_byte_ + config_.transfer_idle_ms);
    }
    if (due == kNever) return std::nullopt;
    // A deadline that has already passed is reported as now_.
    return std::max(due, now_);
  }

  Snapshot State() const {
    Snapshot s;
    s.power = power_;
    s.muted = muted_;
    s.source = source_;
    s.adjustments = adjust_;
    s.last_adjustment = last_adjustment_;
    s.last_adjustment_ms = last_adjustment_ms_;
    s.power_changed_ms = power_changed_ms_;
    s.warmup_ms = model_.warmup_ms;
    s.picture = picture_;
    s.line_rate = rate_;
    s.transfer = mode_ == Mode::kTransfer ? phase_ : TransferPhase::kNone;
    // Counts accepted blocks only; a cancel clears the stream, which sets this back to 0.
    s.blocks_received = static_cast<unsigned>(stream_.size() / kBlockData);
    s.revision = revision_;
    return s;
  }

  std::vector<Event> TakeEvents() {
    std::vector<Event> out(std::make_move_iterator(events_.begin()),
                           std::make_move_iterator(events_.end()));
    events_.clear();
    return out;
  }

  std::uint32_t rate() const { return rate_; }

 private:
  enum class Mode { kCommand, kTransfer };

  struct InByte {
    std::uint64_t time;
    std::uint8_t byte;
  };
  struct Out {
    std::uint64_t ready;
    std::string bytes;
    bool log;                      // an answer: logged when the host has taken all of it
    std::uint32_t rate_after = 0;  // line rate to take once it is all taken
    std::size_t taken = 0;
  };

  std::uint64_t Clamp(std::uint64_t now) const { return std::max(now, now_); }

  void Changed() { ++revision_; }

  void Log(std::uint64_t t, Event::Kind kind, std::string text) {
    // When 4096 events are untaken, the oldest is dropped to make room.
    if (events_.size() >= kMaxEvents) events_.pop_front();
    events_.push_back({t, kind, std::move(text)});
  }

  // Queues bytes for the host, never ahead of what is already queued.
  Out& Send(std::string bytes, std::uint64_t ready, bool log) {
    // An answer is never ready before the one queued ahead of it: if ":" waits until 5000, an ACK
    // sent at 3000 also becomes ready at 5000.
    if (!out_.empty()) ready = std::max(ready, out_.back().ready);
    out_.push_back({ready, std::move(bytes), log});
    return out_.back();
  }

  void SetRate(std::uint32_t rate, std::uint64_t t) {
    // Setting the same rate again logs nothing and leaves the revision alone.
    if (rate == rate_) return;
    rate_ = rate;
    Log(t, Event::Kind::kRate, std::to_string(rate));
    Changed();
  }

  void SetPower(Power p, std::uint64_t t) {
    if (p == power_) return;
    power_ = p;
    power_changed_ms_ = t;
    // Going into standby also clears the mute.
    if (p == Power::kStandby || p == Power::kStandbyNetwork) muted_ = false;
    Log(t, Event::Kind::kPower, Hex2(static_cast<unsigned>(p)));
    Changed();
  }

  Power StandbyCode() const {
    return model_.standby_network ? Power::kStandbyNetwork : Power::kStandby;
  }

  // Everything that happens by itself up to time t, in time order.
  void Timers(std::uint64_t t) {
    // A power change is stamped with the moment warm-up or cool-down ended, not with the later
    // time that noticed it.
    if (power_ == Power::kWarmingUp && t >= power_until_) SetPower(Power::kOn, power_until_);
    if (power_ == Power::kCoolingDown && t >= power_until_) SetPower(StandbyCode(), power_until_);
    if (mode_ != Mode::kTransfer) return;
    // A partial block, or noise being purged, that stays quiet for block_idle_ms is dropped and
    // answered with NAK at the moment it timed out. A cancelled transfer gets no NAK.
    if ((!block_.empty() || purging_) && config_.block_idle_ms &&
        t >= last_byte_ + config_.block_idle_ms) {
      const std::uint64_t at = last_byte_ + config_.block_idle_ms;
      block_.clear();
      purging_ = false;
      if (phase_ != TransferPhase::kCancelled) {
        Log(at, Event::Kind::kBlock, "index " + std::to_string(next_index_) + " incomplete NAK");
        Send(std::string(1, static_cast<char>(kNak)), at, false);
      }
    }
    // A transfer idle time-out returns to command mode with no ":" prompt.
    if (config_.transfer_idle_ms && t >= last_byte_ + config_.transfer_idle_ms)
      EndTransfer(last_byte_ + config_.transfer_idle_ms, "time-out");
  }

  void Byte(std::uint8_t b, std::uint64_t t) {
    if (mode_ == Mode::kTransfer) {
      TransferByte(b, t);
      return;
    }
    // The second CAN of an abort, and line feeds, are not part of any command.
    if (b == '\n' || b == kCan) return;
    if (b != '\r') {
      if (line_.size() < kMaxLine) line_.push_back(static_cast<char>(b));
      else line_overflow_ = true;
      return;
    }
    std::string line;
    // The swap leaves line_ empty before the line is served.
    line.swap(line_);
    const bool overflow = line_overflow_;
    line_overflow_ = false;
    Line(line, overflow, t);
  }

  // ---- command lines ----

  struct Result {
    bool ok = false;
    bool query = false;
    std::string key, value;
    std::uint64_t not_before = 0;  // the answer waits at least until then
    std::uint32_t rate_after = 0;
    bool transfer = false;         // "IMAGE": the answer is the start byte
  };

  // Rules are tried in order. A rule matches the whole line, the command word or "*", and a rule
  // with no uses left is skipped so that a later rule can apply. With rules {SOURCE, once, refuse}
  // then {*, delay}, the first "SOURCE 20" is refused and the next one is delayed.
  const CommandRule* MatchRule(const std::string& line, const std::string& word) {
    const auto& rules = config_.scenario.commands;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const std::string& c = rules[i].command;
      if (c != "*" && c != line && c != word) continue;
      if (command_uses_[i] == 0) continue;
      if (command_uses_[i] > 0) --command_uses_[i];
      return &rules[i];
    }
    return nullptr;
  }

  void Line(const std::string& line, bool overflow, std::uint64_t t) {
    Log(t, Event::Kind::kLine, line);
    // Timers runs again because Line can also be reached from the transfer path.
    Timers(t);
    std::string word;
    std::vector<std::string> args;
    SplitLine(line, &word, &args);
    // An overflowing line uses up no rule.
    const CommandRule* rule = overflow ? nullptr : MatchRule(line, word);

    Result r;
    // A refusing rule answers ERR without calling Execute, so the projector's state does not
    // change.
    if (rule && rule->refuse) {
      r.ok = false;
    } else if (overflow || !Printable(line)) {
      r.ok = false;
    } else {
      r = Execute(word, args, t);
    }

    std::string answer;
    if (r.transfer) {
      answer = StartTransfer(t, rule);
      // The answer can be empty when the scenario has no start byte; then nothing is queued and
      // busy_until_ stays where it was.
      if (!answer.empty())
        Log(t, Event::Kind::kStartByte, answer);
    } else if (!r.ok) {
      answer = "ERR\r:";
    } else if (r.query) {
      answer = (rule && rule->key ? *rule->key : r.key) + "=" +
               (rule && rule->value ? *rule->value : r.value) + "\r:";
    } else {
      answer = ":";
    }
    // A rule's whole answer replaces every reply except IMAGE's. Its garbage bytes are put in
    // front of anything, ERR and the start byte included.
    if (rule && rule->answer && !r.transfer) answer = *rule->answer;
    if (rule) answer = rule->garbage + answer;

    const bool silent = config_.scenario.silent || (rule && rule->silent);
    // With no answer queued there is nothing to wait for, so a rate change takes effect at once.
    if (silent || answer.empty()) {
      if (r.rate_after) SetRate(r.rate_after, t);
      return;
    }
    // For "PWR ON" at t = 1000 with a 2000 ms warm-up, the ":" waits until 3000. busy_until_ then
    // holds the next command back until warm-up has ended.
    std::uint64_t ready = std::max(t + (rule ? rule->delay_ms : 0), r.not_before);
    Out& o = Send(std::move(answer), ready, !r.transfer);
    o.rate_after = r.rate_after;
    busy_until_ = o.ready;
  }

  Result Execute(const std::string& word, const std::vector<std::string>& args, std::uint64_t t) {
    // A Result left as it is answers ERR.
    Result r;
    const bool one_arg = args.size() == 1;
    const std::string arg = one_arg ? args[0] : std::string();

    if (word.empty() && args.empty()) {  // a bare CR: just the prompt
      r.ok = true;
      return r;
    }
    if (word == "PWR?" && args.empty()) return Query("PWR", Hex2(static_cast<unsigned>(power_)));
    // From standby, "PWR ON" starts the warm-up, or turns the projector on at once when warmup_ms
    // is 0. While it is on or warming up the command simply answers ":", and during cool-down it
    // answers ERR.
    if (word == "PWR" && one_arg && arg == "ON") {
      if (power_ == Power::kStandby || power_ == Power::kStandbyNetwork) {
        if (model_.warmup_ms == 0) {
          SetPower(Power::kOn, t);
        } else {
          SetPower(Power::kWarmingUp, t);
          power_until_ = t + model_.warmup_ms;
          if (model_.answer_power_on_after_warmup) r.not_before = power_until_;
        }
        r.ok = true;
      } else {
        r.ok = power_ != Power::kCoolingDown;
      }
      return r;
    }
    // Everything below needs the projector on, so it answers ERR during warm-up, cool-down and
    // standby.
    if (power_ != Power::kOn) return r;  // everything else needs the projector on

    if (word == "PWR" && one_arg && arg == "OFF") {
      if (model_.cooldown_ms == 0) {
        SetPower(StandbyCode(), t);
      } else {
        SetPower(Power::kCoolingDown, t);
        power_until_ = t + model_.cooldown_ms;
      }
      r.ok = true;
      return r;
    }
    if (word == "MUTE?" && args.empty()) return Query("MUTE", muted_ ? "ON" : "OFF");
    if (word == "MUTE" && one_arg && (arg == "ON" || arg == "OFF")) {
      const bool m = arg == "ON";
      if (m != muted_) {
        muted_ = m;
        Changed();
      }
      r.ok = true;
      return r;
    }
    if (word == "SOURCE?" && args.empty()) return Query("SOURCE", Hex2(source_));
    if (word == "SOURCE" && one_arg) return Source(arg);
    // For each adjustment word, "WORD?" is a query and "WORD x" steps or sets the value; an
    // unsupported adjustment answers ERR to both.
    for (std::size_t i = 0; i < kAdjustmentCount; ++i) {
      const std::string w = kWords[i];
      if (word == w + "?" && args.empty()) {
        if (!model_.adjustments[i].supported) return r;
        // The value is sent as two hex digits: 50 becomes "32".
        return Query(w, Hex2(static_cast<unsigned>(adjust_[i])));
      }
      if (word == w && one_arg) return Adjust(i, arg, t);
    }
    if (word == "IMAGE?" && args.empty()) {
      r.ok = model_.image;
      return r;
    }
    if (word == "IMAGE" && args.empty()) {
      if (!model_.image) return r;
      r.ok = true;
      r.transfer = true;
      return r;
    }
    if (word == "SPEED" && one_arg) {
      unsigned code;
      // Only "00" to "03" pass. A code that is not in the model's speed list is refused, and a
      // model that does not honour SPEED accepts the command without changing the rate.
      if (!ParseHexByte(arg, &code) || code > 3 || arg[0] != '0') return r;
      if (std::find(model_.speeds.begin(), model_.speeds.end(), code) == model_.speeds.end())
        return r;
      r.ok = true;
      if (model_.honour_speed) r.rate_after = kSpeedRates[code];
      return r;
    }
    return r;
  }

  static Result Query(const std::string& key, const std::string& value) {
    Result r;
    r.ok = true;
    r.query = true;
    r.key = key;
    r.value = value;
    return r;
  }

  bool HasSource(unsigned code) const {
    return std::find(model_.sources.begin(), model_.sources.end(), code) != model_.sources.end();
  }

  void SetSource(std::uint8_t code) {
    if (code == source_) return;
    source_ = code;
    Changed();
  }

  Result Source(const std::string& arg) {
    Result r;
    if (arg == "F1") {
      if (!model_.source_f1) return r;
      // The next computer source after the current one, in the model's order.
      const auto& s = model_.sources;
      auto it = std::find(s.begin(), s.end(), source_);
      // When the current source is not in the list, the search starts just before index 0.
      std::size_t start = it == s.end() ? s.size() - 1 : static_cast<std::size_t>(it - s.begin());
      // 0x40 is skipped. With sources {10,20,40,50}, F1 moves from 20 to 50, and from 50 it wraps
      // to 10. A list holding only 0x40, or an empty list, answers ERR.
      for (std::size_t k = 1; k <= s.size(); ++k) {
        std::uint8_t c = s[(start + k) % s.size()];
        if (c != 0x40) {
          SetSource(c);
          r.ok = true;
          return r;
        }
      }
      return r;
    }
    if (arg == "F2") {
      if (!model_.source_f2 || !HasSource(0x40)) return r;
      SetSource(0x40);
      r.ok = true;
      return r;
    }
    unsigned code;
    if (!ParseHexByte(arg, &code) || !HasSource(code)) return r;
    SetSource(static_cast<std::uint8_t>(code));
    r.ok = true;
    return r;
  }

  Result Adjust(std::size_t i, const std::string& arg, std::uint64_t t) {
    Result r;
    const AdjustmentRange& range = model_.adjustments[i];
    if (!range.supported) return r;
    int v = adjust_[i];
    if (arg == "INC" || arg == "DEC") {
      const bool up = arg == "INC";
      // At a limit the value stays where it is, and the answer is still ":" unless
      // refuse_beyond_range is set; the step still counts as the last adjustment. VOL at 20
      // followed by INC stays at 20.
      if (up ? v >= range.max : v <= range.min) {
        if (model_.refuse_beyond_range) return r;
      } else {
        v += up ? 1 : -1;
      }
    } else {
      unsigned code;
      // A set value is two hex digits that must lie within the range: for VOL "14" (20) is
      // accepted and "15" (21) is refused.
      if (!ParseHexByte(arg, &code) || static_cast<int>(code) < range.min ||
          static_cast<int>(code) > range.max)
        return r;
      v = static_cast<int>(code);
    }
    adjust_[i] = v;
    last_adjustment_ = static_cast<Adjustment>(i);
    last_adjustment_ms_ = t;
    Changed();
    r.ok = true;
    return r;
  }

  // ---- picture transfer ----

  // Returns the bytes that answer "IMAGE": an error reply, or the start byte (then the
  // projector waits for blocks).
  std::string StartTransfer(std::uint64_t t, const CommandRule* rule) {
    (void)rule;
    // Each of the first error_replies IMAGE requests gets the error reply and leaves the projector
    // in command mode.
    if (error_replies_left_ > 0) {
      --error_replies_left_;
      return config_.scenario.error_reply;
    }
    mode_ = Mode::kTransfer;
    phase_ = TransferPhase::kWaitingFirstBlock;
    // Any start byte other than NAK, including none at all, means blocks carry a two-byte CRC; NAK
    // means a one-byte checksum.
    crc_ = config_.scenario.start_byte != kNak;
    stream_.clear();
    block_.clear();
    purging_ = false;
    next_index_ = 0;
    wait_line_.clear();
    last_byte_ = t;
    Changed();
    if (!config_.scenario.start_byte) return std::string();
    return std::string(1, static_cast<char>(*config_.scenario.start_byte));
  }

  void EndTransfer(std::uint64_t t, const std::string& why) {
    Log(t, Event::Kind::kEnd, why);
    mode_ = Mode::kCommand;
    phase_ = TransferPhase::kNone;
    stream_.clear();
    // Releases the stream buffer, which can be as large as kMaxStream.
    stream_.shrink_to_fit();
    block_.clear();
    purging_ = false;
    Changed();
  }

  // 1029 bytes with a CRC and 1028 with a checksum: STX, number and complement, then the data and
  // the check bytes.
  std::size_t BlockSize() const { return 3 + kBlockData + (crc_ ? 2 : 1); }

  void TransferByte(std::uint8_t b, std::uint64_t t) {
    // Every byte, noise included, pushes both idle deadlines back.
    last_byte_ = t;
    if (!block_.empty()) {
      block_.push_back(b);
      if (block_.size() == BlockSize()) {
        Block(t);
        block_.clear();
      }
      return;
    }
    // While purging, each byte is ignored; only a quiet line lets Timers send the NAK.
    if (purging_) return;  // noise: wait for the line to fall quiet, then NAK
    if (b == kStx) {
      block_.push_back(b);
      wait_line_.clear();
      return;
    }
    if (b == kEot) {
      Send(std::string(1, static_cast<char>(kAck)), t, false);
      // The stream is swapped out before EndTransfer clears stream_, and Decode runs only if at
      // least one block was accepted.
      const bool picture = phase_ == TransferPhase::kBlocks;
      std::vector<std::uint8_t> stream;
      stream.swap(stream_);
      EndTransfer(t, "EOT");
      if (picture) Decode(stream, t);
      // The ":" is queued behind the ACK, and later bytes wait for it.
      busy_until_ = Send(":", t, true).ready;
      return;
    }
    if (b == kCan) {
      EndTransfer(t, "CAN");
      busy_until_ = Send(":", t, true).ready;
      return;
    }
    if (phase_ == TransferPhase::kWaitingFirstBlock) {
      // The host gave up on the start byte and talks again: a whole line ends the transfer
      // and is served as a command ("IMAGE" again starts a new one).
      if (b == '\r') {
        std::string line;
        line.swap(wait_line_);
        EndTransfer(t, "command line");
        // "PWR?" sent while the first block is awaited ends the transfer and is answered like any
        // other command.
        Line(line, false, t);
      } else if (b != '\n' && wait_line_.size() < kMaxLine) {
        wait_line_.push_back(static_cast<char>(b));
      }
      return;
    }
    // A stray byte between blocks starts purging. With block_idle_ms at 0, or in the waiting or
    // cancelled phases, stray bytes are simply dropped.
    if (phase_ == TransferPhase::kBlocks && config_.block_idle_ms) purging_ = true;
  }

  bool CheckOk(const std::uint8_t* data, const std::uint8_t* check) const {
    if (crc_) {
      const std::uint16_t crc = Crc16Xmodem(data, kBlockData);
      // The CRC is compared high byte first.
      return check[0] == (crc >> 8) && check[1] == (crc & 0xFF);
    }
    unsigned first = 0, all = 0;
    for (std::size_t i = 0; i < kBlockData; ++i) {
      if (i < 128) first += data[i];
      all += data[i];
    }
    // Both sums are cut to their low 8 bits. If only the first 128 bytes hold data, the two
    // readings agree; data beyond those bytes can make them differ.
    const bool f = (first & 0xFF) == check[0], a = (all & 0xFF) == check[0];
    switch (model_.checksum) {
      case ChecksumKind::kFirst128: return f;
      case ChecksumKind::kAll1024: return a;
      case ChecksumKind::kEither: return f || a;
    }
    return false;
  }

  void Answer(std::uint8_t byte, std::uint64_t t) {
    Send(std::string(1, static_cast<char>(byte)), t, false);
  }

  void Cancel(std::uint64_t t, const std::string& why) {
    Log(t, Event::Kind::kBlock, why + " CAN");
    Send(std::string(2, static_cast<char>(kCan)), t, false);
    phase_ = TransferPhase::kCancelled;
    stream_.clear();
    Changed();
  }

  void Block(std::uint64_t t) {
    // After a cancel, blocks are still framed so that their bytes are not read as commands, but
    // each one is dropped.
    if (phase_ == TransferPhase::kCancelled) return;  // framing only, until the host's CAN
    const std::uint8_t number = block_[1], complement = block_[2];
    const std::uint8_t* data = block_.data() + 3;
    const std::string where = "index " + std::to_string(next_index_) + " number " +
                              std::to_string(number);
    // The number and its complement must add up to 0xFF modulo 256, for example 1 and 0xFE.
    if (static_cast<std::uint8_t>(number + complement) != 0xFF) {
      Log(t, Event::Kind::kBlock, where + " bad complement NAK");
      Answer(kNak, t);
      return;
    }
    if (!CheckOk(data, data + kBlockData)) {
      Log(t, Event::Kind::kBlock, where + (crc_ ? " bad CRC NAK" : " bad checksum NAK"));
      Answer(kNak, t);
      return;
    }
    // The expected number wraps: after 255 accepted blocks it is 0.
    const std::uint8_t expected = static_cast<std::uint8_t>(next_index_ + 1);
    if (number != expected) {
      // A resend of the block just accepted is answered with ACK and not appended again. Index 0
      // has no earlier block to repeat.
      if (next_index_ > 0 && number == static_cast<std::uint8_t>(expected - 1)) {
        Log(t, Event::Kind::kBlock, where + " repeat ACK");
        Answer(kAck, t);
      } else {
        Cancel(t, where + " out of sequence");
      }
      return;
    }
    const auto& rules = config_.scenario.blocks;
    // Scenario rules apply only to a block that passed every check and is in sequence. Ignore and
    // NAK leave next_index_ as it is, so a resend of the same number is expected.
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].index != next_index_ || block_uses_[i] == 0) continue;
      if (block_uses_[i] > 0) --block_uses_[i];
      switch (rules[i].action) {
        case BlockAction::kNak:
          Log(t, Event::Kind::kBlock, where + " scenario NAK");
          Answer(kNak, t);
          return;
        case BlockAction::kIgnore:
          Log(t, Event::Kind::kBlock, where + " ignored");
          return;
        case BlockAction::kCancel:
          Cancel(t, where + " scenario");
          return;
      }
    }
    // The 4097th block would pass kMaxStream and cancels the transfer.
    if (stream_.size() + kBlockData > kMaxStream) {
      Cancel(t, where + " stream too long");
      return;
    }
    stream_.insert(stream_.end(), data, data + kBlockData);
    ++next_index_;
    phase_ = TransferPhase::kBlocks;
    Log(t, Event::Kind::kBlock, where + " ACK");
    Answer(kAck, t);
    Changed();
  }

  void Decode(const std::vector<std::uint8_t>& s, std::uint64_t t) {
    auto be16 = [&](std::size_t at) { return static_cast<unsigned>(s[at] << 8 | s[at + 1]); };
    // A stream that is too short or has the wrong two opening bytes is rejected, and the previous
    // picture is kept.
    if (s.size() < 14 || s[0] != 0x49 || s[1] != 0x47) {
      Log(t, Event::Kind::kPicture, "rejected: no picture header");
      return;
    }
    // Width, height and zoom are big-endian 16-bit fields at offsets 2, 4 and 12; the pixels
    // follow from offset 14.
    const unsigned w = be16(2), h = be16(4), zoom = be16(12);
    // 64-bit arithmetic avoids overflow. Bytes past the pixels are padding: 400 x 300 needs 240014
    // bytes of the 240640 that 235 blocks carry.
    if (w == 0 || h == 0 || 14 + std::uint64_t{2} * w * h > s.size()) {
      Log(t, Event::Kind::kPicture,
          "rejected: " + std::to_string(w) + "x" + std::to_string(h) + " does not fit the stream");
      return;
    }
    auto p = std::make_shared<Picture>();
    p->width = w;
    p->height = h;
    p->zoom = zoom;
    p->received_ms = t;
    p->pixels.resize(std::size_t{w} * h);
    for (std::size_t i = 0; i < p->pixels.size(); ++i)
      p->pixels[i] = static_cast<std::uint16_t>(be16(14 + 2 * i));
    p->stream = s;
    picture_ = std::move(p);
    Log(t, Event::Kind::kPicture,
        std::to_string(w) + "x" + std::to_string(h) + " zoom " + std::to_string(zoom));
    Changed();
  }

  // These reference Engine's own config_, which lives as long as the Impl.
  const Config& config_;
  const Model& model_;

  std::uint64_t now_ = 0;
  std::deque<InByte> input_;
  std::uint64_t busy_until_ = 0;  // ready time of the last answer: later input waits for it
  std::deque<Out> out_;
  std::deque<Event> events_;
  std::vector<long> command_uses_;  // per command rule; -1 = unlimited
  std::vector<long> block_uses_;    // per block rule
  unsigned error_replies_left_ = 0;

  // Projector state.
  Power power_ = Power::kStandby;
  std::uint64_t power_until_ = 0;  // end of warm-up or cool-down
  std::uint64_t power_changed_ms_ = 0;
  bool muted_ = false;
  std::uint8_t source_ = 0x10;
  std::array<int, kAdjustmentCount> adjust_{};
  std::optional<Adjustment> last_adjustment_;
  std::uint64_t last_adjustment_ms_ = 0;
  std::shared_ptr<const Picture> picture_;
  std::uint32_t rate_ = 9600;
  std::uint64_t revision_ = 0;

  // Command mode.
  Mode mode_ = Mode::kCommand;
  std::string line_;
  bool line_overflow_ = false;

  // Transfer mode.
  TransferPhase phase_ = TransferPhase::kNone;
  bool crc_ = true;
  std::vector<std::uint8_t> block_;  // the block being received, from its STX
  std::vector<std::uint8_t> stream_;
  // Counts the accepted blocks; the next block's number should be this plus one, modulo 256.
  unsigned next_index_ = 0;
  bool purging_ = false;
  std::string wait_line_;  // bytes of a line while waiting for the first block
  // The time of the last transfer byte, or of the transfer's start; both idle deadlines are
  // measured from it.
  std::uint64_t last_byte_ = 0;
};

// config_ is declared before impl_, so the Impl is built from the moved-in member, not from the
// moved-from parameter.
Engine::Engine(Config config) : config_(std::move(config)), impl_(std::make_unique<Impl>(config_)) {}
Engine::~Engine() = default;

void Engine::Feed(const std::uint8_t* data, std::size_t n, std::uint64_t now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  impl_->Feed(data, n, now_ms);
}

void Engine::Advance(std::uint64_t now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  impl_->Run(now_ms);
}

std::size_t Engine::Pending(std::uint64_t now_ms) const {
  std::lock_guard<std::mutex> hold(lock_);
  // Running to now_ms first lets answers whose time has come be counted.
  impl_->Run(now_ms);
  return impl_->Pending(now_ms);
}

std::size_t Engine::Take(std::uint8_t* out, std::size_t max, std::uint64_t now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  impl_->Run(now_ms);
  return impl_->Take(out, max, now_ms);
}

std::optional<std::uint64_t> Engine::NextDue() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Unlike Pending and Take, NextDue does not run; it answers from the last time seen.
  return impl_->NextDue();
}

Snapshot Engine::State() const {
  std::lock_guard<std::mutex> hold(lock_);
  return impl_->State();
}

std::vector<Event> Engine::TakeEvents() {
  std::lock_guard<std::mutex> hold(lock_);
  return impl_->TakeEvents();
}

std::uint32_t Engine::LineRate() const {
  std::lock_guard<std::mutex> hold(lock_);
  return impl_->rate();
}

}  // namespace projsim
