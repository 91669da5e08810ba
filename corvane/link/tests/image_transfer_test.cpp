// Sending pictures to the simulated projector over a pseudo-terminal: speed negotiation, the
// start byte, blocks with their numbers and checks, the answers to them, aborts, and what the
// projector ends up holding.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "ImageSender.h"
#include "image/dib_convert.h"
#include "jpeg_fixture.h"
#include "picture_fixture.h"
#include "sim_projector.h"
#include "ui/user32.h"
#include "win32/kernel32.h"
#include "win32/testing.h"

namespace {

using simtest::Event;
using simtest::OnProjector;
using fixture::ExpectedStream;
using simtest::TempFilesLeft;

// Registering the environment at static initialisation makes it apply to every test in the binary;
// gtest takes ownership of the object, and the pointer is kept only so the call runs.
const auto* const g_temp = ::testing::AddGlobalTestEnvironment(new simtest::PrivateTempFolder);

// Pairs a failure kind with its detail so that whole sequences of reported failures can be
// compared with one EXPECT_EQ; the detail is a block index or a COMM_ERR code, depending on the
// kind.
struct Failure {
  ImageSendFailure failure;
  int detail;
  bool operator==(const Failure&) const = default;
};
// Lets gtest print a Failure readably when a vector comparison fails.
std::ostream& operator<<(std::ostream& out, const Failure& f) {
  return out << "{failure " << f.failure << ", detail " << f.detail << "}";
}

// The panel's or projectorctl's part, scripted: answers to message 116 in order (Cancel once
// they run out), and a record of everything shown.
class TestUi : public CImageSendUi {
 public:
  std::deque<BOOL> answers;
  std::vector<Failure> errors;
  std::vector<Failure> aborts;
  std::vector<int> positions;
  DWORD blocks = 0;
  int notSupported = 0, opened = 0, closed = 0;
  // Every callback below increments this, and the IdleClock probe in Transfer::Send reads it
  // through load(), so a UI callback counts as activity just as simulator traffic does.
  std::atomic<std::uintmax_t> calls{0};
  std::function<void()> onError;  // runs as message 116 is shown

  BOOL RetryCommError(ImageSendFailure failure, int detail) override {
    ++calls;
    errors.push_back({failure, detail});
    if (onError) onError();
    if (answers.empty()) return FALSE;
    const BOOL answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void ShowNotSupported() override {
    ++calls;
    ++notSupported;
  }
  void OpenProgress(LPCSTR) override {
    ++calls;
    ++opened;
  }
  void SetProgress(int position, DWORD acknowledged, DWORD total) override {
    ++calls;
    positions.push_back(position);
    // Each call reports one more acknowledged block, so positions ends up with exactly one entry
    // per acknowledged block; a resent or refused block adds none.
    EXPECT_EQ(acknowledged, positions.size());
    // Kept as the last total reported, which the wrap test compares with the block count.
    blocks = total;
  }
  void DispatchPending() override {
    ++calls;
    MSG msg;
    // Drains the whole queue with PM_REMOVE so that posted messages queued during a wait are
    // handled here.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  void CloseProgress() override {
    ++calls;
    ++closed;
  }
  void TransferAborted(ImageSendFailure failure, int detail) override {
    ++calls;
    aborts.push_back({failure, detail});
  }
};

class Transfer : public ::testing::Test {
 protected:
  // The handle count at the start is the baseline that the leak checks after a disconnect compare
  // against.
  void SetUp() override { handles = win32::testing::LiveHandles(); }
  void TearDown() override {
    // Disconnecting first closes the port before the check that no temporary files are left.
    comm.Disconnect();
    EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{});
  }

  void Serve(projsim::Config config, bool pace = false) {
    ASSERT_TRUE(sim.Start(std::move(config), pace));
    // Drops any earlier connection so that a test can call Serve again with a new configuration
    // and start on a fresh channel.
    comm.Disconnect();
    ASSERT_EQ(comm.Connect(1), COMM_OK);
  }

  std::string Picture(const std::string& name, LONG w, LONG h) {
    return files.Write(name, fixture::PatternedBmp(w, h));
  }

  // SendImageFile with the tick clock moved on while nothing happens.
  ImageSendReport Send(const std::string& path, TestUi& ui, WORD zoom = 100) {
    // The probe's value is simulator activity plus UI callbacks; while that sum stops changing,
    // the clock treats the transfer as idle.
    simtest::IdleClock clock([&] { return sim.Activity() + ui.calls.load(); });
    return SendImageFile(comm, path.c_str(), zoom, ui);
  }

