// The picture transfer as the projector sees it: start byte, blocks, CRC and checksum, EOT, CAN.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace projsim {
namespace {

using testutil::Exchange;
using testutil::FeedText;
using testutil::TakeAll;

// The engine's one-byte replies. kCan2 is the pair of CAN bytes that ends a transfer.
const std::string kAck(1, '\x06');
const std::string kNak(1, '\x15');
const std::string kCan2(2, '\x18');

// A picture stream as the program builds it: header, RGB565 big-endian pixels, 0x1A padding.
std::vector<std::uint8_t> Stream(unsigned w, unsigned h, unsigned zoom,
                                 const std::vector<std::uint16_t>& pixels) {
  // A 14-byte header plus the pixels, rounded up to a multiple of 1024. For 3x2: 12 + 1037 = 1049,
  // which masks to 1024. For 35x20: 1400 + 1037 = 2437, which masks to 2048.
  std::size_t len = (2 * w * h + 1037) & ~std::size_t{1023};
  std::vector<std::uint8_t> s(len, 0x1A);
  // Width, height and zoom are big-endian, after two fixed bytes. Six zero bytes sit between the
  // height and the zoom.
  std::uint8_t head[14] = {0x49, 0x47, std::uint8_t(w >> 8), std::uint8_t(w), std::uint8_t(h >> 8),
                           std::uint8_t(h), 0, 0, 0, 0, 0, 0, std::uint8_t(zoom >> 8),
                           std::uint8_t(zoom)};
  std::copy(head, head + 14, s.begin());
  // Pixels go high byte first, straight after the header. A vector shorter than w*h leaves the
  // rest as padding.
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    s[14 + 2 * i] = std::uint8_t(pixels[i] >> 8);
    s[15 + 2 * i] = std::uint8_t(pixels[i]);
  }
  return s;
}

// Selects which trailer Block appends.
enum class Check { kCrc, kFirst128, kAll1024 };

// Frames 1024-byte block index of the stream. The number is index + 1 truncated to 8 bits,
// followed by its complement. The stream must hold at least 1024 * (index + 1) bytes.
std::string Block(const std::vector<std::uint8_t>& stream, unsigned index, Check check) {
  std::string b;
  const std::uint8_t number = std::uint8_t(index + 1);
  b += '\x02';
  b += char(number);
  b += char(255 - number);
  const std::uint8_t* data = stream.data() + 1024 * index;
  b.append(reinterpret_cast<const char*>(data), 1024);
  if (check == Check::kCrc) {
    // The CRC goes high byte first, as two bytes.
    std::uint16_t crc = Crc16Xmodem(data, 1024);
    b += char(crc >> 8);
    b += char(crc & 0xFF);
  } else {
    unsigned sum = 0;
    // The checksum keeps only the low 8 bits of the byte sum, over either the first 128 bytes or
    // all 1024.
    for (unsigned i = 0; i < (check == Check::kFirst128 ? 128u : 1024u); ++i) sum += data[i];
    b += char(sum & 0xFF);
  }
  return b;
}

// Feeds the bytes and collects every answer at the same time.
std::string Send(Engine& e, const std::string& bytes, std::uint64_t now = 0) {
  FeedText(e, bytes, now);
  return TakeAll(e, now);
}

// The 3x2 picture fits in one block. "C" is the start byte for CRC blocks, and EOT is answered
// with ACK and then the command prompt.
TEST(BlockReceiver, CrcTransferDecodesThePicture) {
  const std::vector<std::uint16_t> px = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x1234, 0x0000};
  auto stream = Stream(3, 2, 200, px);
  ASSERT_EQ(stream.size(), 1024u);
  Engine e(testutil::OnConfig());
  EXPECT_EQ(Exchange(e, "IMAGE", 0), "C");
  EXPECT_EQ(e.State().transfer, TransferPhase::kWaitingFirstBlock);
  EXPECT_EQ(Send(e, Block(stream, 0, Check::kCrc)), kAck);
  EXPECT_EQ(e.State().blocks_received, 1u);
  EXPECT_EQ(Send(e, "\x04"), kAck + ":");
  Snapshot s = e.State();
  EXPECT_EQ(s.transfer, TransferPhase::kNone);
  ASSERT_TRUE(s.picture);
  EXPECT_EQ(s.picture->width, 3u);
  EXPECT_EQ(s.picture->height, 2u);
  EXPECT_EQ(s.picture->zoom, 200u);
  EXPECT_EQ(s.picture->pixels, px);
  // The stored stream keeps the 0x1A padding.
  EXPECT_EQ(s.picture->stream, stream);
  // Back in command mode.
  EXPECT_EQ(Exchange(e, "PWR?", 0), "PWR=01\r:");
}

