// Transport-wide feedback: building the status chunks and deltas, and
// reading them back.
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_support.h"

namespace webrtc {
namespace rtcp {
namespace {

using test::Bytes;
using test::hexBytes;
using test::HexText;
using test::ParseSingle;
using test::Serialize;
using test::WarningLog;

constexpr int64_t kBaseUs = 1000 * TransportFeedback::kBaseScaleFactor;  // 1000 ticks

std::string Describe(const TransportFeedback& feedback) {
  std::string text = HexText(feedback.sender_ssrc()) + ">" + HexText(feedback.media_ssrc()) +
                     " base " + std::to_string(feedback.GetBaseSequence()) + " count " +
                     std::to_string(feedback.GetPacketStatusCount()) + " ref " +
                     std::to_string(feedback.GetBaseTimeTicks()) + " fb " +
                     std::to_string(feedback.GetFeedbackSequenceNumber()) + " [";
  for (const TransportFeedback::ReceivedPacket& packet : feedback.GetReceivedPackets()) {
    text +=
        " " + std::to_string(packet.sequence_number()) + ":" + std::to_string(packet.delta_ticks());
  }
  return text + " ]";
}

// The chunks of a written message, after its 20 fixed bytes.
std::vector<uint16_t> Chunks(const Bytes& bytes, size_t count) {
  std::vector<uint16_t> chunks;
  for (size_t i = 0; i < count; ++i) chunks.push_back(bytes[20 + 2 * i] << 8 | bytes[21 + 2 * i]);
  return chunks;
}

// Adds one packet per symbol (0: skipped, 1: 1 tick later, 2: 1 tick earlier).
TransportFeedback WithSymbols(const std::vector<int>& symbols) {
  TransportFeedback feedback;
  feedback.SetBase(0, kBaseUs);
  int64_t time_us = kBaseUs;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (symbols[i] == 0) continue;
    time_us += symbols[i] == 1 ? 250 : -250;
    EXPECT_TRUE(feedback.AddReceivedPacket(static_cast<uint16_t>(i), time_us));
  }
  return feedback;
}

TEST(TransportFeedbackTest, RunOfTenPackets) {
  TransportFeedback feedback;
  feedback.SetSenderSsrc(1);
  feedback.SetMediaSsrc(2);
  feedback.SetBase(100, kBaseUs);
  feedback.SetFeedbackSequenceNumber(7);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(feedback.AddReceivedPacket(100 + i, kBaseUs + 10000 * (i + 1)));
  }
  EXPECT_EQ(feedback.BlockLength(), 32u);
  EXPECT_EQ(Serialize(feedback), hexBytes("8fcd0007 00000001 00000002 0064000a 0003e807 200a"
                                          "28282828 28282828 2828"));
  TransportFeedback read;
  ASSERT_TRUE(ParseSingle(Serialize(feedback), &read));
  EXPECT_EQ(Describe(read), Describe(feedback));
  EXPECT_EQ(read.GetBaseTimeUs(), kBaseUs);
  EXPECT_EQ(read.GetReceivedPackets()[9].delta_us(), 10000);
}

TEST(TransportFeedbackTest, LostPacketMakesATwoBitVector) {
  TransportFeedback feedback;
  feedback.SetBase(1, kBaseUs);
  ASSERT_TRUE(feedback.AddReceivedPacket(1, kBaseUs + 1000));
  ASSERT_TRUE(feedback.AddReceivedPacket(2, kBaseUs + 2000));
  ASSERT_TRUE(feedback.AddReceivedPacket(4, kBaseUs + 3000));
  const Bytes bytes = Serialize(feedback);
  EXPECT_EQ(Chunks(bytes, 1),
            (std::vector<uint16_t>{0xC000 | 1 << 12 | 1 << 10 | 0 << 8 | 1 << 6}));
  EXPECT_EQ(Bytes(bytes.begin() + 22, bytes.end()), hexBytes("040404 000000"));
  EXPECT_EQ(feedback.GetPacketStatusCount(), 4);
}

TEST(TransportFeedbackTest, ChunkKinds) {
  struct Case {
    const char* name;
    std::vector<int> symbols;
    std::vector<uint16_t> chunks;
  };
  const Case cases[] = {
      {"fourteen of 0 and 1, then a fifteenth",
       {1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1},
       {0x8000 | 0x2000 | 0x0800 | 0x0400 | 0x0080 | 0x0040 | 0x0020 | 0x0010 | 0x0004 | 0x0001,
        0x2001}},
      {"seven with a 2, then an eighth",
       {1, 2, 1, 1, 1, 1, 1, 1},
       {0xC000 | 1 << 12 | 2 << 10 | 1 << 8 | 1 << 6 | 1 << 4 | 1 << 2 | 1, 0x2001}},
      {"eight of 0 and 1, then a 2",
       {1, 0, 1, 0, 1, 0, 1, 0, 2},
       {0xC000 | 1 << 12 | 1 << 8 | 1 << 4 | 1, 0xC000 | 0 << 12 | 2 << 10}},
      {"a run of equal large ones", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0x4000 | 10}},
      {"a run, then a different one", {1, 1, 1, 1, 1, 1, 1, 1, 2}, {0x2000 | 8, 0x4001}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const TransportFeedback feedback = WithSymbols(row.symbols);
    const Bytes bytes = Serialize(feedback);
    EXPECT_EQ(Chunks(bytes, row.chunks.size()), row.chunks);
    TransportFeedback read;
    ASSERT_TRUE(ParseSingle(bytes, &read));
    EXPECT_EQ(Describe(read), Describe(feedback));
    EXPECT_EQ(Serialize(read), bytes);
  }
}

TEST(TransportFeedbackTest, DeltaWidths) {
  TransportFeedback feedback;
  feedback.SetBase(0, kBaseUs);
  ASSERT_TRUE(feedback.AddReceivedPacket(0, kBaseUs + 255 * 250));        // 255 ticks
  ASSERT_TRUE(feedback.AddReceivedPacket(1, kBaseUs + 511 * 250));        // 256 ticks
  ASSERT_TRUE(feedback.AddReceivedPacket(2, kBaseUs + 510 * 250));        // -1 tick
  ASSERT_TRUE(feedback.AddReceivedPacket(3, kBaseUs + 510 * 250 + 124));  // rounds to 0
  ASSERT_TRUE(feedback.AddReceivedPacket(4, kBaseUs + 509 * 250 + 124));  // rounds to -1
  const Bytes bytes = Serialize(feedback);
  // Symbols 1 2 2 1 2 as a two-bit vector; deltas ff, 0100, ffff, 00, ffff.
  EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.end()), hexBytes("da60 ff 0100 ffff 00 ffff 0000"));
  TransportFeedback read;
  ASSERT_TRUE(ParseSingle(bytes, &read));
  EXPECT_EQ(Describe(read), "0>0 base 0 count 5 ref 1000 fb 0 [ 0:255 1:256 2:-1 3:0 4:-1 ]");
}

