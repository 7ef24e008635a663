#include "media_engine2/webrtc/modules/remote_bitrate_estimator/packet_arrival_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "media_engine2/webrtc/modules/remote_bitrate_estimator/remote_estimator_proxy.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

// Everything stored, in order, walked with NextStored.
std::map<int64_t, int64_t> Contents(const PacketArrivalRing& ring) {
  std::map<int64_t, int64_t> contents;
  if (ring.empty()) return contents;
  for (int64_t s = ring.NextStored(ring.first_sequence()); s != ring.end_sequence();
       s = ring.NextStored(s + 1)) {
    contents[s] = ring.ArrivalMs(s);
  }
  return contents;
}

// The same, walked by position.
std::map<int64_t, int64_t> ContentsByPosition(const PacketArrivalRing& ring) {
  std::map<int64_t, int64_t> contents;
  if (ring.empty()) return contents;
  for (size_t i = ring.PositionOf(ring.first_sequence()); i < ring.size(); ++i) {
    contents[ring.SequenceAt(i)] = ring.ArrivalMsAt(i);
  }
  return contents;
}

TEST(PacketArrivalRingTest, KeepsOrderGapsAndFirstArrivals) {
  PacketArrivalRing ring;
  EXPECT_TRUE(ring.empty());
  EXPECT_TRUE(ring.Insert(100, 1));
  EXPECT_TRUE(ring.Insert(103, 4));  // 101 and 102 missing
  EXPECT_FALSE(ring.Insert(103, 9));
  EXPECT_TRUE(ring.Insert(98, 7));  // late, before the first
  EXPECT_EQ(Contents(ring), (std::map<int64_t, int64_t>{{98, 7}, {100, 1}, {103, 4}}));
  EXPECT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring.span(), 6);
  EXPECT_EQ(ring.NextStored(101), 103);
  EXPECT_EQ(ring.NextStored(104), ring.end_sequence());
  ring.PopFirst();  // 98, and the missing 99 with it
  EXPECT_EQ(ring.first_sequence(), 100);
  ring.PopFirst();
  EXPECT_EQ(ring.first_sequence(), 103);
  EXPECT_EQ(ring.first_arrival_ms(), 4);
  ring.PopFirst();
  EXPECT_TRUE(ring.empty());
  EXPECT_TRUE(ring.Insert(5000, 2));  // starts afresh anywhere
  EXPECT_EQ(Contents(ring), (std::map<int64_t, int64_t>{{5000, 2}}));
}

// Random arrivals, far jumps (the ring grows past its first sizes and wraps
// its slots many times), late packets and pops against an ordered map.
TEST(PacketArrivalRingTest, MatchesAnOrderedMap) {
  std::mt19937 random(7);
  std::mt19937 probes(11);  // apart, so that the steps stay those of seed 7
  PacketArrivalRing ring;
  std::map<int64_t, int64_t> model;
  int64_t next = 1000;
  for (int step = 0; step < 20000; ++step) {
    const int op = static_cast<int>(random() % 100);
    if (op < 70) {
      next += static_cast<int64_t>(random() % 3);
      const int64_t seq = op < 60 ? next : next - static_cast<int64_t>(random() % 300);
      const int64_t arrival = step;
      EXPECT_EQ(ring.Insert(seq, arrival), model.emplace(seq, arrival).second) << step;
    } else if (op < 98) {
      ring.PopFirst();
      if (!model.empty()) model.erase(model.begin());
    } else {
      next += 200 + static_cast<int64_t>(random() % 2000);
    }
    ASSERT_EQ(ring.size(), model.size()) << step;
    if (!model.empty()) {
      ASSERT_EQ(ring.first_sequence(), model.begin()->first) << step;
      ASSERT_EQ(ring.last_sequence(), model.rbegin()->first) << step;
      // A position is the count of arrivals stored before the number.
      const int64_t probe =
          model.begin()->first + static_cast<int64_t>(probes() % (ring.span() + 2)) - 1;
      ASSERT_EQ(ring.PositionOf(probe),
                static_cast<size_t>(std::distance(model.begin(), model.lower_bound(probe))))
          << step;
    }
    if (step % 1000 == 0) {
      ASSERT_EQ(ContentsByPosition(ring), model) << step;
    }
  }
  EXPECT_EQ(Contents(ring), model);
  EXPECT_EQ(ContentsByPosition(ring), model);
}