TEST(BlockReceiver, ChecksumReadings) {
  auto stream = Stream(20, 30, 100, std::vector<std::uint16_t>(600, 0x8421));  // bytes beyond 128 count
  struct Row {
    ChecksumKind setting;
    Check sent;
    bool taken;
  };
  for (Row r : {Row{ChecksumKind::kFirst128, Check::kFirst128, true},
                Row{ChecksumKind::kFirst128, Check::kAll1024, false},
                Row{ChecksumKind::kAll1024, Check::kAll1024, true},
                Row{ChecksumKind::kAll1024, Check::kFirst128, false},
                Row{ChecksumKind::kEither, Check::kFirst128, true},
                Row{ChecksumKind::kEither, Check::kAll1024, true},
                Row{ChecksumKind::kEither, Check::kCrc, false}}) {
    Config c = testutil::OnConfig();
    // With this start byte, IMAGE is answered with NAK, and the ChecksumKind setting decides which
    // one-byte checksum is taken.
    c.scenario.start_byte = 0x15;
    c.model.checksum = r.setting;
    Engine e(c);
    EXPECT_EQ(Exchange(e, "IMAGE", 0), kNak);
    std::string block = Block(stream, 0, r.sent);
    // Cutting the last byte gives a CRC block the checksum block's length, so the CRC high byte is
    // read as the checksum and refused.
    if (r.sent == Check::kCrc) block.pop_back();  // a CRC block has one byte more
    EXPECT_EQ(Send(e, block), r.taken ? kAck : kNak)
        << int(r.setting) << " " << int(r.sent);
  }
}

TEST(BlockReceiver, BadBlocksAreRefusedAndRepeatsStoredOnce) {
  std::vector<std::uint16_t> px(700);  // 1414 bytes: two blocks
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint16_t(i * 37);
  auto stream = Stream(35, 20, 300, px);
  ASSERT_EQ(stream.size(), 2048u);
  Engine e(testutil::OnConfig());
  EXPECT_EQ(Exchange(e, "IMAGE", 0), "C");

  std::string bad_crc = Block(stream, 0, Check::kCrc);
  // Flips one data bit, so the CRC no longer matches.
  bad_crc[500] ^= 0x01;
  EXPECT_EQ(Send(e, bad_crc), kNak);
  std::string bad_complement = Block(stream, 0, Check::kCrc);
  // The number and its complement no longer agree.
  bad_complement[2] = char(bad_complement[2] ^ 0x10);
  EXPECT_EQ(Send(e, bad_complement), kNak);
  EXPECT_EQ(e.State().blocks_received, 0u);

  EXPECT_EQ(Send(e, Block(stream, 0, Check::kCrc)), kAck);
  EXPECT_EQ(Send(e, Block(stream, 0, Check::kCrc)), kAck);  // the ACK was lost: sent again
  // The repeated block was acknowledged but not counted again.
  EXPECT_EQ(e.State().blocks_received, 1u);
  EXPECT_EQ(Send(e, Block(stream, 1, Check::kCrc)), kAck);
  EXPECT_EQ(Send(e, "\x04"), kAck + ":");
  auto pic = e.State().picture;
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->pixels, px);
  EXPECT_EQ(pic->zoom, 300u);
}

TEST(BlockReceiver, OutOfSequenceBlockCancelsUntilTheHostsCan) {
  auto stream = Stream(1, 1, 100, {0xABCD});
  Engine e(testutil::OnConfig());
  Exchange(e, "IMAGE", 0);
  std::string third = Block(stream, 0, Check::kCrc);
  // Number 3 with a matching complement of 252 is well framed but not the block expected next.
  third[1] = 3;
  third[2] = char(252);
  EXPECT_EQ(Send(e, third), kCan2);
  EXPECT_EQ(e.State().transfer, TransferPhase::kCancelled);
  // A block the host had already started is framed and dropped, then its CAN CAN ends it.
  EXPECT_EQ(Send(e, Block(stream, 0, Check::kCrc)), "");
  EXPECT_EQ(Send(e, kCan2), ":");
  EXPECT_EQ(Exchange(e, "PWR?", 0), "PWR=01\r:");
  EXPECT_FALSE(e.State().picture);
}

TEST(BlockReceiver, HostCanAbortsAndNothingIsShown) {
  auto stream = Stream(1, 1, 100, {0xABCD});
  Engine e(testutil::OnConfig());
  Exchange(e, "IMAGE", 0);
  EXPECT_EQ(Send(e, Block(stream, 0, Check::kCrc)), kAck);
  EXPECT_EQ(Send(e, kCan2), ":");
  EXPECT_EQ(e.State().transfer, TransferPhase::kNone);
  EXPECT_FALSE(e.State().picture);
  EXPECT_EQ(Exchange(e, "MUTE?", 0), "MUTE=OFF\r:");
}