TEST(TransportFeedbackTest, RefusedAdds) {
  WarningLog log;
  TransportFeedback feedback;
  feedback.SetBase(10, kBaseUs);
  ASSERT_TRUE(feedback.AddReceivedPacket(10, kBaseUs));
  // 20 seconds later: 80000 ticks do not fit 16 bits.
  EXPECT_FALSE(feedback.AddReceivedPacket(11, kBaseUs + 20000000));
  EXPECT_TRUE(log.contains("Delta value too large ( >= 2^16 ticks )"));
  EXPECT_TRUE(feedback.AddReceivedPacket(11, kBaseUs + 8191750));  // 32767 ticks
  // The same or an older number.
  log.Clear();
  EXPECT_FALSE(feedback.AddReceivedPacket(11, kBaseUs + 8192000));
  EXPECT_FALSE(feedback.AddReceivedPacket(5, kBaseUs + 8192000));
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(feedback.GetPacketStatusCount(), 2);
  EXPECT_EQ(feedback.GetReceivedPackets().size(), 2u);

  // At most 65535 sequence numbers; lost ones count too.
  TransportFeedback full;
  full.SetBase(0, kBaseUs);
  // Each step at most 32767 ahead, or the number counts as older.
  for (uint16_t sequence : {0, 30000, 60000, 65534}) {
    ASSERT_TRUE(full.AddReceivedPacket(sequence, kBaseUs));
  }
  EXPECT_EQ(full.GetPacketStatusCount(), 65535);
  EXPECT_FALSE(full.AddReceivedPacket(65535, kBaseUs));
  EXPECT_FALSE(full.AddReceivedPacket(0x8000, kBaseUs));
  TransportFeedback read;
  ASSERT_TRUE(ParseSingle(Serialize(full), &read));
  EXPECT_EQ(read.GetPacketStatusCount(), 65535);
  EXPECT_EQ(read.GetReceivedPackets().size(), 4u);
}

