// Transcript lines, shared by every face that writes a transcript file.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "projector_sim/engine.h"

namespace projsim {
namespace {

// Turns raw line bytes into transcript text. The named control bytes become tags such as <STX>,
// printable ASCII and carriage returns stay as they are, and any other byte becomes two hex digits
// in angle brackets, so 0x1B becomes <1B>.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case 0x02: out += "<STX>"; break;
      case 0x04: out += "<EOT>"; break;
      case 0x06: out += "<ACK>"; break;
      case 0x15: out += "<NAK>"; break;
      case 0x18: out += "<CAN>"; break;
      case '\r': out += '\r'; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "<%02X>", c);
          out += buf;
        }
    }
  }
  return out;
}

}  // namespace

std::string TranscriptLine(std::uint64_t t, const char* event, const std::string& text) {
  // The JSON dump escapes the kept carriage returns as \r, so each record stays on one transcript
  // line.
  const nlohmann::json j = {{"t", t}, {"event", event}, {"text", Printable(text)}};
  return j.dump();
}

}  // namespace projsim
