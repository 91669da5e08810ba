// Command-line projector control over the same command channel the panel uses.
//   projectorctl --port N [--timeout MS] [--json] WORD [ARG1 [ARG2]]
//   projectorctl --port N [--timeout MS] [--json] status
//   projectorctl --port N send PICTURE [--zoom 100|200|300]
//   projectorctl --probe [--timeout MS] [--json]
// Exit status: 0 accepted (or a query's value printed, or the picture sent), 1 refused,
// 2 no answer in time, 3 port not open, 4 picture cannot be loaded, 64 usage; a send stopped by
// a signal (Ctrl-C) ends cleanly with 128 + the signal's number. With --json, standard output
// gets exactly one JSON object for every outcome but a usage error.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ImageSender.h"
#include "ProjectorComm.h"
#include "corvane_version.h"
#include "image/dib_convert.h"

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitTimeout = 2;
constexpr int kExitPort = 3;
constexpr int kExitPicture = 4;
constexpr int kExitUsage = 64;

void Usage(FILE* out) {
  std::fputs(
      "usage: projectorctl --port N [--timeout MS] [--json] WORD [ARG1 [ARG2]]\n"
      "       projectorctl --port N [--timeout MS] [--json] status\n"
      "       projectorctl --port N send PICTURE [--zoom 100|200|300]\n"
      "       projectorctl --probe [--timeout MS] [--json]\n"
      "       projectorctl --help | --version\n"
      "\n"
      "Sends one command line (WORD, then the arguments as given, then CR) to the projector\n"
      "on COMN and prints a query's value. Arguments carry their own leading blank:\n"
      "  projectorctl --port 1 PWR?\n"
      "  projectorctl --port 1 MUTE \" ON\"\n"
      "status asks power, source, mute, the six adjustments and picture support, and prints\n"
      "one KEY=VALUE line for each.\n"
      "send shows PICTURE (BMP or JPEG) on the projector, at 100 % unless --zoom says\n"
      "otherwise, with a progress bar when standard error is a terminal.\n"
      "--probe lists the ports COM1..COM9 where a projector answers PWR?.\n"
      "--timeout MS  answer time (default 10000; probe 2000; status as the panel; not for send)\n"
      "--json        one JSON object on standard output, whatever the outcome (not for send)\n"
      "Exit: 0 accepted or sent, 1 refused, 2 no answer in time, 3 port not open,\n"
      "4 picture cannot be loaded, 64 usage; 128 + N for a send stopped by signal N (Ctrl-C:\n"
      "130), after the projector was set back to 9600 baud. A second Ctrl-C quits at once.\n",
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

// Ctrl-C, a kill or a closed terminal while a picture goes. The first asks the send to stop
// at its next step, so a projector in the middle of a transfer gets CAN CAN and goes back to
// 9600 baud instead of waiting at the raised speed; a second one ends the program at once.
// Set up before any thread starts, so that only the watcher takes these signals.
HANDLE g_cancel = nullptr;
std::atomic<int> g_signal{0};

void WatchSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      int none = 0;
      if (g_signal.compare_exchange_strong(none, signal)) {
        SetEvent(g_cancel);
        continue;
      }
      static const char kQuit[] = "\nprojectorctl: interrupted again, quitting at once\n";
      [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kQuit, sizeof kQuit - 1);
      _exit(128 + signal);
    }
  }).detach();
}

// The picture's side on a terminal: no questions (every failure cancels, so the transfer ends
// with CAN CAN, SPEED 00 and 9600 baud), a progress bar on standard error when it is a
// terminal, and the first failure kept for the one-line reason.
class TerminalUi : public CImageSendUi {
 public:
  TerminalUi(const char* path, bool bar) : name_(BaseName(path)), bar_(bar) {}