TEST(TransportFeedbackTest, BaseTimeWrapsWithItsPeriod) {
  TransportFeedback feedback;
  const int64_t wrap = TransportFeedback::kTimeWrapPeriodUs;
  feedback.SetBase(0, 3 * wrap + wrap - TransportFeedback::kBaseScaleFactor);
  EXPECT_EQ(feedback.GetBaseTimeTicks(), (1 << 24) - 1);
  // 65 ms later, across the wrap: 260 ticks.
  ASSERT_TRUE(feedback.AddReceivedPacket(0, 4 * wrap + 1000));
  EXPECT_EQ(feedback.GetReceivedPackets()[0].delta_ticks(), 260);
  // Reference-time bytes 80 00 00 read as -8388608.
  TransportFeedback read;
  ASSERT_TRUE(
      ParseSingle(hexBytes("8fcd0005 00000001 00000002 00010001 80000000 20010a00"), &read));
  EXPECT_EQ(read.GetBaseTimeTicks(), -8388608);
  EXPECT_EQ(read.GetBaseTimeUs(), int64_t{-8388608} * 64000);
}

// A delta is reduced modulo the base time's wrap before it is scaled: a
// packet a whole number of wraps away (give or take) is as near as the
// remainder says, one within (-wrap, wrap / 2] is as far as it is.
TEST(TransportFeedbackTest, DeltasReduceModuloTheWrap) {
  const int64_t wrap = TransportFeedback::kTimeWrapPeriodUs;
  struct Case {
    const char* name;
    int64_t delta_us;
    bool added;
    int16_t ticks;
  };
  const Case cases[] = {
      {"a wrap less 1 ms", wrap - 1000, true, -4},
      {"a wrap", wrap, true, 0},
      {"a wrap and one tick", wrap + 250, true, 1},
      {"two wraps and two ticks", 2 * wrap + 500, true, 2},
      {"back a wrap", -wrap, true, 0},
      {"back a wrap and 1 ms", -wrap - 1000, true, -4},
      {"back two wraps and one tick", -2 * wrap - 250, true, -1},
      {"half a wrap", wrap / 2, false, 0},
      {"half a wrap and one tick", wrap / 2 + 250, false, 0},
      {"back a wrap less one tick", -wrap + 250, false, 0},
      {"one tick", 250, true, 1},
      {"back one tick", -250, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WarningLog log;
    TransportFeedback feedback;
    feedback.SetBase(0, kBaseUs);
    EXPECT_EQ(feedback.AddReceivedPacket(0, kBaseUs + c.delta_us), c.added);
    EXPECT_EQ(log.contains("Delta value too large ( >= 2^16 ticks )"), !c.added);
    if (c.added) {
      ASSERT_EQ(feedback.GetReceivedPackets().size(), 1u);
      EXPECT_EQ(feedback.GetReceivedPackets()[0].delta_ticks(), c.ticks);
    }
  }
}

// The parse rows, run against the class and against the read-in-place view.
std::vector<test::ParseCase> FeedbackParseCases() {
  return {
      {"one packet", "8fcd0005 00000001 00000002 00010001 00000000 20010a00",
       "1>2 base 1 count 1 ref 0 fb 0 [ 1:10 ]"},
      {"large, small, lost", "8fcd0006 00000001 00000002 000a0003 00000005 e400ff38 0a000000",
       "1>2 base 10 count 3 ref 0 fb 5 [ 10:-200 11:10 ]"},
      {"one-bit vector", "8fcd0005 00000001 00000002 0000000e 00000000 80010a00",
       "1>2 base 0 count 14 ref 0 fb 0 [ 13:10 ]"},
      {"run longer than the count", "8fcd0005 00000001 00000002 00070002 00000000 20ff0102",
       "1>2 base 7 count 2 ref 0 fb 0 [ 7:1 8:2 ]"},
      {"status count 0", "8fcd0005 00000001 00000002 00010000 00000000 20010a00",
       "!Empty feedback messages not allowed."},
      {"payload of 16 bytes", "8fcd0004 00000001 00000002 00010001 00000000",
       "!Buffer too small (16 bytes) to fit a FeedbackPacket. Minimum size = 18"},
      {"chunks missing", "afcd0005 00000001 00000002 00010005 00000000 20010002",
       "!Buffer overflow while parsing packet."},
      {"deltas missing", "8fcd0005 00000001 00000002 00010003 00000000 2003 0a00",
       "!Buffer overflow while parsing packet."},
      {"symbol 3", "8fcd0005 00000001 00000002 00010001 00000000 60010a00",
       "!Invalid delta_size for seq_no 1"},
      // Vectors with the deltas well inside the payload (read on the
      // fast path) and a symbol 3 found there.
      {"two-bit vector, long payload",
       "8fcd0009 00000001 00000002 00010007 00000000 e461ff38 0a0b0064 0c000000 00000000 "
       "00000000",
       "1>2 base 1 count 7 ref 0 fb 0 [ 1:-200 2:10 4:11 5:100 7:12 ]"},
      {"one-bit vector, long payload",
       "8fcd0009 00000001 00000002 0000000e 00000000 ac010102 03040000 00000000 00000000 "
       "00000000",
       "1>2 base 0 count 14 ref 0 fb 0 [ 0:1 2:2 3:3 13:4 ]"},
      {"symbol 3, long payload",
       "8fcd0009 00000001 00000002 00010007 00000000 dc000a00 00000000 00000000 00000000 "
       "00000000",
       "!Invalid delta_size for seq_no 2"},
  };
}

// Describe's text of a view.
std::string DescribeView(const TransportFeedbackView& view) {
  std::string text = HexText(view.sender_ssrc()) + ">" + HexText(view.media_ssrc()) + " base " +
                     std::to_string(view.GetBaseSequence()) + " count " +
                     std::to_string(view.GetPacketStatusCount()) + " ref " +
                     std::to_string(view.GetBaseTimeTicks()) + " fb " +
                     std::to_string(view.GetFeedbackSequenceNumber()) + " [";
  view.ForEachReceivedPacket([&](uint16_t sequence, int16_t delta_ticks, uint8_t) {
    text += " " + std::to_string(sequence) + ":" + std::to_string(delta_ticks);
  });
  return text + " ]";
}

// A view read while its bytes are there (the table's buffers are
// temporaries): its text, empty until it parsed.
struct ParsedView {
  bool Parse(const CommonHeader& header) {
    TransportFeedbackView view;
    if (!view.Parse(header)) return false;
    text = DescribeView(view);
    return true;
  }
  std::string text;
};

TEST(TransportFeedbackTest, ParseTable) {
  test::ExpectParseTable<TransportFeedback>(FeedbackParseCases(), Describe);
  test::ExpectParseTable<ParsedView>(FeedbackParseCases(),
                                     [](const ParsedView& view) { return view.text; });

  // A refused parse leaves the message cleared.
  TransportFeedback feedback = WithSymbols({1, 1, 1});
  EXPECT_FALSE(
      ParseSingle(hexBytes("8fcd0005 00000001 00000002 00010003 00000000 20030a00"), &feedback));
  EXPECT_EQ(feedback.GetPacketStatusCount(), 0);
  EXPECT_TRUE(feedback.GetReceivedPackets().empty());
  EXPECT_EQ(feedback.BlockLength(), 20u);
}

// The lines of `log` from the text of the message on (without where it was
// logged from).
std::vector<std::string> Messages(const WarningLog& log) {
  std::vector<std::string> messages;
  for (const std::string& line : log.lines()) {
    size_t at = std::string::npos;
    for (const char* start : {"Invalid delta_size", "Buffer ", "Empty feedback"}) {
      at = std::min(at, line.find(start));
    }
    messages.push_back(at == std::string::npos ? line : line.substr(at));
  }
  return messages;
}

// Written messages of random content, then damaged (bits of the chunks
// flipped, the payload cut short): the view accepts what the class accepts,
// reads the same packets with the same widths, and refuses with the same
// warning. The later rounds hold only one-byte deltas, so that one-bit
// vectors come several in a row.
TEST(TransportFeedbackTest, ViewAgreesWithTheClassOnDamagedMessages) {
  std::mt19937 random(7);
  WarningLog log;
  EXPECT_EQ(TransportFeedbackView().fci_size(), 0u);
  size_t accepted = 0;
  size_t refused = 0;
  for (int round = 0; round < 800; ++round) {
    const bool narrow_deltas = round >= 400;
    TransportFeedback written;
    written.SetBase(static_cast<uint16_t>(random()), kBaseUs);
    int64_t time_us = kBaseUs;
    uint16_t sequence = written.GetBaseSequence();
    const int count = 1 + static_cast<int>(random() % (narrow_deltas ? 150 : 60));
    for (int i = 0; i < count; ++i) {
      const int step =
          narrow_deltas ? 2 + static_cast<int>(random() % 6) : static_cast<int>(random() % 8);
      time_us += step == 0 ? -1000 : step == 1 ? 100000 : 250 * step;
      sequence = static_cast<uint16_t>(sequence + 1 + (random() % 5 == 0 ? random() % 20 : 0));
      if (!written.AddReceivedPacket(sequence, time_us)) break;
    }
    Bytes bytes = Serialize(written);
    const size_t chunk_bytes = bytes.size() - 20;
    for (int damage = random() % 3; damage > 0; --damage) {
      bytes[20 + random() % chunk_bytes] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    if (random() % 3 == 0) {
      // Fewer words, with the header's length to match.
      const size_t words = (bytes.size() - 20) / 4;
      const size_t keep = 20 + 4 * (random() % (words + 1));
      bytes.resize(keep);
      bytes[3] = static_cast<uint8_t>(keep / 4 - 1);
    }
    SCOPED_TRACE(round);
    TransportFeedback feedback;
    log.Clear();
    const bool class_parsed = ParseSingle(bytes, &feedback);
    const std::vector<std::string> class_lines = Messages(log);
    TransportFeedbackView view;
    log.Clear();
    ASSERT_EQ(ParseSingle(bytes, &view), class_parsed);
    EXPECT_EQ(Messages(log), class_lines);
    if (!class_parsed) {
      ++refused;
      continue;
    }
    ++accepted;
    EXPECT_EQ(DescribeView(view), Describe(feedback));
    // The raw feedback handed on is everything after the two SSRCs.
    EXPECT_EQ(Bytes(view.fci(), view.fci() + view.fci_size()),
              Bytes(bytes.begin() + 12, bytes.end()));
    std::vector<uint8_t> widths;
    view.ForEachReceivedPacket(
        [&](uint16_t, int16_t, uint8_t delta_size) { widths.push_back(delta_size); });
    ASSERT_EQ(widths.size(), feedback.GetReceivedPackets().size());
    EXPECT_EQ(view.received_count(), widths.size());
    for (size_t i = 0; i < widths.size(); ++i) {
      EXPECT_EQ(widths[i], feedback.GetReceivedPackets()[i].delta_size());
    }
  }
  // Both outcomes occur often enough to mean something.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(refused, 50u);
}

TEST(TransportFeedbackTest, NothingReportedWritesNothing) {
  TransportFeedback feedback;
  feedback.SetBase(0, kBaseUs);
  uint8_t buffer[64];
  size_t index = 0;
  EXPECT_FALSE(feedback.Create(buffer, &index, sizeof(buffer), [](rtc::ArrayView<const uint8_t>) {
    ADD_FAILURE() << "nothing to deliver";
  }));
  EXPECT_EQ(index, 0u);
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
