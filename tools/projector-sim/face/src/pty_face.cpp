// The pseudo-terminal face. One thread serves the line: poll on the master, the stop event and
// moves of the tick clock, with a time-out only when something is due (the engine's next due
// time, the pacing, the time limit). An idle projector sleeps. The screen has its own thread.
//
// The master runs in packet mode with EXTPROC set on the slave, so a host that changes its line
// settings wakes us (a status byte) even when it sends nothing afterwards.
#include "projector_sim/pty_face.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "screen_worker.h"
#include "win32/clock.h"
#include "win32/pseudo_terminal.h"
#include "win32/terminal_speed.h"

namespace projsim {
namespace {

constexpr std::uint64_t kPaceSliceUs = 20000;        // pacing lets bursts of this much line time

std::string ReadLink(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

std::vector<std::uint8_t> ReceiveAtRate(const std::uint8_t* data, std::size_t n,
                                        std::uint32_t send_baud, std::uint32_t recv_baud) {
  if (send_baud == recv_baud || send_baud == 0 || recv_baud == 0)
    return std::vector<std::uint8_t>(data, data + n);
  // Time in units of 1/(send*recv) s: a sent bit lasts `recv_baud` units, a read bit `send_baud`.
  const std::uint64_t tx_bit = recv_baud, rx_bit = send_baud;
  const std::uint64_t total_bits = std::uint64_t{n} * 10;
  auto level = [&](std::uint64_t t) -> int {
    const std::uint64_t bit = t / tx_bit;
    if (bit >= total_bits) return 1;
    const std::uint64_t pos = bit % 10;
    if (pos == 0) return 0;
    if (pos == 9) return 1;
    return (data[bit / 10] >> (pos - 1)) & 1;
  };
  std::vector<std::uint8_t> out;
  std::uint64_t t = 0;
  const std::uint64_t end = total_bits * tx_bit;
  while (t < end) {
    // Hunt for the line going low; the level only changes at sent bit boundaries.
    std::uint64_t start = t;
    while (start < end && level(start) != 0) start = (start / tx_bit + 1) * tx_bit;
    if (start >= end) break;
    if (level(start + rx_bit / 2) != 0) {  // a glitch, not a start bit
      t = start + rx_bit / 2 + 1;
      continue;
    }
    unsigned byte = 0;
    for (unsigned k = 0; k < 8; ++k)
      byte |= static_cast<unsigned>(level(start + (2 * (k + 1) + 1) * rx_bit / 2)) << k;
    const bool framing_error = level(start + 19 * rx_bit / 2) == 0;
    out.push_back(framing_error ? 0 : static_cast<std::uint8_t>(byte));
    t = start + 19 * rx_bit / 2 + 1;
  }
  return out;
}

// Everything Run needs between iterations.
class PtyFace::Loop final : private win32::clock::Listener {
 public:
  Loop() : tick_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Loop() {
    Listen(false);
    if (tick_fd >= 0) close(tick_fd);
  }

  // While Run serves, a move of the tick clock makes tick_fd readable: deadlines are measured
  // again.
  void Listen(bool on) {
    if (on == listening_) return;
    listening_ = on;
    if (on)
      win32::clock::AddListener(this);
    else
      win32::clock::RemoveListener(this);
  }
  void DrainTicks() {
    std::uint64_t n;
    [[maybe_unused]] ssize_t r = read(tick_fd, &n, sizeof n);
  }

  const int tick_fd;
  std::unique_ptr<ScreenWorker> screen;
  std::ofstream transcript;
  std::uint64_t start_ms = 0;
  std::uint64_t shown_revision = ~std::uint64_t{0};
  std::vector<std::uint8_t> out;            // bytes for the host not yet written
  std::uint64_t in_free_us = 0, out_free_us = 0;  // pacing: when the line is free again
  std::uint32_t client_baud = 0;

  void Log(std::uint64_t now, const char* event, const std::string& text) {
    if (!transcript.is_open()) return;
    transcript << TranscriptLine(now - start_ms, event, text) << '\n';
    transcript.flush();
  }

 private:
  void OnTicksMoved() override {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(tick_fd, &one, sizeof one);
  }
  bool listening_ = false;
};

PtyFace::PtyFace(Config config, FaceOptions options)
    : engine_(std::move(config)), options_(std::move(options)), loop_(std::make_unique<Loop>()) {}

PtyFace::~PtyFace() { Close(); }

bool PtyFace::Open(std::string* error) {
  stop_fd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_fd_ || loop_->tick_fd < 0) {
    *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  win32::PseudoTerminal pty;
  if (!win32::OpenPseudoTerminal(&pty, error)) return false;
  master_ = std::move(pty.master);
  slave_ = std::move(pty.slave);
  slave_path_ = pty.path;
  // Raw (as opened) at 9600 until the host says otherwise; no echo of our own answers. EXTPROC
  // (kept by hosts that only make the line raw) reports every change of the settings to the
  // master.
  termios t;
  tcgetattr(slave_.Get(), &t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_lflag |= EXTPROC;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  tcsetattr(slave_.Get(), TCSANOW, &t);
  int packet = 1;
  ioctl(master_.Get(), TIOCPKT, &packet);
  fcntl(master_.Get(), F_SETFL, fcntl(master_.Get(), F_GETFL) | O_NONBLOCK);

  if (!options_.link.empty()) {
    if (!win32::LinkPseudoTerminal(options_.link, slave_path_, error)) return false;
    linked_ = true;
  }
  if (!options_.transcript.empty()) {
    loop_->transcript.open(options_.transcript, std::ios::out | std::ios::trunc);
    if (!loop_->transcript) {
      *error = options_.transcript + ": cannot be written";
      return false;
    }
  }
  const char* display = std::getenv("DISPLAY");
  if (!options_.screen_png.empty() || (options_.window && display && *display))
    loop_->screen = std::make_unique<ScreenWorker>(engine_.config().model, options_.screen_png,
                                                   options_.window, "projector-sim " + slave_path_,
                                                   [this] { RequestStop(); });
  return true;
}

void PtyFace::RequestStop() {
  if (!stop_fd_) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(stop_fd_.Get(), &one, sizeof one);
}

void PtyFace::Close() {
  if (linked_) {
    if (ReadLink(options_.link) == slave_path_) unlink(options_.link.c_str());
    linked_ = false;
  }
  loop_->screen.reset();
  if (loop_->transcript.is_open()) loop_->transcript.close();
  slave_.Reset();
  master_.Reset();
  stop_fd_.Reset();
}

bool PtyFace::Run(std::string* error) {
  Loop& L = *loop_;
  const std::uint64_t start = win32::clock::Now64();
  L.start_ms = start;
  const std::uint64_t limit = options_.time_limit_ms ? start + options_.time_limit_ms : 0;
  std::vector<std::uint8_t> buf(65536 + 1);  // packet mode: a leading status byte
  L.Listen(true);

  for (;;) {
    std::uint64_t now = win32::clock::Now64();
    const std::uint64_t now_us = now * 1000;
    if (limit && now >= limit) break;

    // The host's line settings, read from the master side. Read again after bytes arrive: a
    // host sets its rate before it writes, so that reading holds for what was read.
    auto client_rate = [&] {
      termios t;
      std::uint32_t client = tcgetattr(master_.Get(), &t) == 0 ? win32::BaudOfTerminalSpeed(cfgetospeed(&t)) : 0;
      if (client != L.client_baud) {
        L.Log(now, "client_rate", std::to_string(client));
        L.client_baud = client;
      }
      return client;
    };
    std::uint32_t client = client_rate();

    // Bytes from the host.
    std::size_t want = buf.size() - 1;
    const std::uint64_t in_byte_us = client ? 10000000 / client : 0;
    if (options_.pace && in_byte_us) {
      L.in_free_us = std::max(L.in_free_us, now_us > kPaceSliceUs ? now_us - kPaceSliceUs : 0);
      want = L.in_free_us > now_us ? 0 : std::min<std::uint64_t>(want, (now_us - L.in_free_us) / in_byte_us + 1);
    }
    if (want > 0) {
      ssize_t n = read(master_.Get(), buf.data(), want + 1);
      // A status byte alone (the host changed its settings, or flushed) carries no data. The
      // settings are read after the byte is taken: a change made before it is seen now, one
      // made after sets the byte again and wakes the poll.
      if (n > 0 && buf[0] != TIOCPKT_DATA) {
        n = 0;
        client = client_rate();
      } else if (n > 0) {
        --n;
      }
      if (n > 0) {
        if (options_.pace && in_byte_us) L.in_free_us += static_cast<std::uint64_t>(n) * in_byte_us;
        std::vector<std::uint8_t> got(buf.begin() + 1, buf.begin() + 1 + n);
        client = client_rate();
        const std::uint32_t engine_rate = engine_.LineRate();
        if (options_.strict && client != engine_rate) {
          std::vector<std::uint8_t> heard = ReceiveAtRate(got.data(), got.size(), client, engine_rate);
          L.Log(now, "garbled_in", std::string(got.begin(), got.end()) + " => " +
                                       std::string(heard.begin(), heard.end()));
          got = std::move(heard);
        }
        engine_.Feed(got.data(), got.size(), now);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
        *error = std::string("reading the pseudo-terminal: ") + std::strerror(errno);
        return false;
      }
    }

    // Answers to the host: taken at the rate they leave the projector.
    engine_.Advance(now);
    const std::uint32_t out_rate = engine_.LineRate();
    const std::uint64_t out_byte_us = 10000000 / out_rate;
    std::size_t room = buf.size();
    if (options_.pace) {
      L.out_free_us = std::max(L.out_free_us, now_us > kPaceSliceUs ? now_us - kPaceSliceUs : 0);
      room = L.out_free_us > now_us ? 0 : (now_us - L.out_free_us) / out_byte_us + 1;
    }
    if (L.out.empty() && room > 0) {
      std::size_t n = engine_.Take(buf.data(), std::min(room, buf.size()), now);
      if (n > 0) {
        std::vector<std::uint8_t> sent(buf.begin(), buf.begin() + n);
        if (options_.pace) L.out_free_us += n * out_byte_us;
        if (options_.strict && L.client_baud != out_rate) {
          std::vector<std::uint8_t> heard = ReceiveAtRate(sent.data(), n, out_rate, L.client_baud);
          L.Log(now, "garbled_out", std::string(sent.begin(), sent.end()) + " => " +
                                        std::string(heard.begin(), heard.end()));
          sent = std::move(heard);
        }
        L.out = std::move(sent);
      }
    }
    if (!L.out.empty()) {
      ssize_t n = write(master_.Get(), L.out.data(), L.out.size());
      if (n > 0) L.out.erase(L.out.begin(), L.out.begin() + n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
        *error = std::string("writing the pseudo-terminal: ") + std::strerror(errno);
        return false;
      }
    }

    for (const Event& ev : engine_.TakeEvents()) L.Log(ev.time_ms, EventKindName(ev.kind), ev.text);

    Snapshot s = engine_.State();
    if (L.screen && s.revision != L.shown_revision) {
      L.screen->Post(s);
      L.shown_revision = s.revision;
    }

    // Wait for the next thing to do; without anything due, for as long as it takes.
    constexpr std::uint64_t kNever = ~std::uint64_t{0};
    std::uint64_t wake = kNever;
    if (auto due = engine_.NextDue()) wake = std::min(wake, std::max(*due, now));
    if (limit) wake = std::min(wake, limit);
    const bool paced_in = options_.pace && in_byte_us && L.in_free_us > now_us;
    const bool paced_out = options_.pace && L.out_free_us > now_us;
    if (paced_in) wake = std::min(wake, (L.in_free_us + 999) / 1000);
    if (paced_out) wake = std::min(wake, (L.out_free_us + 999) / 1000);
    const bool have_output = !L.out.empty() || engine_.Pending(now) > 0;

    pollfd fds[3];
    nfds_t nfds = 0;
    fds[nfds++] = {stop_fd_.Get(), POLLIN, 0};
    fds[nfds++] = {L.tick_fd, POLLIN, 0};
    short master_events = 0;
    if (!paced_in) master_events |= POLLIN;
    if (!L.out.empty()) master_events |= POLLOUT;
    const bool ready_now = have_output && L.out.empty() && !paced_out;
    fds[nfds++] = {master_.Get(), master_events, 0};
    int timeout = -1;
    if (ready_now)
      timeout = 0;
    else if (wake != kNever)
      timeout = static_cast<int>(std::min<std::uint64_t>(wake > now ? wake - now : 0, INT_MAX));
    int rc = poll(fds, nfds, timeout);
    if (rc < 0 && errno != EINTR) {
      *error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    if (rc > 0 && (fds[0].revents & POLLIN)) break;
    if (rc > 0 && (fds[1].revents & POLLIN)) L.DrainTicks();
    // The master reports POLLHUP while no host holds the slave; we hold it, so this is rare.
    if (rc > 0 && (fds[2].revents & POLLHUP) && !(fds[2].revents & POLLIN)) usleep(10000);
  }
  L.Listen(false);
  for (const Event& ev : engine_.TakeEvents()) L.Log(ev.time_ms, EventKindName(ev.kind), ev.text);
  if (L.screen) L.screen->Post(engine_.State());
  return true;
}

}  // namespace projsim
