// Scenario files: JSON read with nlohmann-json onto a Config. Unknown keys are errors, so a
// misspelt option never silently does nothing.
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "projector_sim/engine.h"

namespace projsim {
namespace {

using nlohmann::json;

// Every check returns false on failure and stores a message, so callers chain checks with || and
// stop at the first problem. A check on an absent key succeeds and leaves its output alone, so
// values already in the Config act as defaults.
class Reader {
 public:
  // Holds "where: what" for the first failure only, and stays empty while every check passes.
  std::string error;

  // Only the first message is kept, so the reported path names the earliest fault, not a later one
  // caused by it. It returns false so callers can write "return Fail(...)".
  bool Fail(const std::string& where, const std::string& what) {
    if (error.empty()) error = where + ": " + what;
    return false;
  }

  // Rejects a value that is not an object and any key outside allowed. It does not require any
  // listed key to be present; callers check required keys themselves.
  bool Keys(const json& j, const std::string& where, std::set<std::string> allowed) {
    if (!j.is_object()) return Fail(where, "must be an object");
    for (const auto& item : j.items())
      if (!allowed.count(item.key())) return Fail(where, "unknown key \"" + item.key() + "\"");
    return true;
  }

  // An absent key succeeds with *out unchanged. A present key that is not a JSON boolean, such as
  // "yes" or 1, fails.
  bool Bool(const json& j, const std::string& key, const std::string& where, bool* out) {
    if (!j.contains(key)) return true;
    if (!j[key].is_boolean()) return Fail(where + "." + key, "must be true or false");
    *out = j[key].get<bool>();
    return true;
  }

  // Accepts only JSON unsigned integers up to max. With max 3600000, the values -5, 2.5 and
  // 3600001 all fail. The range check runs before the cast, so T must be able to hold max.
  template <class T>
  bool Unsigned(const json& j, const std::string& key, const std::string& where, T* out,
                std::uint64_t max) {
    if (!j.contains(key)) return true;
    const json& v = j[key];
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max)
      return Fail(where + "." + key, "must be a whole number from 0 to " + std::to_string(max));
    *out = static_cast<T>(v.get<std::uint64_t>());
    return true;
  }

  // Accepts signed JSON integers but bounds them to 0..65535, so -1 and 70000 both fail.
  bool Int(const json& j, const std::string& key, const std::string& where, int* out) {
    if (!j.contains(key)) return true;
    const json& v = j[key];
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 0xFFFF)
      return Fail(where + "." + key, "must be a whole number from 0 to 65535");
    *out = static_cast<int>(v.get<std::int64_t>());
    return true;
  }

  // A present key that is not a string fails. An empty string is accepted and stored.
  bool String(const json& j, const std::string& key, const std::string& where, std::string* out) {
    if (!j.contains(key)) return true;
    if (!j[key].is_string()) return Fail(where + "." + key, "must be a string");
    *out = j[key].get<std::string>();
    return true;
  }

