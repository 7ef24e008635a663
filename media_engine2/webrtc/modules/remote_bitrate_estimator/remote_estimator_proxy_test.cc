#include "media_engine2/webrtc/modules/remote_bitrate_estimator/remote_estimator_proxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

class RecordingFeedbackSender : public TransportFeedbackSenderInterface {
 public:
  bool SendTransportFeedback(rtcp::TransportFeedback* packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent.push_back(*packet);
    return true;
  }
  std::vector<uint16_t> Sequences(size_t index) const {
    std::vector<uint16_t> sequences;
    for (const auto& packet : sent[index].GetReceivedPackets()) {
      sequences.push_back(packet.sequence_number());
    }
    return sequences;
  }
  std::mutex mutex_;
  std::vector<rtcp::TransportFeedback> sent;
};

ReceivedPacketHeader Header(uint32_t ssrc, uint16_t transport_seq) {
  ReceivedPacketHeader header;
  header.ssrc = ssrc;
  header.extension.has_transport_sequence_number = true;
  header.extension.transport_sequence_number = transport_seq;
  return header;
}

class RemoteEstimatorProxyTest : public ::testing::Test {
 protected:
  void Arrive(uint16_t seq, int64_t arrival_ms, uint32_t ssrc = 1234) {
    proxy_.IncomingPacket(arrival_ms, 100, Header(ssrc, seq));
  }

  SimulatedClock clock_{1000000};
  RecordingFeedbackSender sender_;
  RemoteEstimatorProxy proxy_{&clock_, &sender_};
};

TEST_F(RemoteEstimatorProxyTest, FirstPacketOpensTheWindowAndDuplicatesKeepTheirFirstArrival) {
  Arrive(40000, 100);
  Arrive(40001, 110);
  Arrive(40001, 150);  // duplicate
  proxy_.Process();
  ASSERT_EQ(sender_.sent.size(), 1u);
  const rtcp::TransportFeedback& feedback = sender_.sent[0];
  EXPECT_EQ(feedback.media_ssrc(), 1234u);
  EXPECT_EQ(feedback.GetBaseSequence(), 40000);
  EXPECT_EQ(feedback.GetFeedbackSequenceNumber(), 0);
  EXPECT_EQ(sender_.Sequences(0), (std::vector<uint16_t>{40000, 40001}));
  EXPECT_EQ(feedback.GetReceivedPackets()[1].delta_us(), 10000);
  // Everything was reported: nothing more to send.
  proxy_.Process();
  EXPECT_EQ(sender_.sent.size(), 1u);
}

