// Small helpers shared by the simulated projector's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "projector_sim/engine.h"

namespace projsim::testutil {

inline void FeedText(Engine& e, const std::string& s, std::uint64_t now) {
  e.Feed(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), now);
}

// Everything the engine has ready by `now`.
inline std::string TakeAll(Engine& e, std::uint64_t now) {
  std::string out;
  std::uint8_t buf[512];
  while (std::size_t n = e.Take(buf, sizeof buf, now)) out.append(reinterpret_cast<char*>(buf), n);
  return out;
}

// One command line in, everything answered by the same moment out.
inline std::string Exchange(Engine& e, const std::string& line, std::uint64_t now) {
  FeedText(e, line + "\r", now);
  return TakeAll(e, now);
}

inline Config OnConfig() {
  Config c;
  c.model.initial_power = Power::kOn;
  return c;
}

}  // namespace projsim::testutil