// Stretches of packets sent again in order (a replay, or a stream whose
// sender repeats), over arrivals with gaps: most steps are repeats of the
// arrival found last or the one after it, some fill a gap.
TEST(PacketArrivalRingTest, RepeatsWalkingInOrderMatchAnOrderedMap) {
  std::mt19937 random(11);
  PacketArrivalRing ring;
  std::map<int64_t, int64_t> model;
  int64_t next = 0;
  for (int round = 0; round < 300; ++round) {
    for (int i = 0; i < 40; ++i) {
      next += 1 + static_cast<int64_t>(random() % 3);
      EXPECT_EQ(ring.Insert(next, round), model.emplace(next, round).second) << round;
    }
    const int64_t start = next - static_cast<int64_t>(random() % 150);
    for (int64_t seq = start; seq <= next; ++seq) {
      EXPECT_EQ(ring.Insert(seq, -round), model.emplace(seq, -round).second) << round << " " << seq;
    }
    while (model.size() > 200) {
      ring.PopFirst();
      model.erase(model.begin());
    }
    ASSERT_EQ(ring.size(), model.size()) << round;
  }
  EXPECT_EQ(Contents(ring), model);
}

// Base sequence number and time, then sequence number and delta of each
// packet.
std::vector<int64_t> Describe(const rtcp::TransportFeedback& feedback) {
  std::vector<int64_t> message{feedback.GetBaseSequence(), feedback.GetBaseTimeUs()};
  for (const auto& packet : feedback.GetReceivedPackets()) {
    message.push_back(packet.sequence_number());
    message.push_back(packet.delta_us());
  }
  return message;
}

// The feedback generator as it was over an ordered map, step for step: the
// ring must give the same messages.
class MapFeedbackModel {
 public:
  void Arrive(uint16_t sequence_number, int64_t arrival_ms) {
    const int64_t seq = unwrapper_.Unwrap(sequence_number);
    if (window_start_ == -1) window_start_ = seq;
    if (seq > window_start_ + 0xFFFF / 2) return;
    if (arrivals_.empty() || arrivals_.rbegin()->first < window_start_) {
      for (auto it = arrivals_.begin();
           it != arrivals_.end() && it->first < seq && arrival_ms - it->second >= 500;) {
        it = arrivals_.erase(it);
      }
    }
    if (seq < window_start_) window_start_ = seq;
    arrivals_.emplace(seq, arrival_ms);
  }
  std::vector<std::vector<int64_t>> Build() {
    std::vector<std::vector<int64_t>> messages;
    for (auto it = arrivals_.lower_bound(window_start_); it != arrivals_.end();) {
      rtcp::TransportFeedback feedback;
      feedback.SetBase(static_cast<uint16_t>(window_start_ & 0xFFFF), it->second * 1000);
      for (; it != arrivals_.end(); ++it) {
        if (!feedback.AddReceivedPacket(static_cast<uint16_t>(it->first & 0xFFFF),
                                        it->second * 1000))
          break;
        window_start_ = it->first + 1;
      }
      messages.push_back(Describe(feedback));
    }
    return messages;
  }

 private:
  SequenceNumberUnwrapper unwrapper_;
  int64_t window_start_ = -1;
  std::map<int64_t, int64_t> arrivals_;
};

std::vector<std::vector<int64_t>> BuildAll(StreamFeedbackGenerator* generator) {
  std::vector<std::vector<int64_t>> messages;
  rtcp::TransportFeedback feedback;
  while (generator->BuildFeedbackPacket(&feedback)) {
    messages.push_back(Describe(feedback));
    feedback = rtcp::TransportFeedback();
  }
  return messages;
}

