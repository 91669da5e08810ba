// Command-line projector control over the same command channel the panel uses.
//   projectorctl --port N [--timeout MS] WORD [ARG1 [ARG2]]
//   projectorctl --probe [--timeout MS]
// Exit status: 0 accepted (or a query's value printed), 1 refused, 2 no answer in time,
// 3 port not open, 64 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProjectorComm.h"

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitTimeout = 2;
constexpr int kExitPort = 3;
constexpr int kExitUsage = 64;

void Usage(FILE* out) {
  std::fputs(
      "usage: projectorctl --port N [--timeout MS] WORD [ARG1 [ARG2]]\n"
      "       projectorctl --probe [--timeout MS]\n"
      "\n"
      "Sends one command line (WORD, then the arguments as given, then CR) to the projector\n"
      "on COMN and prints a query's value. Arguments carry their own leading blank:\n"
      "  projectorctl --port 1 PWR?\n"
      "  projectorctl --port 1 MUTE \" ON\"\n"
      "--probe lists the ports COM1..COM9 where a projector answers PWR?.\n"
      "--timeout MS  answer time (default 10000; probe 2000)\n"
      "Exit: 0 accepted, 1 refused, 2 no answer in time, 3 port not open.\n",
      out);
}

bool ParseNumber(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || v < low || v > high) return false;
  *value = v;
  return true;
}

int ExitFor(int result) {
  switch (result) {
    case COMM_ERR_REFUSED: return kExitRefused;
    case COMM_ERR_TIMEOUT: return kExitTimeout;
    case COMM_ERR_PORT: return kExitPort;
    default: return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0, timeout = -1;
  bool probe = false;
  std::vector<const char*> words;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--probe") {
      probe = true;
    } else if ((a == "--port" || a == "--timeout") && i + 1 < argc) {
      bool ok = a == "--port" ? ParseNumber(argv[++i], 1, 9, &port)
                              : ParseNumber(argv[++i], 0, 3600000, &timeout);
      if (!ok) {
        std::fprintf(stderr, "projectorctl: %s takes %s, not \"%s\"\n", a.c_str(),
                     a == "--port" ? "a port number 1..9" : "milliseconds", argv[i]);
        return kExitUsage;
      }
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      std::fprintf(stderr, "projectorctl: unknown option %s\n", a.c_str());
      Usage(stderr);
      return kExitUsage;
    } else {
      words.push_back(argv[i]);
    }
  }

  CProjectorComm comm;
  if (probe) {
    if (!words.empty() || port != 0) {
      Usage(stderr);
      return kExitUsage;
    }
    DWORD wait = timeout < 0 ? 2000 : static_cast<DWORD>(timeout);
    DWORD present = CCommPort::ProbePorts();
    int found = 0;
    for (int n = 1; n <= 9; ++n) {
      if (!(present & (1u << n))) continue;
      if (comm.Connect(n) < 0) {
        comm.Disconnect();
        continue;
      }
      int power = comm.SendCommand("PWR?", nullptr, nullptr, wait);
      comm.Disconnect();
      if (power >= 0) {
        std::printf("COM%d PWR=%02X\n", n, static_cast<unsigned>(power));
        ++found;
      }
    }
    if (found == 0) std::fprintf(stderr, "projectorctl: no projector answered on COM1..COM9\n");
    return found ? 0 : kExitTimeout;
  }

  if (port == 0 || words.empty() || words.size() > 3) {
    Usage(stderr);
    return kExitUsage;
  }
  if (comm.Connect(static_cast<int>(port)) < 0) {
    std::fprintf(stderr, "projectorctl: COM%ld cannot be opened\n", port);
    return kExitPort;
  }
  const char* word = words[0];
  const char* arg1 = words.size() > 1 ? words[1] : nullptr;
  const char* arg2 = words.size() > 2 ? words[2] : nullptr;
  int result = comm.SendCommand(word, arg1, arg2, timeout < 0 ? 10000 : static_cast<DWORD>(timeout));
  comm.Disconnect();
  if (result == COMM_ERR_REFUSED) {
    std::fprintf(stderr, "projectorctl: the projector refused %s\n", word);
  } else if (result == COMM_ERR_TIMEOUT) {
    std::fprintf(stderr, "projectorctl: no answer to %s in time\n", word);
  } else if (result == COMM_ERR_PORT) {
    std::fprintf(stderr, "projectorctl: COM%ld is not open\n", port);
  } else if (std::strchr(word, '?') && std::strcmp(word, "IMAGE?") != 0) {
    std::printf("%d\n", result);
  }
  return ExitFor(result);
}