  // Two hexadecimal digits, as a string ("B0").
  bool HexCode(const json& v, const std::string& where, std::uint8_t* out) {
    if (!v.is_string()) return Fail(where, "must be a string of two hexadecimal digits");
    const std::string s = v.get<std::string>();
    unsigned code = 0;
    if (s.size() != 2 || std::sscanf(s.c_str(), "%2x", &code) != 1 ||
        s.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
      return Fail(where, "\"" + s + "\" is not two hexadecimal digits");
    *out = static_cast<std::uint8_t>(code);
    return true;
  }

  // Entries are collected in a local list and assigned only when all are valid, so a bad entry
  // leaves *out as it was. Errors name the index, such as "model.sources[2]". An empty list passes
  // here.
  bool HexList(const json& j, const std::string& key, const std::string& where,
               std::vector<std::uint8_t>* out) {
    if (!j.contains(key)) return true;
    if (!j[key].is_array()) return Fail(where + "." + key, "must be a list");
    std::vector<std::uint8_t> list;
    for (std::size_t i = 0; i < j[key].size(); ++i) {
      std::uint8_t code;
      if (!HexCode(j[key][i], where + "." + key + "[" + std::to_string(i) + "]", &code))
        return false;
      list.push_back(code);
    }
    *out = std::move(list);
    return true;
  }

  bool Model(const json& j, projsim::Model* m) {
    const std::string w = "model";
    if (!Keys(j, w,
              {"power", "standby_network", "warmup_ms", "cooldown_ms", "power_on_answer",
               "sources", "source", "f1", "f2", "adjustments", "refuse_beyond_range", "image",
               "speeds", "honour_speed", "checksum"}))
      return false;
    // Comparing with string literals means a non-string value, such as true, simply matches
    // neither case and reports the error.
    if (j.contains("power")) {
      const json& p = j["power"];
      if (p == "standby") m->initial_power = Power::kStandby;
      else if (p == "on") m->initial_power = Power::kOn;
      else return Fail(w + ".power", "must be \"standby\" or \"on\"");
    }
    // Evaluation stops at the first failing reader, so a later key is not read once an earlier one
    // fails.
    if (!Bool(j, "standby_network", w, &m->standby_network) ||
        !Unsigned(j, "warmup_ms", w, &m->warmup_ms, 3600000) ||
        !Unsigned(j, "cooldown_ms", w, &m->cooldown_ms, 3600000) ||
        !HexList(j, "sources", w, &m->sources) || !Bool(j, "f1", w, &m->source_f1) ||
        !Bool(j, "f2", w, &m->source_f2) ||
        !Bool(j, "refuse_beyond_range", w, &m->refuse_beyond_range) ||
        !Bool(j, "image", w, &m->image) || !HexList(j, "speeds", w, &m->speeds) ||
        !Bool(j, "honour_speed", w, &m->honour_speed))
      return false;
    if (j.contains("power_on_answer")) {
      const json& a = j["power_on_answer"];
      if (a == "after_warmup") m->answer_power_on_after_warmup = true;
      else if (a == "immediate") m->answer_power_on_after_warmup = false;
      else return Fail(w + ".power_on_answer", "must be \"after_warmup\" or \"immediate\"");
    }
    // This runs after the sources key is read, so it checks either the list from the file or, when
    // the key is absent, the list already in the Config.
    if (m->sources.empty()) return Fail(w + ".sources", "must name at least one source");
    if (j.contains("source") && !HexCode(j["source"], w + ".source", &m->initial_source))
      return false;
    // The source is replaced without an error when it is not listed. For example, sources
    // ["A0","B0"] with source "C0" starts on A0. The same applies to an inherited initial_source.
    if (std::find(m->sources.begin(), m->sources.end(), m->initial_source) == m->sources.end())
      m->initial_source = m->sources.front();
    // Checked after the whole list is read, so a speed of "04" fails here rather than in HexList.
    for (std::uint8_t s : m->speeds)
      if (s > 3) return Fail(w + ".speeds", "only \"00\" to \"03\" exist");
    if (j.contains("checksum")) {
      const json& c = j["checksum"];
      if (c == "first128") m->checksum = ChecksumKind::kFirst128;
      else if (c == "all1024") m->checksum = ChecksumKind::kAll1024;
      else if (c == "either") m->checksum = ChecksumKind::kEither;
      else return Fail(w + ".checksum", "must be \"first128\", \"all1024\" or \"either\"");
    }
    if (j.contains("adjustments")) {
      const json& a = j["adjustments"];
      if (!a.is_object()) return Fail(w + ".adjustments", "must be an object");
      // Each key is matched by a linear search over the adjustment words. If nothing matches, i
      // ends at kAdjustmentCount.
      for (const auto& item : a.items()) {
        std::size_t i = 0;
        while (i < kAdjustmentCount && item.key() != AdjustmentWord(static_cast<Adjustment>(i)))
          ++i;
        const std::string where = w + ".adjustments." + item.key();
        if (i == kAdjustmentCount) return Fail(where, "no such adjustment");
        AdjustmentRange& r = m->adjustments[i];
        // Fields not given keep their previous values, so the range check below tests the merged
        // range. For example, a file giving only min 10 fails when the existing value is 5.
        if (!Keys(item.value(), where, {"supported", "min", "max", "value"}) ||
            !Bool(item.value(), "supported", where, &r.supported) ||
            !Int(item.value(), "min", where, &r.min) || !Int(item.value(), "max", where, &r.max) ||
            !Int(item.value(), "value", where, &r.value))
          return false;
        if (r.min > r.max || r.value < r.min || r.value > r.max)
          return Fail(where, "needs min <= value <= max");
      }
    }
    return true;
  }

  bool Command(const json& j, const std::string& w, CommandRule* r) {
    if (!Keys(j, w,
              {"command", "times", "refuse", "silent", "delay_ms", "garbage", "key", "value",
               "answer"}))
      return false;
    // The command must be a non-empty string. Nothing else about its form is checked here.
    if (!j.contains("command") || !j["command"].is_string() ||
        j["command"].get<std::string>().empty())
      return Fail(w + ".command", "is required: a line, a command word or \"*\"");
    r->command = j["command"].get<std::string>();
    // Read through a local unsigned of at most 1000000 and then assigned, so r->times is set only
    // when the key is present.
    if (j.contains("times")) {
      unsigned t = 0;
      if (!Unsigned(j, "times", w, &t, 1000000)) return false;
      r->times = t;
    }
    std::string s;
    if (!Bool(j, "refuse", w, &r->refuse) || !Bool(j, "silent", w, &r->silent) ||
        !Unsigned(j, "delay_ms", w, &r->delay_ms, 3600000) ||
        !String(j, "garbage", w, &r->garbage))
      return false;
    // Each of these keys, when present, is read as a string into s and copied to its field. An
    // absent key leaves its field as it was.
    for (auto [key, field] : {std::pair{"key", &r->key}, std::pair{"value", &r->value},
                              std::pair{"answer", &r->answer}}) {
      if (!j.contains(key)) continue;
      if (!String(j, key, w, &s)) return false;
      *field = s;
    }
    return true;
  }

  bool Image(const json& j, Scenario* s) {
    const std::string w = "image";
    if (!Keys(j, w, {"start_byte", "error_replies", "error_reply", "blocks"})) return false;
    // A string is tried first as a name, then as a single character. A non-string leaves v empty
    // and falls through to the numeric case. For example, "NAK" gives 0x15, "A" gives 0x41, 200
    // gives 200, and 256 fails.
    if (j.contains("start_byte")) {
      const json& b = j["start_byte"];
      std::string v = b.is_string() ? b.get<std::string>() : std::string();
      if (v == "C") s->start_byte = 'C';
      else if (v == "NAK") s->start_byte = 0x15;
      else if (v == "none") s->start_byte.reset();
      else if (v.size() == 1) s->start_byte = static_cast<std::uint8_t>(v[0]);
      else if (b.is_number_unsigned() && b.get<std::uint64_t>() <= 0xFF)
        s->start_byte = static_cast<std::uint8_t>(b.get<std::uint64_t>());
      else return Fail(w + ".start_byte", "must be \"C\", \"NAK\", \"none\", one character or 0..255");
    }
    if (!Unsigned(j, "error_replies", w, &s->error_replies, 1000000) ||
        !String(j, "error_reply", w, &s->error_reply))
      return false;
    if (j.contains("blocks")) {
      if (!j["blocks"].is_array()) return Fail(w + ".blocks", "must be a list");
      for (std::size_t i = 0; i < j["blocks"].size(); ++i) {
        const json& b = j["blocks"][i];
        const std::string where = w + ".blocks[" + std::to_string(i) + "]";
        BlockRule r;
        if (!Keys(b, where, {"index", "action", "times"}) ||
            !Unsigned(b, "index", where, &r.index, 1000000))
          return false;
        // Unsigned accepts an absent key, so whether index is required has to be checked
        // separately.
        if (!b.contains("index")) return Fail(where + ".index", "is required");
        // A missing action becomes a null value that matches no name, so action is required too.
        const json& a = b.contains("action") ? b["action"] : json();
        if (a == "nak") r.action = BlockAction::kNak;
        else if (a == "ignore") r.action = BlockAction::kIgnore;
        else if (a == "cancel") r.action = BlockAction::kCancel;
        else return Fail(where + ".action", "must be \"nak\", \"ignore\" or \"cancel\"");
        if (b.contains("times")) {
          unsigned t = 0;
          if (!Unsigned(b, "times", where, &t, 1000000)) return false;
          r.times = t;
        }
        // Rules are appended to any blocks already in the Scenario, not used to replace them.
        s->blocks.push_back(r);
      }
    }
    return true;
  }

  bool All(const json& j, Config* c) {
    // The "comment" key is allowed but never read, so it may hold any JSON value.
    if (!Keys(j, "scenario", {"model", "silent", "commands", "image", "timing", "comment"}))
      return false;
    if (j.contains("model") && !Model(j["model"], &c->model)) return false;
    if (!Bool(j, "silent", "scenario", &c->scenario.silent)) return false;
    if (j.contains("commands")) {
      if (!j["commands"].is_array()) return Fail("commands", "must be a list");
      for (std::size_t i = 0; i < j["commands"].size(); ++i) {
        CommandRule r;
        if (!Command(j["commands"][i], "commands[" + std::to_string(i) + "]", &r)) return false;
        // Commands are appended after any already in the Config, in the order they appear in the
        // file.
        c->scenario.commands.push_back(std::move(r));
      }
    }
    if (j.contains("image") && !Image(j["image"], &c->scenario)) return false;
    if (j.contains("timing")) {
      const json& t = j["timing"];
      // max_input_bytes is capped at 1 << 30, which is 1073741824.
      if (!Keys(t, "timing", {"block_idle_ms", "transfer_idle_ms", "max_input_bytes"}) ||
          !Unsigned(t, "block_idle_ms", "timing", &c->block_idle_ms, 3600000) ||
          !Unsigned(t, "transfer_idle_ms", "timing", &c->transfer_idle_ms, 3600000) ||
          !Unsigned(t, "max_input_bytes", "timing", &c->max_input_bytes, std::uint64_t{1} << 30))
        return false;
    }
    return true;
  }
};

}  // namespace

// Works on a copy of *config, so a failure leaves the caller's Config exactly as it was. On
// success, settings the text does not name keep their earlier values. Comments in the JSON are
// allowed. Only parse errors are caught here; content errors come back through Reader::error.
bool ParseConfigJson(const std::string& text, Config* config, std::string* error) {
  json j;
  try {
    j = json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/true);
  } catch (const json::parse_error& e) {
    *error = std::string("not valid JSON: ") + e.what();
    return false;
  }
  Config c = *config;
  Reader r;
  if (!r.All(j, &c)) {
    *error = r.error;
    return false;
  }
  *config = std::move(c);
  return true;
}

// Reads the whole file in binary mode, then prefixes the path to any error, giving messages such
// as "s.json: model.sources: must name at least one source".
bool LoadConfigFile(const std::string& path, Config* config, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be opened";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParseConfigJson(text.str(), config, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace projsim
