#include "sek_sdk_private/src/call_engine/resend_cache/packet_assembler.h"

#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

AudioFrameRef makeFrame(uint16_t seq, uint8_t mark = 1, size_t payload_size = 20,
                        uint8_t payload_type = 111, uint32_t timestamp = 0) {
  auto frame = std::make_shared<AudioFrameRecord>();
  frame->seq = seq;
  frame->mark = mark;
  frame->payload.assign(payload_size, 'x');
  frame->payloadType = payload_type;
  frame->timestamp = timestamp != 0 ? timestamp : seq * 960u;
  return frame;
}

std::vector<uint16_t> seqsOf(const AssembledPacket& packet) {
  std::vector<uint16_t> seqs;
  for (const AudioFrameRef& frame : packet.frames) seqs.push_back(frame->seq);
  return seqs;
}

std::vector<std::vector<uint16_t>> seqsOf(const std::vector<AssembledPacket>& packets) {
  std::vector<std::vector<uint16_t>> all;
  for (const AssembledPacket& packet : packets) all.push_back(seqsOf(packet));
  return all;
}

class PacketAssemblerTest : public ::testing::Test {
 protected:
  // Hands a frame over and assembles as the call manager does; the packet's
  // frame numbers, empty when none went out.
  std::vector<uint16_t> send(const AudioFrameRef& frame) {
    assembler_.onFrame(frame);
    AssembledPacket packet;
    return assembler_.assemble(&packet) ? seqsOf(packet) : std::vector<uint16_t>{};
  }

  testing::FakeClock clock_;
  PacketAssembler assembler_{300, clock_.source()};
};

TEST_F(PacketAssemblerTest, ByDefaultEveryMarkedFrameGoesAloneAtOnce) {
  assembler_.onFrame(makeFrame(1, 3, 100));
  AssembledPacket packet;
  ASSERT_TRUE(assembler_.assemble(&packet));
  EXPECT_EQ(seqsOf(packet), std::vector<uint16_t>{1});
  EXPECT_EQ(packet.mark, 3);
  EXPECT_EQ(packet.payloadType, 111);
  EXPECT_EQ(packet.size, 33 + 13 + 100);
  EXPECT_EQ(packet.frames[0]->sentTime, clock_.now);
  EXPECT_EQ(send(makeFrame(2)), std::vector<uint16_t>{2});
  EXPECT_FALSE(assembler_.assemble(&packet));  // nothing waits
  EXPECT_FALSE(assembler_.assemble(nullptr));
}