TEST(PacketArrivalRingTest, FeedbackGeneratorMatchesTheOrderedMapModel) {
  struct Case {
    const char* name;
    int reorder_percent;  // packets held back and delivered late
    int loss_percent;
    int duplicate_percent;
    int gap_ms;  // pause now and then, to let culling run
  } cases[] = {
      {"in order", 0, 0, 0, 0},
      {"reordered", 10, 0, 0, 0},
      {"lossy with pauses", 5, 20, 2, 700},
      {"duplicates", 3, 5, 20, 300},
  };
  for (const Case& c : cases) {
    std::mt19937 random(11);
    SimulatedClock clock(0);
    StreamFeedbackGenerator generator(&clock, nullptr);
    MapFeedbackModel model;
    std::vector<uint16_t> held;
    int64_t now_ms = 0;
    uint16_t seq = 65000;  // wraps early
    auto deliver = [&](uint16_t s) {
      ReceivedPacketHeader header;
      header.ssrc = 5;
      header.extension.has_transport_sequence_number = true;
      header.extension.transport_sequence_number = s;
      generator.IncomingPacket(now_ms, 100, header);
      model.Arrive(s, now_ms);
    };
    for (int i = 0; i < 6000; ++i) {
      now_ms += 1 + static_cast<int64_t>(random() % 5);
      if (c.gap_ms > 0 && random() % 500 == 0) now_ms += c.gap_ms;
      const uint16_t s = seq++;
      if (static_cast<int>(random() % 100) < c.loss_percent) continue;
      if (static_cast<int>(random() % 100) < c.reorder_percent) {
        held.push_back(s);
        continue;
      }
      deliver(s);
      if (static_cast<int>(random() % 100) < c.duplicate_percent) deliver(s);
      if (!held.empty() && random() % 4 == 0) {
        deliver(held.front());
        held.erase(held.begin());
      }
      if (random() % 40 == 0) {
        ASSERT_EQ(BuildAll(&generator), model.Build()) << c.name << " " << i;
      }
    }
    EXPECT_EQ(BuildAll(&generator), model.Build()) << c.name;
  }
}

// Streams sharing one transport-wide numbering, as from one connection: each
// stream's store sees every hundredth number. The feedback of each stream
// must match the model fed with that stream's packets alone.
TEST(PacketArrivalRingTest, InterleavedStreamsMatchTheOrderedMapModel) {
  class Sender : public TransportFeedbackSenderInterface {
   public:
    bool SendTransportFeedback(rtcp::TransportFeedback* packet) override {
      sent[packet->media_ssrc()].push_back(Describe(*packet));
      return true;
    }
    std::map<uint32_t, std::vector<std::vector<int64_t>>> sent;
  };
  constexpr uint32_t kStreams = 100;
  std::mt19937 random(23);
  SimulatedClock clock(0);
  Sender sender;
  RemoteEstimatorProxy proxy(&clock, &sender);
  std::map<uint32_t, MapFeedbackModel> models;
  std::map<uint32_t, std::vector<std::vector<int64_t>>> expected;
  std::vector<std::pair<uint32_t, uint16_t>> held;
  int64_t now_ms = 0;
  size_t compared = 0;   // messages
  uint16_t seq = 60000;  // wraps early
  auto deliver = [&](uint32_t ssrc, uint16_t s) {
    ReceivedPacketHeader header;
    header.ssrc = ssrc;
    header.extension.has_transport_sequence_number = true;
    header.extension.transport_sequence_number = s;
    proxy.IncomingPacket(now_ms, 100, header);
    models[ssrc].Arrive(s, now_ms);
  };
  auto process = [&] {
    proxy.Process();
    for (auto& [ssrc, model] : models) {
      for (auto& message : model.Build()) expected[ssrc].push_back(std::move(message));
    }
    ASSERT_EQ(sender.sent, expected);
    for (const auto& stream : expected) compared += stream.second.size();
    sender.sent.clear();
    expected.clear();
  };
  for (int i = 0; i < 30000; ++i) {
    if (i % 25 == 0) ++now_ms;
    const uint32_t ssrc = 1 + static_cast<uint32_t>(i) % kStreams;
    const uint16_t s = seq++;
    const int draw = static_cast<int>(random() % 100);
    if (draw < 3) continue;  // lost
    if (draw < 8) {
      held.emplace_back(ssrc, s);
      continue;
    }
    deliver(ssrc, s);
    if (!held.empty() && random() % 8 == 0) {
      deliver(held.front().first, held.front().second);
      held.erase(held.begin());
    }
    if (i % 2500 == 2499) process();
  }
  for (const auto& [ssrc, s] : held) deliver(ssrc, s);
  process();
  EXPECT_EQ(models.size(), kStreams);
  EXPECT_GE(compared, 12 * kStreams);  // a message per stream and round
}

}  // namespace
}  // namespace webrtc