  BOOL RetryCommError(ImageSendFailure failure, int detail) override {
    if (!failed_) {
      failed_ = true;
      failure_ = failure;
      detail_ = detail;
    }
    return FALSE;
  }
  void ShowNotSupported() override {}
  void OpenProgress(LPCSTR) override { Draw(0, 0); }
  void SetProgress(int, DWORD acknowledged, DWORD blocks) override { Draw(acknowledged, blocks); }
  void DispatchPending() override {}  // no windows here
  HANDLE CancelEvent() override { return g_cancel; }
  void CloseProgress() override {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }
  void TransferAborted(ImageSendFailure failure, int detail) override {
    RetryCommError(failure, detail);  // a projector's CAN is the first failure too
  }

  bool failed() const { return failed_; }
  ImageSendFailure failure() const { return failure_; }
  int detail() const { return detail_; }

 private:
  static const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
  }
  // name [#########.........]  45 %  106/235
  void Draw(DWORD done, DWORD blocks) {
    if (!bar_) return;
    constexpr int kWidth = 30;
    const int filled = blocks ? static_cast<int>(std::uint64_t{done} * kWidth / blocks) : 0;
    const int percent = blocks ? static_cast<int>(std::uint64_t{done} * 100 / blocks) : 0;
    // Appended piece by piece: GCC 12 at -O3 reports a false overlap for "literal" + string.
    std::string line = "\r";
    line += std::string(name_).substr(0, 30);
    line += " [";
    line.append(filled, '#').append(kWidth - filled, '.');
    line += "] ";
    char tail[48];
    std::snprintf(tail, sizeof tail, "%3d %%", percent);
    line += tail;
    if (blocks) {
      std::snprintf(tail, sizeof tail, "  %lu/%lu blocks", static_cast<unsigned long>(done),
                    static_cast<unsigned long>(blocks));
      line += tail;
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  }

  const char* name_;
  bool bar_;
  bool drawn_ = false;
  bool failed_ = false;
  ImageSendFailure failure_ = IMAGE_FAIL_QUERY;
  int detail_ = 0;
};

bool g_unsupported_picture = false;
void NoteUnsupportedPicture(LPCSTR) { g_unsupported_picture = true; }