TEST_F(RemoteEstimatorProxyTest, ReportedArrivalsAreCulledAfterHalfASecond) {
  Arrive(1, 0);
  Arrive(2, 10);
  proxy_.Process();
  Arrive(3, 505);  // 1 is 505 ms old, 2 only 495 ms
  Arrive(4, 600);
  proxy_.Process();
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(sender_.Sequences(1), (std::vector<uint16_t>{3, 4}));
  // A late 1 is stored again and reported with its remaining neighbours.
  Arrive(1, 620);
  proxy_.Process();
  ASSERT_EQ(sender_.sent.size(), 3u);
  EXPECT_EQ(sender_.Sequences(2), (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST_F(RemoteEstimatorProxyTest, ReorderedPacketMovesTheWindowBack) {
  Arrive(10, 100);
  Arrive(12, 120);
  proxy_.Process();
  EXPECT_EQ(sender_.sent[0].GetBaseSequence(), 10);
  Arrive(11, 125);
  Arrive(13, 130);
  proxy_.Process();
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(sender_.sent[1].GetBaseSequence(), 11);
  EXPECT_EQ(sender_.Sequences(1), (std::vector<uint16_t>{11, 12, 13}));
  EXPECT_EQ(sender_.sent[1].GetFeedbackSequenceNumber(), 1);
}

TEST_F(RemoteEstimatorProxyTest, FullMessageContinuesInTheNext) {
  // Nine seconds apart: the second arrival does not fit the first message's
  // time deltas.
  Arrive(1, 0);
  Arrive(2, 9000);
  proxy_.Process();
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(sender_.Sequences(0), (std::vector<uint16_t>{1}));
  EXPECT_EQ(sender_.Sequences(1), (std::vector<uint16_t>{2}));
  EXPECT_EQ(sender_.sent[1].GetBaseSequence(), 2);
}

TEST_F(RemoteEstimatorProxyTest, StreamsGetTheirOwnMessages) {
  Arrive(100, 10, 1);
  Arrive(500, 12, 2);
  Arrive(101, 20, 1);
  proxy_.Process();
  ASSERT_EQ(sender_.sent.size(), 2u);
  for (const rtcp::TransportFeedback& feedback : sender_.sent) {
    EXPECT_EQ(feedback.GetFeedbackSequenceNumber(), 0);
    EXPECT_EQ(feedback.GetBaseSequence(), feedback.media_ssrc() == 1 ? 100 : 500);
  }
}

TEST_F(RemoteEstimatorProxyTest, OutOfBoundsAndMissingExtensionAreIgnored) {
  qovix::testing::RtcLogLines lines(rtc::LS_WARNING);
  Arrive(1, -5);
  ReceivedPacketHeader header;
  header.ssrc = 9;
  proxy_.IncomingPacket(0, 100, header);
  proxy_.Process();
  EXPECT_TRUE(sender_.sent.empty());
  EXPECT_TRUE(lines.contains("Arrival time out of bounds: -5"));
  EXPECT_TRUE(lines.contains("is missing the transport sequence number extension!"));
  EXPECT_EQ(proxy_.stream_count(), 1u);  // the SSRC 1234 generator, none for SSRC 9
}

TEST_F(RemoteEstimatorProxyTest, SendIntervalFollowsTheBitrate) {
  const struct {
    int bitrate;
    int64_t interval;
  } cases[] = {{0, 250}, {43520, 250}, {100000, 109}, {1000000, 50}};
  for (const auto& c : cases) {
    proxy_.OnBitrateChanged(c.bitrate);
    EXPECT_EQ(proxy_.send_interval_ms(), c.interval) << c.bitrate;
  }
  EXPECT_EQ(proxy_.TimeUntilNextProcess(), 0);
  proxy_.Process();
  EXPECT_EQ(proxy_.TimeUntilNextProcess(), 50);
  clock_.AdvanceTimeMilliseconds(80);
  EXPECT_EQ(proxy_.TimeUntilNextProcess(), 0);
}

TEST_F(RemoteEstimatorProxyTest, EveryArrivalIsReportedWithMoreStreamsThanTheCap) {
  // Streams interleaved packet by packet, as from one transport: past the cap
  // each new packet pushes out the stream seen longest ago.
  const uint32_t kStreams = 2 * RemoteEstimatorProxy::kMaxStreams;
  const struct {
    const char* name;
    int rounds;
    int rounds_per_process;
  } cases[] = {{"one feedback round at the end", 3, 3},
               {"feedback round after each turn", 4, 1},
               {"streams come back before their arrivals were reported", 6, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFeedbackSender sender;
    RemoteEstimatorProxy proxy(&clock_, &sender);
    std::set<std::pair<uint32_t, uint16_t>> sent;
    uint16_t transport_seq = 0;
    int64_t arrival_ms = 0;
    for (int round = 0; round < c.rounds; ++round) {
      for (uint32_t ssrc = 1; ssrc <= kStreams; ++ssrc) {
        proxy.IncomingPacket(arrival_ms++ / 10, 100, Header(ssrc, transport_seq));
        sent.emplace(ssrc, transport_seq++);
      }
      EXPECT_LE(proxy.stream_count(), RemoteEstimatorProxy::kMaxStreams);
      if ((round + 1) % c.rounds_per_process == 0) proxy.Process();
    }
    std::set<std::pair<uint32_t, uint16_t>> reported;
    for (const rtcp::TransportFeedback& feedback : sender.sent) {
      for (const auto& packet : feedback.GetReceivedPackets()) {
        reported.emplace(feedback.media_ssrc(), packet.sequence_number());
      }
    }
    EXPECT_EQ(reported, sent);
    EXPECT_EQ(proxy.dropped_streams(), 0u);
    EXPECT_EQ(proxy.retired_stream_count(), 0u);
  }
}

TEST_F(RemoteEstimatorProxyTest, StreamsAndArrivalsAreCapped) {
  // A flood of new SSRCs between two feedback rounds: streams set aside are
  // bounded too, and the ones dropped are counted.
  const uint32_t kFlood = static_cast<uint32_t>(RemoteEstimatorProxy::kMaxStreams +
                                                RemoteEstimatorProxy::kMaxRetiredStreams + 1);
  for (uint32_t ssrc = 0; ssrc < kFlood; ++ssrc) Arrive(1, 10, ssrc);
  EXPECT_EQ(proxy_.stream_count(), RemoteEstimatorProxy::kMaxStreams);
  EXPECT_EQ(proxy_.retired_stream_count(), RemoteEstimatorProxy::kMaxRetiredStreams);
  EXPECT_EQ(proxy_.dropped_streams(), 1u);
  // Streams whose arrivals were all reported go without being set aside.
  proxy_.Process();
  EXPECT_EQ(proxy_.retired_stream_count(), 0u);
  EXPECT_EQ(sender_.sent.size(), kFlood - 1);
  Arrive(2, 20, kFlood);
  EXPECT_EQ(proxy_.retired_stream_count(), 0u);
  EXPECT_EQ(proxy_.dropped_streams(), 1u);
  // A removed stream's arrivals go with it, set aside or not.
  RecordingFeedbackSender sender;
  RemoteEstimatorProxy proxy(&clock_, &sender);
  for (uint32_t ssrc = 0; ssrc <= RemoteEstimatorProxy::kMaxStreams; ++ssrc) {
    proxy.IncomingPacket(10, 100, Header(ssrc, static_cast<uint16_t>(ssrc)));
  }
  ASSERT_EQ(proxy.retired_stream_count(), 1u);  // SSRC 0
  proxy.RemoveStream(0);
  proxy.RemoveStream(1);
  EXPECT_EQ(proxy.retired_stream_count(), 0u);
  EXPECT_EQ(proxy.stream_count(), RemoteEstimatorProxy::kMaxStreams - 1);
  proxy.Process();
  ASSERT_EQ(sender.sent.size(), RemoteEstimatorProxy::kMaxStreams - 1);
  for (const rtcp::TransportFeedback& feedback : sender.sent) EXPECT_GT(feedback.media_ssrc(), 1u);

  // Reported arrivals stay stored for late neighbours; a peer that keeps the
  // window moving still cannot grow the map past the cap.
  StreamFeedbackGenerator generator(&clock_, &sender_);
  const size_t first_batch = 20000;
  for (size_t i = 0; i < first_batch; ++i) {
    generator.IncomingPacket(static_cast<int64_t>(i / 100), 100,
                             Header(7, static_cast<uint16_t>(i)));
  }
  rtcp::TransportFeedback report;
  while (generator.BuildFeedbackPacket(&report)) report = rtcp::TransportFeedback();
  for (size_t i = first_batch; i < StreamFeedbackGenerator::kMaxArrivals + 2; ++i) {
    generator.IncomingPacket(static_cast<int64_t>(i / 100), 100,
                             Header(7, static_cast<uint16_t>(i)));
  }
  EXPECT_EQ(generator.stored_arrivals(), StreamFeedbackGenerator::kMaxArrivals);
  EXPECT_EQ(generator.dropped_arrivals(), 2u);
  rtcp::TransportFeedback feedback;
  ASSERT_TRUE(generator.BuildFeedbackPacket(&feedback));
  EXPECT_EQ(feedback.GetBaseSequence(), first_batch);
}

TEST_F(RemoteEstimatorProxyTest, PacketTooLateToKeepWithinTheCapIsDropped) {
  StreamFeedbackGenerator generator(&clock_, &sender_);
  const int64_t first = 40000;
  const int64_t cap = static_cast<int64_t>(StreamFeedbackGenerator::kMaxArrivals);
  for (int64_t seq = first; seq < first + cap; ++seq) {
    generator.IncomingPacket(10, 100, Header(7, static_cast<uint16_t>(seq)));
  }
  // A duplicate takes the unwrapper back, so that the next packet unwraps
  // below the oldest one stored, further from the newest than the cap.
  generator.IncomingPacket(11, 100, Header(7, static_cast<uint16_t>(first + 20000)));
  generator.IncomingPacket(12, 100, Header(7, static_cast<uint16_t>(first + 20000 - 30000)));
  EXPECT_EQ(generator.dropped_arrivals(), 1u);
  EXPECT_EQ(generator.stored_arrivals(), StreamFeedbackGenerator::kMaxArrivals);
  rtcp::TransportFeedback feedback;
  ASSERT_TRUE(generator.BuildFeedbackPacket(&feedback));
  EXPECT_EQ(feedback.GetBaseSequence(), first);  // the window did not move back
}

// One step of a feedback script: an arrival, a Process call or a stream
// removed.
struct ScriptStep {
  enum Kind { kArrive, kProcess, kRemove } kind;
  uint32_t ssrc;
  uint16_t seq;
  int64_t arrival_ms;
};

std::vector<ScriptStep> ShortScript() {
  // Two interleaved streams with a duplicate, a reordered and a late packet
  // and a wrap of the numbers.
  std::vector<ScriptStep> steps = {
      {ScriptStep::kArrive, 7, 65530, 100}, {ScriptStep::kArrive, 9, 65531, 101},
      {ScriptStep::kArrive, 7, 65533, 103}, {ScriptStep::kArrive, 7, 65532, 104},
      {ScriptStep::kArrive, 9, 65534, 105}, {ScriptStep::kArrive, 7, 65533, 106},
      {ScriptStep::kProcess, 0, 0, 0},      {ScriptStep::kArrive, 9, 2, 110},
      {ScriptStep::kArrive, 7, 65535, 111}, {ScriptStep::kArrive, 7, 1, 112},
      {ScriptStep::kArrive, 9, 0, 113},     {ScriptStep::kProcess, 0, 0, 0}};
  return steps;
}

std::vector<ScriptStep> LongScript() {
  // Well over twice what the stage holds between two Process calls, over
  // three streams, with swapped neighbours, duplicates and a stream removed
  // while its arrivals may still be staged.
  std::vector<ScriptStep> steps;
  for (int i = 0; i < 1300; ++i) {
    const uint16_t seq = static_cast<uint16_t>(65000 + (i % 7 == 3   ? i + 1
                                                        : i % 7 == 4 ? i - 1
                                                                     : i));
    steps.push_back({ScriptStep::kArrive, 20u + seq % 3, seq, 1000 + i / 2});
    if (i % 11 == 0) steps.push_back({ScriptStep::kArrive, 20u + seq % 3, seq, 1001 + i / 2});
    if (i == 600) steps.push_back({ScriptStep::kRemove, 21, 0, 0});
    if (i == 900) steps.push_back({ScriptStep::kProcess, 0, 0, 0});
  }
  steps.push_back({ScriptStep::kProcess, 0, 0, 0});
  return steps;
}

// Every entry of a packet reports exactly what the header entry reports,
// message for message and byte for byte: the header-less entry, the staged
// entry (its full-stage path included) and the two mixed on one proxy.
TEST(RemoteEstimatorProxyEntryTest, SequencedEntryReportsAsTheHeaderEntry) {
  enum Entry { kHeader, kSequenced, kStaged, kMixed, kEntries };
  for (const auto& script : {ShortScript(), LongScript()}) {
    SimulatedClock clock(1000000);
    std::vector<std::unique_ptr<RecordingFeedbackSender>> senders;
    std::vector<std::unique_ptr<RemoteEstimatorProxy>> proxies;
    for (int e = 0; e < kEntries; ++e) {
      senders.push_back(std::make_unique<RecordingFeedbackSender>());
      proxies.push_back(std::make_unique<RemoteEstimatorProxy>(&clock, senders.back().get()));
    }
    int arrivals = 0;
    for (const ScriptStep& step : script) {
      for (int e = 0; e < kEntries; ++e) {
        RemoteEstimatorProxy& proxy = *proxies[e];
        if (step.kind == ScriptStep::kProcess) {
          proxy.Process();
        } else if (step.kind == ScriptStep::kRemove) {
          proxy.RemoveStream(step.ssrc);
        } else if (e == kHeader) {
          proxy.IncomingPacket(step.arrival_ms, 100, Header(step.ssrc, step.seq));
        } else if (e == kSequenced || (e == kMixed && arrivals % 5 == 0)) {
          proxy.OnTransportSequencedPacket(step.arrival_ms, step.ssrc, step.seq);
        } else {
          proxy.StageTransportSequencedPacket(step.arrival_ms, step.ssrc, step.seq);
        }
      }
      if (step.kind == ScriptStep::kArrive) ++arrivals;
    }
    const std::vector<rtcp::TransportFeedback>& expected = senders[kHeader]->sent;
    ASSERT_GE(expected.size(), 4u);
    for (int e = kSequenced; e < kEntries; ++e) {
      const std::vector<rtcp::TransportFeedback>& sent = senders[e]->sent;
      ASSERT_EQ(sent.size(), expected.size()) << "entry " << e;
      for (size_t i = 0; i < expected.size(); ++i) {
        const rtc::Buffer want = expected[i].Build();
        const rtc::Buffer built = sent[i].Build();
        EXPECT_EQ(std::vector<uint8_t>(built.data(), built.data() + built.size()),
                  std::vector<uint8_t>(want.data(), want.data() + want.size()))
            << "entry " << e << ", message " << i;
      }
      EXPECT_EQ(proxies[e]->stream_count(), proxies[kHeader]->stream_count()) << "entry " << e;
    }
  }
}

}  // namespace
}  // namespace webrtc
