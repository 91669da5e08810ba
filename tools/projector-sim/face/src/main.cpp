// projector-sim: a simulated projector on a pseudo-terminal.
#include <signal.h>

#include <cerrno>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "projector_sim/pty_face.h"
#include "corvane_version.h"

namespace {

// Set only between a successful Open and the end of Run, so a signal outside that span does
// nothing.
projsim::PtyFace* g_face = nullptr;

// RequestStop only writes to the face's eventfd, which is why this handler may call it.
void OnSignal(int) {
  if (g_face) g_face->RequestStop();
}

// The program is installed as corvane-projector-sim: texts name it as it was started.
std::string g_name = "projector-sim";

const char kUsage[] =
    "usage: %s [--link PATH] [--screen PNG] [--scenario FILE] [--transcript FILE]\n"
    "           [--strict] [--pace] [--time-limit SECONDS] [--no-window]\n"
    "       %s --help | --version\n"
    "A simulated data projector on a pseudo-terminal, for trying Corvane without one.\n"
    "  --link PATH        make PATH a link to the pseudo-terminal (for instance\n"
    "                     ~/.config/corvane/dosdevices/com1)\n"
    "  --screen PNG       write the projector's screen to PNG on every change\n"
    "  --scenario FILE    model and misbehaviour (JSON, see the README)\n"
    "  --transcript FILE  JSON lines: every line received, every answer sent, with times\n"
    "  --strict           bytes sent while both ends disagree on the line rate are garbled\n"
    "  --pace             bytes flow at the line rate (10 bits per byte)\n"
    "  --time-limit S     stop after S seconds\n"
    "  --no-window        no window even when DISPLAY is set\n";

// A null problem means --help. The usage then goes to stdout with exit status 0; otherwise the
// problem and the usage go to stderr with status 2.
int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "%s: %s\n", g_name.c_str(), problem);
  std::fprintf(problem ? stderr : stdout, kUsage, g_name.c_str(), g_name.c_str());
  return problem ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  projsim::Config config;
  projsim::FaceOptions options;
  // Only the last path component names the program: /usr/bin/corvane-projector-sim gives
  // corvane-projector-sim.
  if (argc > 0 && argv[0][0]) {
    const char* slash = std::strrchr(argv[0], '/');
    g_name = slash ? slash + 1 : argv[0];
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument as the option's value, or returns null when none is left; the
    // name parameter is not used.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (a == "--help" || a == "-h") return Usage(nullptr);
    if (a == "--version") return corvane::PrintVersion(g_name.c_str());
    if (a == "--strict") { options.strict = true; continue; }
    if (a == "--pace") { options.pace = true; continue; }
    if (a == "--no-window") { options.window = false; continue; }
    // Every option that reaches here needs a value, because the flags continued above.
    const char* v = value(a.c_str());
    if (a != "--link" && a != "--screen" && a != "--scenario" && a != "--transcript" &&
        a != "--time-limit")
      return Usage(("unknown option " + a).c_str());
    if (!v) return Usage((a + " needs a value").c_str());
    if (a == "--link") options.link = v;
    else if (a == "--screen") options.screen_png = v;
    else if (a == "--transcript") options.transcript = v;
    else if (a == "--scenario") {
      std::string error;
      // A scenario that cannot be loaded ends the program with status 2 and the loader's reason,
      // without the usage text.
      if (!projsim::LoadConfigFile(v, &config, &error)) {
        std::fprintf(stderr, "%s: %s\n", g_name.c_str(), error.c_str());
        return 2;
      }
    } else {
      char* end = nullptr;
      errno = 0;
      double s = std::strtod(v, &end);
      // Rejects empty or partly numeric text, range errors, zero, negatives, NaN (it fails s > 0)
      // and anything above 1e7 seconds; 2.5 becomes 2500 ms.
      if (end == v || *end || errno || !(s > 0) || s > 1e7)
        return Usage("--time-limit needs a positive number of seconds");
      options.time_limit_ms = static_cast<std::uint64_t>(s * 1000);
    }
  }

  projsim::PtyFace face(config, options);
  std::string error;
  if (!face.Open(&error)) {
    std::fprintf(stderr, "%s: %s\n", g_name.c_str(), error.c_str());
    // Close also removes a link that Open made before a later step failed.
    face.Close();
    return 1;
  }
  // Handlers are installed only after Open, so a RequestStop they trigger finds the stop eventfd
  // open.
  g_face = &face;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A write to a closed pipe or socket then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Flushed at once, so a reader of a piped stdout learns the slave path, and the link if any,
  // before Run blocks.
  std::printf("%s: serving %s%s%s\n", g_name.c_str(), face.slave_path().c_str(),
              options.link.empty() ? "" : " at ", options.link.c_str());
  std::fflush(stdout);
  const bool ok = face.Run(&error);
  // Cleared before Close, so a late signal cannot reach a face that is being torn down.
  g_face = nullptr;
  face.Close();
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", g_name.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