// One line on standard error; returns `status`.
[[gnu::format(printf, 2, 3)]] int Fail(int status, const char* format, ...) {
  std::fputs("projectorctl: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  return status;
}

// Sends the picture and says in one line why it did not go; returns the exit status.
int SendPicture(CProjectorComm& comm, long port, const char* path, WORD zoom) {
  SetDibMessageSink(NoteUnsupportedPicture);  // said below, in the terminal's language
  TerminalUi ui(path, isatty(STDERR_FILENO) == 1);
  const ImageSendReport report = SendImageFile(comm, path, zoom, ui);
  comm.Disconnect();
  const unsigned long blocks = report.blocks;
  const unsigned long block = static_cast<unsigned long>(ui.detail()) + 1;
  switch (report.result) {
    case IMAGE_SENT:
      if (report.speedRestored) return 0;
      return Fail(ExitFor(ui.detail()),
                  "the picture was sent, but the projector %s SPEED 00 and may stay at %lu baud",
                  ui.detail() == COMM_ERR_REFUSED ? "refused" : "did not answer",
                  static_cast<unsigned long>(report.baudRate));
    case IMAGE_NOTHING_TO_SEND:
      return Fail(kExitUsage, "no picture given");
    case IMAGE_NOT_SUPPORTED:
      return Fail(kExitRefused, "the projector does not take pictures (it refused IMAGE? three times)");
    case IMAGE_QUERY_FAILED:
      if (ui.detail() == COMM_ERR_PORT) return Fail(kExitPort, "COM%ld is not open", port);
      return Fail(ExitFor(ui.detail()), "no answer to IMAGE? in time");
    case IMAGE_UNREADABLE:
      return Fail(kExitPicture, "%s cannot be read as a BMP or JPEG picture", path);
    case IMAGE_UNUSABLE:
      return Fail(kExitPicture, "%s: %s", path,
                  g_unsupported_picture ? "BMP pictures of 1, 4, 8 or 24 bits only"
                                        : "not a picture that can be sent");
    case IMAGE_NO_MEMORY:
      return Fail(kExitPicture, "%s: not enough memory for the picture", path);
    case IMAGE_CANCELLED:
      if (report.blocks == 0) return Fail(128 + g_signal.load(), "interrupted; nothing was sent");
      if (!report.speedRestored)
        return Fail(128 + g_signal.load(), "interrupted; the projector did not take SPEED 00 and may stay at %lu baud",
                    static_cast<unsigned long>(report.baudRate));
      return Fail(128 + g_signal.load(), "interrupted; the transfer was cancelled and the projector is back at 9600 baud");
    case IMAGE_ABORTED:
      break;
  }
  switch (ui.failure()) {
    case IMAGE_FAIL_START_REQUEST:
      return Fail(ExitFor(ui.detail()), "the picture request could not be written to COM%ld", port);
    case IMAGE_FAIL_NO_START_BYTE:
      return Fail(kExitTimeout, "the projector did not start the transfer within 10 s");
    case IMAGE_FAIL_ERROR_REPLY:
      return Fail(kExitRefused, "the projector answered the picture request with an error three times");
    case IMAGE_FAIL_BLOCK_WRITE:
      return Fail(kExitTimeout, "block %lu of %lu could not be written in time", block, blocks);
    case IMAGE_FAIL_BLOCK_REFUSED:
      return Fail(kExitRefused, "the projector refused block %lu of %lu", block, blocks);
    case IMAGE_FAIL_BLOCK_TIMEOUT:
      return Fail(kExitTimeout, "no answer to block %lu of %lu within 10 s", block, blocks);
    case IMAGE_FAIL_PROJECTOR_CANCEL:
      return Fail(kExitRefused, "the projector cancelled the transfer at block %lu of %lu", block, blocks);
    default:
      return Fail(kExitTimeout, "the transfer was aborted");
  }
}

// A JSON string: quotes, backslashes and control bytes escaped; other bytes as they are.
std::string JsonString(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

const char* OutcomeName(int result) {
  switch (result) {
    case COMM_ERR_REFUSED: return "refused";
    case COMM_ERR_TIMEOUT: return "timeout";
    case COMM_ERR_PORT: return "port-not-open";
    default: return "accepted";
  }
}

bool IsValueQuery(const char* word) {
  return std::strchr(word, '?') && std::strcmp(word, "IMAGE?") != 0;  // IMAGE? answers no value
}

// One command line; a query's value on standard output.
int RunCommand(CProjectorComm& comm, long port, const std::vector<const char*>& words,
               DWORD timeout, bool json) {
  const char* word = words[0];
  int result = COMM_ERR_PORT;
  if (comm.Connect(static_cast<int>(port)) >= 0) {
    result = comm.SendCommand(word, words.size() > 1 ? words[1] : nullptr,
                              words.size() > 2 ? words[2] : nullptr, timeout);
  }
  comm.Disconnect();
  if (result == COMM_ERR_REFUSED) {
    std::fprintf(stderr, "projectorctl: the projector refused %s\n", word);
  } else if (result == COMM_ERR_TIMEOUT) {
    std::fprintf(stderr, "projectorctl: no answer to %s in time\n", word);
  } else if (result == COMM_ERR_PORT) {
    std::fprintf(stderr, "projectorctl: COM%ld cannot be opened\n", port);
  }
  if (json) {
    // Appended piece by piece, as in Draw above.
    std::string line = "{\"port\":";
    line += std::to_string(port);
    line += ",\"command\":";
    line += JsonString(word);
    line += ",\"arguments\":[";
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (i > 1) line += ',';
      line += JsonString(words[i]);
    }
    line += "],\"outcome\":";
    line += JsonString(OutcomeName(result));
    if (result >= 0 && IsValueQuery(word)) {
      line += ",\"value\":";
      line += std::to_string(result);
    }
    std::printf("%s}\n", line.c_str());
  } else if (result >= 0 && IsValueQuery(word)) {
    std::printf("%d\n", result);
  }
  return ExitFor(result);
}

// The projector's state in one report: each query once, with the panel's answer times unless
// --timeout says otherwise. A refusal is an answer (a projector in standby refuses all but
// PWR?, and one without an adjustment refuses its query); without an answer to PWR? nothing
// else is asked.
struct StatusItem {
  const char* key;
  const char* query;
  DWORD timeout;
  enum Kind { kNumber, kMute, kSupport } kind;
  int result = COMM_ERR_TIMEOUT;
  bool asked = false;
};

// A value as JSON (null for no value) and as the text of a KEY=VALUE line.
std::string StatusJson(const StatusItem& item) {
  if (item.kind == StatusItem::kSupport) {
    if (item.result == COMM_ERR_REFUSED) return "false";
    return item.result >= 0 ? "true" : "null";
  }
  if (item.result < 0) return "null";
  if (item.kind == StatusItem::kMute) return item.result == 2 ? "true" : item.result == 1 ? "false" : "null";
  return std::to_string(item.result);
}

std::string StatusText(const StatusItem& item) {
  if (item.result == COMM_ERR_TIMEOUT) return item.asked ? "timeout" : "not-asked";
  if (item.kind == StatusItem::kSupport) return item.result >= 0 ? "yes" : "no";
  if (item.result < 0) return "refused";
  if (item.kind == StatusItem::kMute) return item.result == 2 ? "on" : item.result == 1 ? "off" : "unknown";
  return std::to_string(item.result);
}

int RunStatus(CProjectorComm& comm, long port, long timeout, bool json) {
  StatusItem items[] = {
      {"power", "PWR?", 2000, StatusItem::kNumber},
      {"source", "SOURCE?", 10000, StatusItem::kNumber},
      {"mute", "MUTE?", 10000, StatusItem::kMute},
      {"brightness", "BRIGHT?", 1000, StatusItem::kNumber},
      {"contrast", "CONTRAST?", 1000, StatusItem::kNumber},
      {"volume", "VOL?", 1000, StatusItem::kNumber},
      {"sharpness", "SHARP?", 1000, StatusItem::kNumber},
      {"horizontal_keystone", "HKEYSTONE?", 1000, StatusItem::kNumber},
      {"vertical_keystone", "VKEYSTONE?", 1000, StatusItem::kNumber},
      {"image", "IMAGE?", 1000, StatusItem::kSupport},
  };
  const bool open = comm.Connect(static_cast<int>(port)) >= 0;
  bool port_lost = !open;
  for (StatusItem& item : items) {
    if (port_lost) break;
    item.asked = true;
    item.result = comm.SendCommand(item.query, nullptr, nullptr,
                                   timeout < 0 ? item.timeout : static_cast<DWORD>(timeout));
    if (item.result == COMM_ERR_PORT) port_lost = true;
    if (&item == &items[0] && item.result == COMM_ERR_TIMEOUT) break;
  }
  comm.Disconnect();

  std::string unanswered;
  for (const StatusItem& item : items) {
    if (item.asked && item.result == COMM_ERR_TIMEOUT) {
      std::fprintf(stderr, "projectorctl: no answer to %s in time\n", item.query);
      if (!unanswered.empty()) unanswered += ',';
      unanswered += JsonString(item.query);
    }
  }
  const char* outcome = port_lost ? "port-not-open" : unanswered.empty() ? "answered" : "timeout";
  if (port_lost) std::fprintf(stderr, "projectorctl: COM%ld cannot be opened\n", port);
  if (json) {
    std::string line = "{\"port\":";
    line += std::to_string(port);
    line += ",\"outcome\":";
    line += JsonString(outcome);
    for (const StatusItem& item : items) {
      line += ",\"";
      line += item.key;
      line += "\":";
      line += StatusJson(item);
    }
    std::printf("%s,\"unanswered\":[%s]}\n", line.c_str(), unanswered.c_str());
  } else if (!port_lost) {
    for (const StatusItem& item : items) std::printf("%s=%s\n", item.key, StatusText(item).c_str());
  }
  if (port_lost) return kExitPort;
  return unanswered.empty() ? 0 : kExitTimeout;
}

// The ports COM1..COM9 where a projector answers PWR?.
int RunProbe(CProjectorComm& comm, long timeout, bool json) {
  const DWORD wait = timeout < 0 ? 2000 : static_cast<DWORD>(timeout);
  const DWORD present = CCommPort::ProbePorts();
  std::string found;
  for (int n = 1; n <= 9; ++n) {
    if (!(present & (1u << n))) continue;
    if (comm.Connect(n) < 0) {
      comm.Disconnect();
      continue;
    }
    const int power = comm.SendCommand("PWR?", nullptr, nullptr, wait);
    comm.Disconnect();
    if (power < 0) continue;
    if (json) {
      if (!found.empty()) found += ',';
      found += "{\"port\":";
      found += std::to_string(n);
      found += ",\"power\":";
      found += std::to_string(power);
      found += '}';
    } else {
      std::printf("COM%d PWR=%02X\n", n, static_cast<unsigned>(power));
      found += '+';
    }
  }
  if (json) std::printf("{\"ports\":[%s]}\n", found.c_str());
  if (found.empty()) std::fprintf(stderr, "projectorctl: no projector answered on COM1..COM9\n");
  return found.empty() ? kExitTimeout : 0;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0, timeout = -1, zoom = 0;
  bool probe = false, json = false;
  std::vector<const char*> words;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--version") {
      return corvane::PrintVersion("projectorctl");
    } else if (a == "--probe") {
      probe = true;
    } else if (a == "--json") {
      json = true;
    } else if ((a == "--port" || a == "--timeout") && i + 1 < argc) {
      bool ok = a == "--port" ? ParseNumber(argv[++i], 1, 9, &port)
                              : ParseNumber(argv[++i], 0, 3600000, &timeout);
      if (!ok) {
        std::fprintf(stderr, "projectorctl: %s takes %s, not \"%s\"\n", a.c_str(),
                     a == "--port" ? "a port number 1..9" : "milliseconds", argv[i]);
        return kExitUsage;
      }
    } else if (a == "--zoom" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 100, 300, &zoom) || zoom % 100 != 0) {
        std::fprintf(stderr, "projectorctl: --zoom takes 100, 200 or 300, not \"%s\"\n", argv[i]);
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
    if (!words.empty() || port != 0 || zoom != 0) {
      Usage(stderr);
      return kExitUsage;
    }
    return RunProbe(comm, timeout, json);
  }

  const bool send = !words.empty() && std::strcmp(words[0], "send") == 0;
  const bool status = !words.empty() && std::strcmp(words[0], "status") == 0;
  if (port == 0 || words.empty() || words.size() > 3 ||
      (send && (words.size() != 2 || timeout >= 0 || json)) || (status && words.size() != 1) ||
      (!send && zoom != 0)) {
    if (send && json) std::fputs("projectorctl: --json is not for send\n", stderr);
    Usage(stderr);
    return kExitUsage;
  }
  if (status) return RunStatus(comm, port, timeout, json);
  if (!send) return RunCommand(comm, port, words, timeout < 0 ? 10000 : static_cast<DWORD>(timeout), json);

  WatchSignals();
  if (comm.Connect(static_cast<int>(port)) < 0) {
    std::fprintf(stderr, "projectorctl: COM%ld cannot be opened\n", port);
    return kExitPort;
  }
  return SendPicture(comm, port, words[1], static_cast<WORD>(zoom ? zoom : 100));
}