  std::vector<BYTE> Stored() {
    auto picture = sim.State().picture;
    // A projector with no picture yields an empty vector.
    return picture ? picture->stream : std::vector<BYTE>{};
  }

  // The events from the first `event` with text `text` on.
  std::vector<Event> From(const std::string& event, const std::string& text) {
    auto all = sim.Events();
    auto at = std::find_if(all.begin(), all.end(),
                           [&](const Event& e) { return e.event == event && e.text == text; });
    // When no event matches, `at` is end() and the result is empty, which ExpectBackAt9600 reports
    // as "no SPEED 00".
    return std::vector<Event>(at, all.end());
  }
  static bool Has(const std::vector<Event>& events, const std::string& event, const std::string& text) {
    return std::any_of(events.begin(), events.end(),
                       [&](const Event& e) { return e.event == event && e.text == text; });
  }
  // After an abort or an end: "SPEED 00" accepted and both sides back at 9600.
  void ExpectBackAt9600() {
    auto after = From("line", "SPEED 00");
    ASSERT_FALSE(after.empty()) << "no SPEED 00";
    EXPECT_EQ(sim.State().line_rate, 9600u);
    auto rates = sim.Texts("client_rate");
    ASSERT_FALSE(rates.empty());
    // The last client_rate text is the rate the client side was set to most recently.
    EXPECT_EQ(rates.back(), "9600");
    EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1);  // the channel talks again
  }

  // Once the fault is gone the next picture goes, and nothing of the failed one is left open.
  void ExpectNextPictureGoes(const std::string& path) {
    TestUi next;
    EXPECT_EQ(Send(path, next).result, IMAGE_SENT);
    EXPECT_EQ(Stored(), ExpectedStream(path, 100));
    comm.Disconnect();
    // Comparing with the count taken in SetUp shows that the failed transfer left no handle open
    // once the port is closed.
    EXPECT_EQ(win32::testing::LiveHandles(), handles);
  }

  unsigned handles = 0;
  fixture::TempDir files;
  simtest::SimProjector sim;
  CProjectorComm comm;
};

TEST_F(Transfer, OnePixelPictureGoesAsOneBlockAtTheLineRateOfSpeed03) {
  Serve(OnProjector(), /*pace=*/true);
  const std::string path = Picture("dot.bmp", 1, 1);
  TestUi ui;
  // Calls SendImageFile directly, without IdleClock, and the simulator is paced, so pauses take
  // real time; the timing checks below depend on that.
  const ImageSendReport report = SendImageFile(comm, path.c_str(), 200, ui);  // real pauses
  EXPECT_EQ(report.result, IMAGE_SENT);
  EXPECT_EQ(report.baudRate, 57600u);
  EXPECT_EQ(report.blocks, 1u);
  EXPECT_TRUE(report.speedRestored);
  EXPECT_EQ(ui.errors, std::vector<Failure>{});
  EXPECT_EQ(ui.positions, std::vector<int>{0});
  EXPECT_EQ(ui.opened, 1);
  EXPECT_EQ(ui.closed, 1);

  const std::vector<BYTE> stored = Stored();
  // A 1 x 1 picture makes a 14-byte header plus 2 * 1 * 1 = 2 pixel bytes, so 16 bytes fill one
  // 1024-byte block.
  ASSERT_EQ(stored.size(), 1024u);
  EXPECT_EQ(stored, ExpectedStream(path, 200));
  // Bytes 2 to 5 hold width and height, high byte first (1 and 1 here), laid out the same way as
  // the header built in the wrap test; the last byte equals the zoom of 200 passed above.
  const BYTE header[] = {0x49, 0x47, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 200};
  EXPECT_TRUE(std::equal(header, header + 14, stored.begin()));
  // 1024 - 16 = 1008 bytes after the header and the two pixel bytes, all the same filler value.
  EXPECT_EQ(std::count(stored.begin() + 16, stored.end(), 0x1A), 1008);

  EXPECT_EQ(sim.Texts("line"), (std::vector<std::string>{"IMAGE?", "SPEED 03", "IMAGE", "SPEED 00"}));
  EXPECT_EQ(sim.Texts("block"), std::vector<std::string>{"index 0 number 1 ACK"});
  EXPECT_TRUE(sim.Texts("garbled_in").empty());
  EXPECT_TRUE(sim.Texts("garbled_out").empty());
  // A second at the new rate before the start request; 1029 bytes at 57600 baud take 178 ms
  // (less the 20 ms the simulator lets through at once).
  auto events = sim.Events();
  auto when = [&](const std::string& event, const std::string& text) {
    for (const Event& e : events)
      if (e.event == event && e.text == text) return e.t;
    ADD_FAILURE() << event << " " << text;
    return std::uint64_t{0};
  };
  // At least 1000 ticks must pass between the client switching to 57600 and the IMAGE request.
  EXPECT_GE(when("line", "IMAGE") - when("rate", "57600"), 1000u);
  EXPECT_GE(when("block", "index 0 number 1 ACK") - when("start", "C"), 158u);
  ExpectBackAt9600();
}