// 257 blocks push the block number past 255.
TEST(BlockReceiver, BlockNumbersWrapAfter255) {
  // 257 blocks: a 1x1 picture followed by padding; block index 255 carries number 0.
  std::vector<std::uint8_t> stream(257 * 1024, 0x1A);
  auto head = Stream(1, 1, 100, {0x5555});
  // 16 bytes: the 14-byte header and the one pixel.
  std::copy(head.begin(), head.begin() + 16, stream.begin());
  Engine e(testutil::OnConfig());
  Exchange(e, "IMAGE", 0);
  for (unsigned i = 0; i < 257; ++i) {
    std::string b = Block(stream, i, Check::kCrc);
    if (i == 255) {
      // Index 255 gives number 256, which truncates to 0, and its complement 255.
      ASSERT_EQ(b[1], 0);
      ASSERT_EQ(std::uint8_t(b[2]), 255);
    }
    ASSERT_EQ(Send(e, b), kAck) << "block " << i;
  }
  EXPECT_EQ(e.State().blocks_received, 257u);
  EXPECT_EQ(Send(e, "\x04"), kAck + ":");
  ASSERT_TRUE(e.State().picture);
  EXPECT_EQ(e.State().picture->pixels[0], 0x5555);
}

TEST(BlockReceiver, PartialBlockTimesOutWithNakAndNoiseIsPurged) {
  auto stream = Stream(1, 1, 100, {1});
  Config c = testutil::OnConfig();
  // A block left half-sent at 100 is due to time out at 1100.
  c.block_idle_ms = 1000;
  Engine e(c);
  Exchange(e, "IMAGE", 0);
  std::string b = Block(stream, 0, Check::kCrc);
  FeedText(e, b.substr(0, 600), 100);
  EXPECT_EQ(e.NextDue(), std::optional<std::uint64_t>(1100));
  EXPECT_EQ(TakeAll(e, 1099), "");
  EXPECT_EQ(TakeAll(e, 1100), kNak);
  // The whole block again is taken.
  EXPECT_EQ(Send(e, b, 2000), kAck);
  // Noise between blocks: nothing until the line is quiet, then NAK.
  EXPECT_EQ(Send(e, "xyz\x02", 3000), "");
  EXPECT_EQ(TakeAll(e, 4000), kNak);
  // Block 0 was already taken at 2000, so this is a repeat that is acknowledged.
  EXPECT_EQ(Send(e, Block(Stream(1, 1, 100, {1}), 0, Check::kCrc), 4100), kAck);  // a repeat
}

TEST(BlockReceiver, LinesWhileWaitingForTheFirstBlockAreServed) {
  Engine e(testutil::OnConfig());
  EXPECT_EQ(Exchange(e, "IMAGE", 0), "C");
  // A repeated IMAGE gets "C" again, and any other line leaves the transfer and is served as a
  // command.
  EXPECT_EQ(Exchange(e, "IMAGE", 0), "C");  // the host asks again
  EXPECT_EQ(Exchange(e, "SPEED 00", 0), ":");
  EXPECT_EQ(e.State().transfer, TransferPhase::kNone);
}

TEST(BlockReceiver, IdleTransferFallsBackToCommands) {
  Config c = testutil::OnConfig();
  c.transfer_idle_ms = 5000;
  Engine e(c);
  Exchange(e, "IMAGE", 0);
  // The timeout counts from the IMAGE line at 0, so 4999 is still within it and 5000 ends it.
  e.Advance(4999);
  EXPECT_EQ(e.State().transfer, TransferPhase::kWaitingFirstBlock);
  e.Advance(5000);
  EXPECT_EQ(e.State().transfer, TransferPhase::kNone);
  EXPECT_EQ(Exchange(e, "PWR?", 6000), "PWR=01\r:");
}

TEST(BlockReceiver, BrokenPictureStreamsAreRejected) {
  struct Row {
    std::vector<std::uint8_t> stream;
    const char* why;
  };
  auto no_magic = Stream(2, 2, 100, {1, 2, 3, 4});
  no_magic[0] = 0;
  auto too_big = Stream(2, 2, 100, {1, 2, 3, 4});
  too_big[2] = 0x01;  // 258 wide: 2*258*2 + 14 > 1024
  auto zero = Stream(2, 2, 100, {1, 2, 3, 4});
  // Height low byte 0 makes a 2x0 picture.
  zero[5] = 0;
  for (const Row& r : {Row{no_magic, "no header"}, Row{too_big, "too big"}, Row{zero, "zero"}}) {
    Engine e(testutil::OnConfig());
    Exchange(e, "IMAGE", 0);
    // Blocks pass the framing checks. The picture is checked only at EOT, and a rejected picture
    // leaves only an event behind.
    EXPECT_EQ(Send(e, Block(r.stream, 0, Check::kCrc)), kAck) << r.why;
    EXPECT_EQ(Send(e, "\x04"), kAck + ":") << r.why;
    EXPECT_FALSE(e.State().picture) << r.why;
    bool logged = false;
    for (const Event& ev : e.TakeEvents())
      if (ev.kind == Event::Kind::kPicture && ev.text.rfind("rejected", 0) == 0) logged = true;
    EXPECT_TRUE(logged) << r.why;
  }
}

TEST(BlockReceiver, Crc16XmodemCheckValue) {
  const char* text = "123456789";
  // 0x31C3 is the standard check value for CRC-16/XMODEM.
  EXPECT_EQ(Crc16Xmodem(reinterpret_cast<const std::uint8_t*>(text), 9), 0x31C3);
}

}  // namespace
}  // namespace projsim