TEST_F(PacketAssemblerTest, ThreeOneGroupingRepeatsOneFramePerPacket) {
  ASSERT_TRUE(assembler_.setFecParameters(3, 1));
  EXPECT_TRUE(send(makeFrame(1)).empty());
  EXPECT_TRUE(send(makeFrame(2)).empty());
  EXPECT_EQ(send(makeFrame(3)), (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(assembler_.pendingCount(), 1u);  // 3 rides again
  EXPECT_TRUE(send(makeFrame(4)).empty());
  EXPECT_EQ(send(makeFrame(5)), (std::vector<uint16_t>{3, 4, 5}));
}

TEST_F(PacketAssemblerTest, AnUnmarkedFrameFlushesWhatFitsAndEmptiesPending) {
  ASSERT_TRUE(assembler_.setFecParameters(5, 0));
  for (uint16_t seq = 1; seq <= 3; ++seq) EXPECT_TRUE(send(makeFrame(seq, 1, 400)).empty());
  // 3 x (13 + 400) > 1167: two fit, the unmarked fourth would be third.
  EXPECT_EQ(send(makeFrame(4, 0, 400)), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(assembler_.pendingCount(), 0u);

  // Once sent, an unmarked frame is passed over, marked ones are taken again.
  EXPECT_EQ(send(makeFrame(5, 0, 10)), std::vector<uint16_t>{5});
  std::vector<AssembledPacket> packets;
  ASSERT_TRUE(assembler_.setFecParameters(1, 0));
  EXPECT_FALSE(assembler_.resend({5}, &packets));  // 6 missing
  send(makeFrame(6, 1, 10));
  EXPECT_FALSE(assembler_.resend({5}, &packets));
  EXPECT_TRUE(assembler_.resend({1, 5}, &packets));
  EXPECT_EQ(seqsOf(packets), (std::vector<std::vector<uint16_t>>{{1}}));
}

TEST_F(PacketAssemblerTest, FrameSizeLimitIsOneThousandOneHundredFiftyFourBytes) {
  testing::LogCapture log;
  EXPECT_EQ(send(makeFrame(1, 1, 1154)), std::vector<uint16_t>{1});
  assembler_.onFrame(makeFrame(2, 1, 1155));
  EXPECT_EQ(assembler_.cachedFrameCount(), 1u);
  EXPECT_EQ(log.count("PacketAssembler: large frame size 1155 is discarded"), 1);
}

TEST_F(PacketAssemblerTest, FecParametersNeedKBelowN) {
  struct Case {
    uint8_t n, k;
    bool taken;
  };
  for (const Case& c : {Case{0, 0, false}, Case{3, 3, false}, Case{3, 2, true}, Case{1, 0, true}}) {
    PacketAssembler fresh(300);
    ASSERT_TRUE(fresh.setFecParameters(2, 1));
    EXPECT_EQ(fresh.setFecParameters(c.n, c.k), c.taken) << int(c.n) << "," << int(c.k);
    uint8_t n = 0, k = 0;
    fresh.getFecParameters(n, k);
    EXPECT_EQ(n, c.taken ? c.n : 2);
    EXPECT_EQ(k, c.taken ? c.k : 1);
  }
}

TEST_F(PacketAssemblerTest, ResendNeedsTheFollowingFrameCloseEnough) {
  struct Case {
    const char* name;
    bool storeNext;
    uint8_t nextMark;
    uint32_t gap;
    bool packed;
  };
  const Case cases[] = {
      {"next missing", false, 1, 960, false},
      {"unmarked 6400 later", true, 0, 6400, true},
      {"unmarked 6401 later", true, 0, 6401, false},
      {"marked far later", true, 1, 90000, true},
  };
  for (const Case& c : cases) {
    PacketAssembler fresh(300, clock_.source());
    fresh.onFrame(makeFrame(10, 1, 20, 111, 1000));
    AssembledPacket packet;
    fresh.assemble(&packet);
    if (c.storeNext) {
      fresh.onFrame(makeFrame(11, c.nextMark, 20, 111, 1000 + c.gap));
      fresh.assemble(&packet);
    }
    std::vector<AssembledPacket> packets;
    EXPECT_EQ(fresh.resend({10}, &packets), c.packed) << c.name;
    EXPECT_EQ(packets.size(), c.packed ? 1u : 0u) << c.name;
  }
}

TEST_F(PacketAssemblerTest, AResendSendsEachRequestedFrameOnceAndRefusesJunk) {
  for (uint16_t seq = 100; seq <= 110; ++seq) send(makeFrame(seq));
  std::vector<AssembledPacket> packets;
  // 50 to 99 were never cached; 104 and 105 are.
  std::set<uint16_t> requested = {104, 105};
  for (uint16_t seq = 50; seq < 100; ++seq) requested.insert(seq);
  ASSERT_TRUE(assembler_.resend(requested, &packets));
  EXPECT_EQ(seqsOf(packets), (std::vector<std::vector<uint16_t>>{{104}, {105}}));
  EXPECT_EQ(assembler_.pendingCount(), 0u);

  // More numbers than the cache can hold is no real request.
  std::set<uint16_t> huge;
  for (uint16_t seq = 0; seq <= 300; ++seq) huge.insert(static_cast<uint16_t>(seq + 10));
  EXPECT_FALSE(assembler_.resend(huge, &packets));
  EXPECT_TRUE(packets.empty());
  EXPECT_EQ(assembler_.pendingCount(), 0u);
}

TEST_F(PacketAssemblerTest, CapacityOneKeepsOnlyTheNewestFrame) {
  PacketAssembler small(1, clock_.source());
  AssembledPacket packet;
  small.onFrame(makeFrame(10));
  small.assemble(&packet);
  small.onFrame(makeFrame(11));
  small.assemble(&packet);
  EXPECT_EQ(small.cachedFrameCount(), 1u);
  std::vector<AssembledPacket> packets;
  EXPECT_FALSE(small.resend({10}, &packets));
  EXPECT_TRUE(packets.empty());
}

TEST_F(PacketAssemblerTest, StaleFramesGoThreeSecondsAfterTheyWentOut) {
  const uint64_t start = clock_.now;
  send(makeFrame(1));
  clock_.advance(1);
  send(makeFrame(2));
  assembler_.dropStale(start + 2999);
  EXPECT_EQ(assembler_.cachedFrameCount(), 2u);
  assembler_.dropStale(start + 3000);  // frame 1 went out 3000 ms ago, frame 2 2999
  EXPECT_EQ(assembler_.cachedFrameCount(), 1u);

  // A frame never sent goes as soon as it is the oldest.
  ASSERT_TRUE(assembler_.setFecParameters(3, 0));
  assembler_.onFrame(makeFrame(3));
  assembler_.dropStale(start + 4000);
  EXPECT_EQ(assembler_.cachedFrameCount(), 0u);
}

TEST_F(PacketAssemblerTest, ANewPayloadTypeStartsAfresh) {
  ASSERT_TRUE(assembler_.setFecParameters(3, 0));
  send(makeFrame(1, 1, 20, 111));
  send(makeFrame(2, 1, 20, 111));
  EXPECT_EQ(assembler_.pendingCount(), 2u);
  send(makeFrame(3, 1, 20, 9));
  EXPECT_EQ(assembler_.cachedFrameCount(), 1u);
  EXPECT_EQ(assembler_.pendingCount(), 1u);
  EXPECT_EQ(assembler_.payloadType(), 9);

  assembler_.reset();
  EXPECT_EQ(assembler_.payloadType(), -1);
  AssembledPacket packet;
  EXPECT_FALSE(assembler_.assemble(&packet));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