TEST_F(Transfer, BlocksGoAtTheFastestRateTheProjectorAccepts) {
  struct Case {
    std::vector<std::uint8_t> speeds;
    DWORD rate;
    std::vector<std::string> lines;
  };
  // speeds lists the SPEED codes the projector accepts. With {0, 2}, SPEED 03 is refused and SPEED
  // 02 accepted, giving 38400. With {1} the transfer runs at 19200, but SPEED 00 is refused at the
  // end. With {} every code down to 00 is refused, and the blocks go at 9600.
  const Case cases[] = {
      {{0, 2}, 38400, {"IMAGE?", "SPEED 03", "SPEED 02", "IMAGE", "SPEED 00"}},
      // "SPEED 00" refused three times at the end: message 116, and Cancel still returns to 9600.
      {{1}, 19200, {"IMAGE?", "SPEED 03", "SPEED 02", "SPEED 01", "IMAGE", "SPEED 00", "SPEED 00", "SPEED 00"}},
      {{}, 9600, {"IMAGE?", "SPEED 03", "SPEED 02", "SPEED 01", "SPEED 00", "IMAGE", "SPEED 00", "SPEED 00", "SPEED 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    projsim::Config config = OnProjector();
    config.model.speeds = c.speeds;
    Serve(config);
    const std::string path = Picture("card.bmp", 40, 30);
    TestUi ui;
    const ImageSendReport report = Send(path, ui);
    EXPECT_EQ(report.result, IMAGE_SENT);
    EXPECT_EQ(report.baudRate, c.rate);
    EXPECT_EQ(sim.Texts("line"), c.lines);
    // A 40 x 30 picture is 14 + 2 * 1200 = 2414 bytes, which needs three 1024-byte blocks.
    EXPECT_EQ(sim.Texts("block").size(), 3u);
    EXPECT_TRUE(sim.Texts("garbled_in").empty());
    EXPECT_EQ(Stored(), ExpectedStream(path, 100));
    const auto rates = sim.Texts("client_rate");
    EXPECT_NE(std::find(rates.begin(), rates.end(), std::to_string(c.rate)), rates.end());
    // The refused-reset cases are recognised by their last two lines both being SPEED 00; in the
    // {0, 2} case they are IMAGE and SPEED 00.
    if (c.lines.back() == c.lines[c.lines.size() - 2]) {
      EXPECT_FALSE(report.speedRestored);
      // With no answers queued, the one message 116 for the refused reset is answered Cancel, yet
      // the client still ends at 9600.
      EXPECT_EQ(ui.errors, (std::vector<Failure>{{IMAGE_FAIL_SPEED_RESET, COMM_ERR_REFUSED}}));
      EXPECT_EQ(sim.Texts("client_rate").back(), "9600");
    } else {
      EXPECT_TRUE(report.speedRestored);
      ExpectBackAt9600();
    }
  }
}

TEST_F(Transfer, ErrorRepliesAreRepeatedTwiceThenAskTheUser) {
  projsim::Config config = OnProjector();
  // Three error replies mean: the IMAGE request fails, two automatic repeats fail, the user is
  // then asked with detail 2, and Retry sends a fourth request that succeeds.
  config.scenario.error_replies = 3;  // "ERR\r:": "E" and four more bytes
  Serve(config);
  const std::string path = Picture("card.bmp", 40, 30);
  TestUi ui;
  ui.answers = {TRUE};
  EXPECT_EQ(Send(path, ui).result, IMAGE_SENT);
  EXPECT_EQ(ui.errors, (std::vector<Failure>{{IMAGE_FAIL_ERROR_REPLY, 2}}));
  const auto lines = sim.Texts("line");
  // One first request, two automatic repeats and one repeat after Retry.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "IMAGE"), 4);
  std::vector<std::uint64_t> requests;
  for (const Event& e : sim.Events())
    if (e.event == "line" && e.text == "IMAGE") requests.push_back(e.t);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_GE(requests[1] - requests[0], 1000u);  // the automatic repeats wait a second
  EXPECT_GE(requests[2] - requests[1], 1000u);
  EXPECT_EQ(Stored(), ExpectedStream(path, 100));
}

TEST_F(Transfer, RefusedBlockIsSentAgainWithItsNumberOnRetry) {
  projsim::Config config = OnProjector();
  // Block index 1 is refused once, which gives message 116 with detail 1; the single queued Retry
  // resends it, still numbered 2.
  config.scenario.blocks.push_back({.index = 1, .action = projsim::BlockAction::kNak});
  Serve(config);
  const std::string path = Picture("card.bmp", 40, 30);
  TestUi ui;
  ui.answers = {TRUE};
  EXPECT_EQ(Send(path, ui).result, IMAGE_SENT);
  EXPECT_EQ(ui.errors, (std::vector<Failure>{{IMAGE_FAIL_BLOCK_REFUSED, 1}}));
  EXPECT_EQ(sim.Texts("block"),
            (std::vector<std::string>{"index 0 number 1 ACK", "index 1 number 2 scenario NAK",
                                      "index 1 number 2 ACK", "index 2 number 3 ACK"}));
  // Positions are index * 100 / 3 for the three acknowledged blocks: 0, 33 and 66. The refused
  // attempt adds none.
  EXPECT_EQ(ui.positions, (std::vector<int>{0, 33, 66}));
  EXPECT_EQ(Stored(), ExpectedStream(path, 100));
}

// Every message 116 of the transfer answered with Cancel: CAN CAN, the prompt taken up, then
// "SPEED 00" and 9600 baud as after a good transfer.
TEST_F(Transfer, CancelInAnyMessageAbortsAndStillReturnsTo9600) {
  struct Case {
    const char* what;
    void (*setup)(projsim::Config&);
    Failure failure;
    // In the error-reply case the start byte never came, so the simulator logs no CAN end event
    // for it.
    bool projectorInTransfer;  // the projector sees the CAN as the end of a transfer
  };
  const Case cases[] = {
      {"no start byte", [](projsim::Config& c) { c.scenario.start_byte.reset(); },
       {IMAGE_FAIL_NO_START_BYTE, 0}, true},
      {"error replies", [](projsim::Config& c) { c.scenario.error_replies = 3; },
       {IMAGE_FAIL_ERROR_REPLY, 2}, false},
      {"refused block",
       [](projsim::Config& c) { c.scenario.blocks.push_back({.index = 1, .action = projsim::BlockAction::kNak}); },
       {IMAGE_FAIL_BLOCK_REFUSED, 1}, true},
      {"unanswered block",
       [](projsim::Config& c) {
         c.scenario.blocks.push_back({.index = 1, .action = projsim::BlockAction::kIgnore, .times = 1});
       },
       {IMAGE_FAIL_BLOCK_TIMEOUT, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    projsim::Config config = OnProjector();
    // Each case starts from a fresh configuration, and Serve reconnects, so no scenario carries
    // over into the next case.
    c.setup(config);
    Serve(config);
    TestUi ui;
    const ImageSendReport report = Send(Picture("card.bmp", 40, 30), ui);
    EXPECT_EQ(report.result, IMAGE_ABORTED);
    // With no answers queued, the first message 116 is answered Cancel, so exactly one error is
    // reported, and the same failure is passed to TransferAborted.
    EXPECT_EQ(ui.errors, std::vector<Failure>{c.failure});
    EXPECT_EQ(ui.aborts, std::vector<Failure>{c.failure});
    EXPECT_EQ(Has(sim.Events(), "end", "CAN"), c.projectorInTransfer);
    EXPECT_FALSE(sim.State().picture);
    EXPECT_TRUE(report.speedRestored);
    ExpectBackAt9600();
  }
}

TEST_F(Transfer, ChecksumModeAddsUpTheFirst128DataBytes) {
  for (projsim::ChecksumKind kind : {projsim::ChecksumKind::kFirst128, projsim::ChecksumKind::kAll1024}) {
    const bool first128 = kind == projsim::ChecksumKind::kFirst128;
    SCOPED_TRACE(first128 ? "first 128" : "all 1024");
    projsim::Config config = OnProjector();
    // The test expects this start byte to make the sender add up only the first 128 data bytes. A
    // projector of kind kAll1024 therefore refuses block 0, and since no answers are queued,
    // Cancel ends the transfer at the first message.
    config.scenario.start_byte = 0x15;
    config.model.checksum = kind;
    Serve(config);
    const std::string path = Picture("card.bmp", 40, 30);
    TestUi ui;
    const ImageSendReport report = Send(path, ui);
    if (first128) {
      EXPECT_EQ(report.result, IMAGE_SENT);
      EXPECT_EQ(Stored(), ExpectedStream(path, 100));
    } else {  // such a projector refuses every block: the user hears of it
      EXPECT_EQ(report.result, IMAGE_ABORTED);
      // Detail 0 is the index of the refused first block.
      EXPECT_EQ(ui.errors, (std::vector<Failure>{{IMAGE_FAIL_BLOCK_REFUSED, 0}}));
      EXPECT_EQ(sim.Texts("block"), std::vector<std::string>{"index 0 number 1 bad checksum NAK"});
    }
  }
}

TEST_F(Transfer, BlockNumbersWrapAfter255AndTheChannelTalksAgain) {
  Serve(OnProjector());
  // A 400 x 330 picture: 264014 bytes, 258 blocks.
  const DWORD w = 400, h = 330, length = 258 * 1024;
  std::vector<BYTE> stream(length, 0x1A);
  // Width and height are split into high and low bytes; 400 gives 1 and 0x90.
  const BYTE header[] = {0x49, 0x47, w >> 8, w & 0xFF, h >> 8, h & 0xFF, 0, 0, 0, 0, 0, 0, 0, 100};
  std::copy(header, header + 14, stream.begin());
  // i * 7 truncated to a byte makes neighbouring pixel bytes differ, so a block sent twice or out
  // of place would show in the stored stream.
  for (DWORD i = 14; i < 14 + 2 * w * h; ++i) stream[i] = static_cast<BYTE>(i * 7);
  TestUi ui;
  {
    simtest::IdleClock clock([&] { return sim.Activity() + ui.calls.load(); });
    EXPECT_EQ(comm.SendImageData(stream.data(), length + 1000, ui), 0);  // the remainder is not sent
  }
  const auto blocks = sim.Texts("block");
  ASSERT_EQ(blocks.size(), 258u);
  // The block number is (index + 1) modulo 256, so index 255 carries number 0 and index 256
  // carries number 1.
  EXPECT_EQ(blocks[254], "index 254 number 255 ACK");
  EXPECT_EQ(blocks[255], "index 255 number 0 ACK");
  EXPECT_EQ(blocks[256], "index 256 number 1 ACK");
  EXPECT_EQ(Stored(), stream);
  ASSERT_EQ(ui.positions.size(), 258u);
  EXPECT_EQ(ui.positions.front(), 0);
  // 257 * 100 / 258 = 25700 / 258 = 99 in integer division.
  EXPECT_EQ(ui.positions.back(), 257 * 100 / 258);
  EXPECT_TRUE(std::is_sorted(ui.positions.begin(), ui.positions.end()));
  EXPECT_EQ(ui.blocks, 258u);
  // A command after 258 blocks still gets its answer, so the channel is usable again.
  EXPECT_EQ(comm.SendCommand("PWR?", nullptr, nullptr, 5000), 1);
}

TEST_F(Transfer, PicturesLoadByTheirNameAndArriveAsTheirStream) {
  Serve(OnProjector());
  struct Case {
    std::string name;
    bool jpeg;
    WORD zoom;
    DWORD blocks;
  };
  const Case cases[] = {
      {"CARD.BMP", false, 300, 3},
      {"card.Dib", false, 100, 3},
      {"photo.jpeg", true, 200, 3},
      {"photo.picture", true, 100, 3},  // any other ending goes through the converter
      {"full.bmp", false, 100, 235},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 235-block case is the only one drawn at 400 x 300; the other BMP cases use 40 x 30, and
    // both JPEG cases use the same fixture.
    const std::string path = c.jpeg ? files.Write(c.name, fixture::RedBlueJpeg())
                             : c.blocks == 235 ? Picture(c.name, 400, 300)
                                               : Picture(c.name, 40, 30);
    TestUi ui;
    const ImageSendReport report = Send(path, ui, c.zoom);
    EXPECT_EQ(report.result, IMAGE_SENT);
    EXPECT_EQ(report.blocks, c.blocks);
    const std::vector<BYTE> stored = Stored();
    EXPECT_EQ(stored, ExpectedStream(path, c.zoom));
    // The stored stream is always a whole number of 1024-byte blocks: 3 * 1024 or 235 * 1024.
    ASSERT_EQ(stored.size(), c.blocks * 1024);
    // The last position is (blocks - 1) * 100 / blocks: 66 for 3 blocks, 99 for 235.
    EXPECT_EQ(ui.positions.back(), static_cast<int>((c.blocks - 1) * 100 / c.blocks));
    // 400 x 300 gives 14 + 240000 = 240014 bytes; 240014 / 1024 = 234.4, so 235 blocks are needed.
    if (c.blocks == 235) {  // 240014 bytes of picture, 626 of padding
      EXPECT_EQ(std::count(stored.end() - 626, stored.end(), 0x1A), 626);
    }
  }
}

TEST_F(Transfer, PictureThatCannotBeLoadedSendsNothing) {
  Serve(OnProjector());
  std::vector<BYTE> cut = fixture::RedBlueJpeg();
  cut.resize(cut.size() / 2);
  fixture::Bmp sixteen;
  sixteen.bits = 16;
  // A 16-bit BMP with eight pixel bytes, which the conversion rejects with one message.
  sixteen.pixels.assign(8, 0);
  struct Case {
    std::string path;
    ImageSendResult result;
  };
  const Case cases[] = {
      {files.Path("missing.bmp"), IMAGE_UNREADABLE},
      {files.Write("photo.bmp", fixture::RedBlueJpeg()), IMAGE_UNUSABLE},  // a JPEG named .bmp
      {files.Write("cut.jpg", cut), IMAGE_UNREADABLE},
      {files.Write("sixteen.bmp", sixteen.Bytes()), IMAGE_UNUSABLE},
  };
  // The variable is static because the sink must be a capture-less lambda, to convert to the
  // DibMessageSink function pointer, and so it cannot capture a local.
  static int messages = 0;
  // The previous sink is kept so it can be restored after the cases and later tests see the usual
  // behaviour.
  DibMessageSink previous = SetDibMessageSink([](LPCSTR) { ++messages; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TestUi ui;
    EXPECT_EQ(Send(c.path, ui).result, c.result);
    EXPECT_EQ(ui.opened, 1);
    EXPECT_EQ(ui.closed, 1);
    // A load failure ends the send without message 116.
    EXPECT_EQ(ui.errors, std::vector<Failure>{});
  }
  SetDibMessageSink(previous);
  EXPECT_EQ(messages, 1);  // the unsupported bit count, as the picture preparation shows it
  const auto lines = sim.Texts("line");
  // Each case queries the projector but never sends IMAGE, because the picture fails after the
  // query.
  EXPECT_EQ(lines, std::vector<std::string>(4, "IMAGE?"));
}

// Every allocation of the loading, fitting and stream building failing in turn: a failed load,
// nothing sent, no block left behind; the one after the last allocation sends the picture.
TEST_F(Transfer, OutOfMemoryAnywhereEndsAsAFailedLoad) {
  Serve(OnProjector());
  const std::string path = Picture("card.bmp", 40, 30);
  const unsigned blocks = win32::testing::LiveGlobalBlocks();
  ImageSendResult result = IMAGE_NO_MEMORY;
  // n counts the allocation that is made to fail; the loop stops at the first n for which the send
  // goes through, which is one past the last allocation made.
  unsigned n = 1;
  for (; n < 50; ++n) {
    TestUi ui;
    win32::testing::FailNthGlobalAlloc(n);
    result = Send(path, ui).result;
    win32::testing::FailNthGlobalAlloc(0);
    // The count of live global blocks must be back at its starting value after each attempt,
    // whether it failed or succeeded.
    EXPECT_EQ(win32::testing::LiveGlobalBlocks(), blocks) << n;
    if (result == IMAGE_SENT) break;
    EXPECT_TRUE(result == IMAGE_NO_MEMORY || result == IMAGE_UNUSABLE) << n << ": " << result;
    EXPECT_EQ(ui.closed, 1);
  }
  EXPECT_EQ(result, IMAGE_SENT);
  const auto lines = sim.Texts("line");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "IMAGE"), 1);
  // Every attempt, the failed ones included, sends one IMAGE? query before loading, so there are n
  // queries and only one IMAGE.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "IMAGE?"), static_cast<long>(n));
}

TEST_F(Transfer, RefusedImageQueryShowsNotSupportedAfterThreeTries) {
  projsim::Config config = OnProjector();
  config.model.image = false;
  Serve(config);
  TestUi ui;
  EXPECT_EQ(Send(Picture("card.bmp", 40, 30), ui).result, IMAGE_NOT_SUPPORTED);
  // Three refused queries lead to one not-supported notice, and no progress window is opened.
  EXPECT_EQ(ui.notSupported, 1);
  EXPECT_EQ(ui.opened, 0);
  EXPECT_EQ(sim.Texts("line"), std::vector<std::string>(3, "IMAGE?"));

  // A silent projector: message 116 for the query; Retry asks again, Cancel ends.
  config.scenario.silent = true;
  Serve(config);
  TestUi silent;
  silent.answers = {TRUE};
  // The query timeout is reported once and Retry is chosen; the second report finds the answers
  // empty and returns Cancel.
  EXPECT_EQ(Send(Picture("card.bmp", 40, 30), silent).result, IMAGE_QUERY_FAILED);
  EXPECT_EQ(silent.errors, (std::vector<Failure>{{IMAGE_FAIL_QUERY, COMM_ERR_TIMEOUT},
                                                  {IMAGE_FAIL_QUERY, COMM_ERR_TIMEOUT}}));
  EXPECT_EQ(silent.opened, 0);
}

// While it waits for a block's answer the thread takes the messages other threads send, and
// nothing else until the block is acknowledged.
std::vector<UINT> g_handled;
// A plain window procedure cannot capture state, so handled messages go into the global g_handled.
// Only messages from WM_USER up are recorded and answered 0.
LRESULT CALLBACK Recorder(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m >= WM_USER) {
    g_handled.push_back(m);
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

TEST_F(Transfer, WaitingForABlockLetsOnlySentMessagesIn) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Recorder;
  wc.lpszClassName = "TransferTestWindow";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "t", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  g_handled.clear();

  projsim::Config config = OnProjector();
  // Block 0 goes unanswered once, so the sender waits for its answer until the timeout, and the
  // queued Retry then resends it.
  config.scenario.blocks.push_back({.index = 0, .action = projsim::BlockAction::kIgnore, .times = 1});
  Serve(config);
  TestUi ui;
  ui.answers = {TRUE};
  std::vector<UINT> seenAtMessage;
  ui.onError = [&] { seenAtMessage = g_handled; };
  // This thread waits up to 6000 * 5 ms for the first block event, posts WM_USER + 2, then blocks
  // in SendMessageA until the waiting transfer thread handles WM_USER + 1.
  std::thread other([&] {
    for (int i = 0; i < 6000 && sim.Texts("block").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PostMessageA(hwnd, WM_USER + 2, 0, 0);
    SendMessageA(hwnd, WM_USER + 1, 0, 0);  // returns once the waiting thread handled it
  });
  EXPECT_EQ(Send(Picture("card.bmp", 40, 30), ui).result, IMAGE_SENT);
  other.join();
  EXPECT_EQ(ui.errors, (std::vector<Failure>{{IMAGE_FAIL_BLOCK_TIMEOUT, 0}}));
  // At message 116 only the sent message has been handled. The posted one was held back during the
  // block wait and dispatched afterwards, as the final list shows.
  EXPECT_EQ(seenAtMessage, std::vector<UINT>{WM_USER + 1});
  EXPECT_EQ(g_handled, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  DestroyWindow(hwnd);
}

// ---- faults injected end to end ----------------------------------------------------------

TEST_F(Transfer, HangUpInTheMiddleEndsCleanlyAndTheNextPictureGoes) {
  projsim::Config config = OnProjector();
  // Block 5 goes unanswered, and the hang-up thread waits for the simulator to log exactly that
  // before hanging up.
  config.scenario.blocks.push_back({.index = 5, .action = projsim::BlockAction::kIgnore, .times = 1});
  Serve(config);
  const std::string path = Picture("full.bmp", 400, 300);
  TestUi ui;  // every message answered with Cancel, as projectorctl does
  // Hung up once block 5 has reached the projector: the program then waits for its answer. (Five
  // blocks taken is too early: the ACK of block 4 may still be on its way, or block 5 being
  // written, and the program rightly reports those moments otherwise.)
  std::thread fault([&] {
    // The wait is bounded at 15000 * 2 ms, so a transfer that never reaches block 5 still lets the
    // thread finish and be joined.
    for (int i = 0; i < 15000 && !Has(sim.Events(), "block", "index 5 number 6 ignored"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sim.HangUp();
  });
  // Ticks and wall time are both bounded, because Send runs under IdleClock, which moves the tick
  // clock on while nothing happens.
  const DWORD start = GetTickCount();
  const auto wall = std::chrono::steady_clock::now();
  const ImageSendReport report = Send(path, ui);
  fault.join();
  EXPECT_EQ(report.result, IMAGE_ABORTED);
  EXPECT_FALSE(report.speedRestored);
  // The block 5 timeout is answered Cancel, and after the hang-up the SPEED 00 reset times out as
  // well, so speedRestored is false.
  EXPECT_EQ(ui.errors, (std::vector<Failure>{{IMAGE_FAIL_BLOCK_TIMEOUT, 5},
                                             {IMAGE_FAIL_SPEED_RESET, COMM_ERR_TIMEOUT}}));
  // Answer wait, CAN CAN, prompt, SPEED 00, pause: well inside a minute of ticks.
  EXPECT_LT(GetTickCount() - start, 60000u);
  EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(30));
  comm.Disconnect();
  // After the hung-up channel is closed, the handle count must match the one taken in SetUp before
  // the next picture is tried.
  EXPECT_EQ(win32::testing::LiveHandles(), handles);

  Serve(OnProjector());
  ExpectNextPictureGoes(path);
}

TEST_F(Transfer, NakAfterEveryBlockUntilCancelThenTheNextPictureGoes) {
  projsim::Config config = OnProjector();
  // Block 0 is refused four times in a row. Three Retries resend it, and the fourth answer,
  // Cancel, aborts the transfer.
  config.scenario.blocks.push_back({.index = 0, .action = projsim::BlockAction::kNak, .times = 4});
  Serve(config);
  const std::string path = Picture("card.bmp", 40, 30);
  TestUi ui;
  ui.answers = {TRUE, TRUE, TRUE, FALSE};
  EXPECT_EQ(Send(path, ui).result, IMAGE_ABORTED);
  EXPECT_EQ(ui.errors, std::vector<Failure>(4, {IMAGE_FAIL_BLOCK_REFUSED, 0}));
  // Each resend still carries number 1, and no later block is ever reached.
  EXPECT_EQ(sim.Texts("block"), std::vector<std::string>(4, "index 0 number 1 scenario NAK"));
  EXPECT_TRUE(Has(sim.Events(), "end", "CAN"));
  ExpectBackAt9600();

  ExpectNextPictureGoes(path);
}

TEST_F(Transfer, ProjectorCancelAbortsSilentlyThenTheNextPictureGoes) {
  projsim::Config config = OnProjector();
  // The projector cancels at block index 2. That aborts without message 116 and reports detail 2
  // only through TransferAborted.
  config.scenario.blocks.push_back({.index = 2, .action = projsim::BlockAction::kCancel});
  Serve(config);
  const std::string path = Picture("full.bmp", 400, 300);
  TestUi ui;
  const ImageSendReport report = Send(path, ui);
  EXPECT_EQ(report.result, IMAGE_ABORTED);
  EXPECT_EQ(ui.errors, std::vector<Failure>{});
  EXPECT_EQ(ui.aborts, (std::vector<Failure>{{IMAGE_FAIL_PROJECTOR_CANCEL, 2}}));
  // Blocks 0 and 1 were acknowledged before the cancel: 0 * 100 / 235 and 1 * 100 / 235 both come
  // to 0.
  EXPECT_EQ(ui.positions, (std::vector<int>{0, 0}));
  EXPECT_TRUE(Has(sim.Events(), "end", "CAN"));
  EXPECT_TRUE(report.speedRestored);
  ExpectBackAt9600();

  ExpectNextPictureGoes(path);
}

}  // namespace
