#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rembc.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbr.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::FakeRtcpIntraFrameObserver;
using qovix::testing::FakeRtcpRttStats;
using qovix::testing::FakeTransport;

constexpr int64_t kOneWayDelayMs = 50;

// Joins two modules in one process: what one sends reaches the other after
// kOneWayDelayMs of the shared simulated clock, RTP into the receiver's
// statistics and RTCP into its module.
class LoopbackTransport : public Transport {
 public:
  LoopbackTransport(SimulatedClock* clock, ReceiveStatistics* peer_statistics)
      : clock_(clock), peer_statistics_(peer_statistics) {}
  void SetPeer(ModuleRtpRtcpImpl* peer) { peer_ = peer; }

  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& /*options*/) override {
    queue_.push_back({clock_->TimeInMilliseconds() + kOneWayDelayMs, false,
                      std::vector<uint8_t>(packet.data(), packet.data() + packet.size())});
    ++rtp_sent_;
    return true;
  }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    queue_.push_back({clock_->TimeInMilliseconds() + kOneWayDelayMs, true,
                      std::vector<uint8_t>(data, data + length)});
    ++rtcp_sent_;
    return true;
  }
  void DeliverDue() {
    while (!queue_.empty() && queue_.front().due_ms <= clock_->TimeInMilliseconds()) {
      Pending pending = std::move(queue_.front());
      queue_.pop_front();
      if (pending.rtcp) {
        peer_->IncomingRtcpPacket(pending.bytes.data(), pending.bytes.size());
      } else {
        RtpPacketReceived packet;
        ASSERT_TRUE(packet.Parse(pending.bytes.data(), pending.bytes.size()));
        packet.set_payload_type_frequency(packet.PayloadType() == 111 ? 48000 : 90000);
        RTPHeader header;
        packet.GetHeader(&header);
        peer_statistics_->IncomingPacket(header, pending.bytes.size(), false);
      }
    }
  }
  int rtp_sent() const { return rtp_sent_; }
  int rtcp_sent() const { return rtcp_sent_; }

 private:
  struct Pending {
    int64_t due_ms;
    bool rtcp;
    std::vector<uint8_t> bytes;
  };
  SimulatedClock* const clock_;
  ReceiveStatistics* const peer_statistics_;
  ModuleRtpRtcpImpl* peer_ = nullptr;
  std::deque<Pending> queue_;
  int rtp_sent_ = 0;
  int rtcp_sent_ = 0;
};

TEST(ModuleRtpRtcpLoopback, TwoModulesExchangeReportsAndConvergeOnRtt) {
  SimulatedClock clock(1335900000000);
  for (bool audio : {true, false}) {
    SCOPED_TRACE(audio ? "audio" : "video");
    std::unique_ptr<ReceiveStatistics> statistics_a = ReceiveStatistics::Create(&clock);
    std::unique_ptr<ReceiveStatistics> statistics_b = ReceiveStatistics::Create(&clock);
    LoopbackTransport to_b(&clock, statistics_b.get());
    LoopbackTransport to_a(&clock, statistics_a.get());
    FakeRtcpRttStats rtt_a;
    FakeRtcpRttStats rtt_b;
    auto make = [&](LoopbackTransport* out, ReceiveStatistics* in, FakeRtcpRttStats* rtt) {
      ModuleRtpRtcpImpl::Configuration config;
      config.is_audio = audio;
      config.clock = &clock;
      config.send_transport = out;
      config.receive_statistics = in;
      config.rtt_observer = rtt;
      return ModuleRtpRtcpImpl::Create(config);
    };
    auto a = make(&to_b, statistics_a.get(), &rtt_a);
    auto b = make(&to_a, statistics_b.get(), &rtt_b);
    to_b.SetPeer(b.get());
    to_a.SetPeer(a.get());
    const uint32_t ssrc_a = 0xA000;
    const uint32_t ssrc_b = 0xB000;
    for (auto* pair : {&a, &b}) {
      ModuleRtpRtcpImpl* module = pair->get();
      const bool is_a = module == a.get();
      module->SetSsrc(is_a ? ssrc_a : ssrc_b);
      module->SetRemoteSsrc(is_a ? ssrc_b : ssrc_a);
      module->SetRtcpMode(RtcpMode::kCompound);
      module->SetCname(is_a ? "a@loopback" : "b@loopback");
      if (audio) {
        ASSERT_EQ(module->RegisterAudioSendPayload("opus", 111, 48000, 2, 0), 0);
      } else {
        ASSERT_EQ(module->RegisterVideoSendPayload(96, "Generic"), 0);
      }
      module->SetSendingStatus(true);
      module->SetSendingMediaStatus(true);
    }
    const uint8_t payload[40] = {1, 2, 3};
    uint32_t rtp_timestamp = 0;
    for (int step = 0; step < 6000; ++step) {  // 30 s in 5 ms steps
      if (audio && step % 4 == 0) {
        rtp_timestamp += 960;
        for (auto* module : {a.get(), b.get()}) {
          ASSERT_TRUE(module->SendOutgoingData(kAudioFrameSpeech, 111, rtp_timestamp,
                                               clock.TimeInMilliseconds(), payload, sizeof(payload),
                                               nullptr, nullptr, nullptr));
        }
      }
      if (!audio && step % 7 == 0) {
        rtp_timestamp += 3000;
        VideoPacketHeader header;
        header.codec = kVideoCodecGeneric;
        const std::vector<uint8_t> frame(1200, 0x42);
        for (auto* module : {a.get(), b.get()}) {
          ASSERT_TRUE(module->SendOutgoingData(
              step == 0 ? kVideoFrameKey : kVideoFrameDelta, 96, rtp_timestamp,
              clock.TimeInMilliseconds(), frame.data(), frame.size(), nullptr, &header, nullptr));
        }
      }
      for (auto* module : {a.get(), b.get()}) {
        if (module->TimeUntilNextProcess() == 0) module->Process();
        EXPECT_LE(module->TimeUntilNextProcess(), ModuleRtpRtcpImpl::kBitrateProcessIntervalMs);
      }
      to_a.DeliverDue();
      to_b.DeliverDue();
      clock.AdvanceTimeMilliseconds(5);
    }
    int64_t rtt = 0;
    int64_t avg = 0;
    ASSERT_EQ(a->Rtt(ssrc_b, &rtt, &avg, nullptr, nullptr), 0);
    EXPECT_NEAR(rtt, 2 * kOneWayDelayMs, 1);
    ASSERT_EQ(b->Rtt(ssrc_a, &rtt, nullptr, nullptr, nullptr), 0);
    EXPECT_NEAR(rtt, 2 * kOneWayDelayMs, 1);
    // The process thread hands the measured RTT on once a second.
    EXPECT_GT(rtt_a.Count("OnRttUpdate"), 3);
    EXPECT_NEAR(rtt_a.LastProcessedRtt(), 2 * kOneWayDelayMs, 1);
    EXPECT_NEAR(a->rtt_ms(), 2 * kOneWayDelayMs, 1);
    char cname[256];
    ASSERT_EQ(a->RemoteCname(ssrc_b, cname), 0);
    EXPECT_STREQ(cname, "b@loopback");
    // Regular reports at the interval: about 30 s / 5 s for audio, 30 s /
    // 1 s (or faster with the send rate) for video.
    EXPECT_GE(to_b.rtcp_sent(), audio ? 4 : 20);
    if (audio) {
      EXPECT_EQ(to_b.rtp_sent(), 1500);
      uint32_t remote_secs = 0;
      EXPECT_EQ(b->RemoteNtp(&remote_secs, nullptr, nullptr, nullptr, nullptr), 0);
    }
  }
}

class ModuleRtpRtcpTest : public ::testing::Test {
 protected:
  ModuleRtpRtcpTest() : clock_(1335900000000) { Recreate(false, false); }
  void Recreate(bool receive_only, bool with_rtt_observer, int64_t keepalive_interval_ms = -1) {
    ModuleRtpRtcpImpl::Configuration config;
    config.clock = &clock_;
    config.send_transport = &transport_;
    config.receive_only = receive_only;
    config.key_frame_request_observer = &key_frames_;
    config.rtt_observer = with_rtt_observer ? &rtt_stats_ : nullptr;
    config.keepalive_interval_ms = keepalive_interval_ms;
    module_ = ModuleRtpRtcpImpl::Create(config);
    module_->SetSsrc(kSsrc);
    module_->SetRemoteSsrc(kRemoteSsrc);
    module_->SetRtcpMode(RtcpMode::kReducedSize);
  }
  // The NACKed numbers of every NACK sent since the last call.
  std::vector<std::vector<uint16_t>> TakeNacks() {
    std::vector<std::vector<uint16_t>> nacks;
    auto packets = transport_.RtcpPackets();
    for (size_t i = taken_; i < packets.size(); ++i) {
      rtcp::CommonHeader header;
      const std::vector<uint8_t>& buffer = packets[i];
      for (const uint8_t* p = buffer.data(); p < buffer.data() + buffer.size();
           p = header.NextPacket()) {
        if (!header.Parse(p, buffer.data() + buffer.size() - p)) break;
        if (header.type() == 205 && header.fmt() == 1) {
          rtcp::Nack nack;
          EXPECT_TRUE(nack.Parse(header));
          nacks.push_back(nack.packet_ids());
        }
      }
    }
    taken_ = packets.size();
    return nacks;
  }

  static constexpr uint32_t kSsrc = 0x1234;
  static constexpr uint32_t kRemoteSsrc = 0x5678;
  SimulatedClock clock_;
  FakeTransport transport_;
  FakeRtcpIntraFrameObserver key_frames_;
  FakeRtcpRttStats rtt_stats_;
  std::unique_ptr<ModuleRtpRtcpImpl> module_;
  size_t taken_ = 0;
};

TEST_F(ModuleRtpRtcpTest, NackListRules) {
  for (bool with_rtt_observer : {false, true}) {
    SCOPED_TRACE(with_rtt_observer ? "64-bit clock copy" : "32-bit clock copy");
    Recreate(false, with_rtt_observer);
    TakeNacks();
    std::vector<uint16_t> list = {10, 11, 12};
    EXPECT_EQ(module_->SendNackList(list.data(), static_cast<uint16_t>(list.size())), 0);
    EXPECT_EQ(TakeNacks(), (std::vector<std::vector<uint16_t>>{{10, 11, 12}}));

    clock_.AdvanceTimeMilliseconds(50);
    list.push_back(20);
    EXPECT_EQ(module_->SendNackList(list.data(), static_cast<uint16_t>(list.size())), 0);
    EXPECT_EQ(TakeNacks(), (std::vector<std::vector<uint16_t>>{{20}}));

    EXPECT_EQ(module_->SendNackList(list.data(), static_cast<uint16_t>(list.size())), 0);
    EXPECT_TRUE(TakeNacks().empty());  // nothing new

    clock_.AdvanceTimeMilliseconds(51);  // 101 ms after the last full list
    EXPECT_EQ(module_->SendNackList(list.data(), static_cast<uint16_t>(list.size())), 0);
    EXPECT_EQ(TakeNacks(), (std::vector<std::vector<uint16_t>>{{10, 11, 12, 20}}));

    clock_.AdvanceTimeMilliseconds(101);
    std::vector<uint16_t> long_list;
    for (uint16_t i = 0; i < 300; ++i) long_list.push_back(1000 + i);
    EXPECT_EQ(module_->SendNackList(long_list.data(), 300), 0);
    std::vector<std::vector<uint16_t>> nacks = TakeNacks();
    ASSERT_EQ(nacks.size(), 1u);
    ASSERT_EQ(nacks[0].size(), 253u);
    EXPECT_EQ(nacks[0].back(), 1252);
    clock_.AdvanceTimeMilliseconds(1);
    EXPECT_EQ(module_->SendNackList(long_list.data(), 300), 0);  // the rest, after 1252
    nacks = TakeNacks();
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].front(), 1253);
    EXPECT_EQ(nacks[0].size(), 47u);
  }
}

// The numbers the remote side NACKs of our SSRC and the ones we NACK of its
// SSRC are counted apart; NACKs about other SSRCs, and any NACK reaching a
// receive-only module, count nowhere.
TEST_F(ModuleRtpRtcpTest, LossStatisticsCountTheNackedNumbersOfEachSide) {
  auto receive_nack = [this](uint32_t media_ssrc, const std::vector<uint16_t>& numbers) {
    rtcp::Nack nack;
    nack.SetSenderSsrc(kRemoteSsrc);
    nack.SetMediaSsrc(media_ssrc);
    nack.SetPacketIds(numbers);
    rtc::Buffer bytes = nack.Build();
    module_->IncomingRtcpPacket(bytes.data(), bytes.size());
  };
  auto stats_of = [this](bool outgoing, uint32_t ssrc) {
    RtpPacketLossStats stats;
    stats.single_packet_loss_count = -1;
    stats.multiple_packet_loss_event_count = -1;
    stats.multiple_packet_loss_packet_count = -1;
    module_->GetRtpPacketLossStats(outgoing, ssrc, &stats);
    return std::vector<int64_t>{stats.single_packet_loss_count,
                                stats.multiple_packet_loss_event_count,
                                stats.multiple_packet_loss_packet_count};
  };
  receive_nack(kSsrc, {10, 11, 12, 20});
  receive_nack(kSsrc, {11, 30});          // a repeat and a new number
  receive_nack(kSsrc + 1, {40, 41, 42});  // not our stream
  const std::vector<uint16_t> ours = {5, 6, 9};
  EXPECT_EQ(module_->SendNackList(ours.data(), static_cast<uint16_t>(ours.size())), 0);

  EXPECT_EQ(stats_of(true, kSsrc), (std::vector<int64_t>{2, 1, 3}));
  EXPECT_EQ(stats_of(false, kRemoteSsrc), (std::vector<int64_t>{1, 1, 2}));
  EXPECT_EQ(stats_of(true, kRemoteSsrc), (std::vector<int64_t>{-1, -1, -1}));
  EXPECT_EQ(stats_of(false, kSsrc), (std::vector<int64_t>{-1, -1, -1}));

  Recreate(true, false);
  receive_nack(kSsrc, {10, 11, 12, 20});
  EXPECT_EQ(stats_of(true, kSsrc), (std::vector<int64_t>{0, 0, 0}));
}

TEST_F(ModuleRtpRtcpTest, RequestKeyFrameByMethod) {
  const struct {
    int method;
    int32_t result;
    uint8_t fmt;  // 0: nothing sent
  } kCases[] = {{0, 0, 1}, {1, 0, 4}, {2, -1, 0}};
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.method);
    const size_t before = transport_.RtcpPackets().size();
    EXPECT_EQ(module_->SetKeyFrameRequestMethod(test_case.method), 0);
    EXPECT_EQ(module_->RequestKeyFrame(), test_case.result);
    auto packets = transport_.RtcpPackets();
    if (test_case.fmt == 0) {
      EXPECT_EQ(packets.size(), before);
      continue;
    }
    ASSERT_EQ(packets.size(), before + 1);
    rtcp::CommonHeader header;
    ASSERT_TRUE(header.Parse(packets.back().data(), packets.back().size()));
    EXPECT_EQ(header.type(), 206);
    EXPECT_EQ(header.fmt(), test_case.fmt);
  }
}

// When each bitrate notice went out, by the module's clock.
class TimedBitrateObserver : public BitrateStatisticsObserver {
 public:
  explicit TimedBitrateObserver(Clock* clock) : clock_(clock) {}
  void Notify(uint32_t, uint32_t, uint32_t) override {
    times.push_back(clock_->TimeInMilliseconds());
  }
  void NotifyFecAndVideo(uint32_t, uint32_t, uint32_t) override {}
  std::vector<int64_t> times;

 private:
  Clock* const clock_;
};

// Driven only when it asks (the clock jumps by TimeUntilNextProcess, as a
// process thread sleeps), the module still sends every regular report at
// its time and a sender's bitrate notice every 10 ms, and a receive-only
// module is not polled in between.
TEST_F(ModuleRtpRtcpTest, ProcessedOnlyWhenAskedItMissesNoDueWork) {
  for (const bool receive_only : {true, false}) {
    SCOPED_TRACE(receive_only ? "receive only" : "sender");
    TimedBitrateObserver bitrates(&clock_);
    ModuleRtpRtcpImpl::Configuration config;
    config.clock = &clock_;
    config.send_transport = &transport_;
    config.receive_only = receive_only;
    config.send_bitrate_observer = &bitrates;
    auto module = ModuleRtpRtcpImpl::Create(config);
    module->SetSsrc(kSsrc);
    module->SetRemoteSsrc(kRemoteSsrc);
    module->SetRtcpMode(RtcpMode::kCompound);
    const int64_t start = clock_.TimeInMilliseconds();
    int reports = 0;
    int calls = 0;
    while (clock_.TimeInMilliseconds() - start < 12000) {
      const int64_t report_due = module->rtcp_sender()->NextReportTimeForTesting();
      const int64_t wait = module->TimeUntilNextProcess();
      ASSERT_GE(wait, 0);
      clock_.AdvanceTimeMilliseconds(wait);
      ASSERT_LE(clock_.TimeInMilliseconds(), report_due) << "the report would go out late";
      const size_t sent = transport_.RtcpPackets().size();
      module->Process();
      ++calls;
      if (clock_.TimeInMilliseconds() == report_due) {
        EXPECT_EQ(transport_.RtcpPackets().size(), sent + 1) << "a due report was not sent";
        ++reports;
      }
    }
    // Video reports come every 0.5 to 1.5 s.
    EXPECT_GE(reports, 8);
    if (receive_only) {
      EXPECT_TRUE(bitrates.times.empty());
      // Reports and the RTT update every second, nothing like a 5 ms tick.
      EXPECT_LE(calls, 2 * reports + 15);
    } else {
      ASSERT_GE(bitrates.times.size(), 1100u);
      for (size_t i = 1; i < bitrates.times.size(); ++i) {
        ASSERT_EQ(bitrates.times[i] - bitrates.times[i - 1],
                  ModuleRtpRtcpImpl::kBitrateProcessIntervalMs);
      }
    }
  }
}

// Records the modules woken, as a process thread would be asked.
class WakeRecordingThread : public ProcessThread {
 public:
  void Start() override {}
  void Stop() override {}
  void WakeModule(ProcessModule* module) override { woken.push_back(module); }
  void QueueTask(std::unique_ptr<ProcessTask>) override {}
  void AddModule(ProcessModule*, const rtc::SourceLocation&) override {}
  void RemoveModule(ProcessModule*) override {}
  std::vector<ProcessModule*> woken;
};

// Whatever brings the module's work forward while its thread sleeps wakes
// it; a REMB then goes out at once.
TEST_F(ModuleRtpRtcpTest, WorkBroughtForwardWakesTheProcessThread) {
  using Action = std::function<void(ModuleRtpRtcpImpl*)>;
  struct Case {
    const char* name;
    Action before;  // then the module sleeps
    Action act;
    int64_t longest_wait_ms;  // once the woken thread has processed it, when
    bool after_process;       // the work is scheduled by Process itself
  };
  const Action nothing = [](ModuleRtpRtcpImpl*) {};
  const Case cases[] = {
      {"REMB", nothing, [](ModuleRtpRtcpImpl* m) { m->SetRemb(300000, {kRemoteSsrc}); }, 0, false},
      {"new SSRC", nothing, [](ModuleRtpRtcpImpl* m) { m->SetSsrc(kSsrc + 1); }, 100, false},
      {"TMMBR on", nothing, [](ModuleRtpRtcpImpl* m) { m->SetTmmbrStatus(true); },
       ModuleRtpRtcpImpl::kProcessIntervalMs, true},
      {"RTCP on", [](ModuleRtpRtcpImpl* m) { m->SetRtcpMode(RtcpMode::kOff); },
       [](ModuleRtpRtcpImpl* m) { m->SetRtcpMode(RtcpMode::kCompound); }, 500, false},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Receive-only: no 10 ms bitrate update hides a missed wake.
    Recreate(true, false);
    test_case.before(module_.get());
    clock_.AdvanceTimeMilliseconds(5);
    module_->Process();
    ASSERT_GT(module_->TimeUntilNextProcess(), test_case.longest_wait_ms);
    WakeRecordingThread thread;
    module_->ProcessThreadAttached(&thread);
    test_case.act(module_.get());
    EXPECT_FALSE(thread.woken.empty());
    for (ProcessModule* woken : thread.woken) EXPECT_EQ(woken, module_.get());
    if (test_case.after_process) module_->Process();
    EXPECT_LE(module_->TimeUntilNextProcess(), test_case.longest_wait_ms);
    module_->ProcessThreadAttached(nullptr);
  }
  // The REMB itself.
  Recreate(true, false);
  clock_.AdvanceTimeMilliseconds(5);
  module_->Process();
  const size_t before = transport_.RtcpPackets().size();
  module_->SetRemb(300000, {kRemoteSsrc});
  ASSERT_EQ(module_->TimeUntilNextProcess(), 0);
  module_->Process();
  ASSERT_EQ(transport_.RtcpPackets().size(), before + 1);
  bool remb = false;
  const std::vector<uint8_t> buffer = transport_.RtcpPackets().back();
  rtcp::CommonHeader header;
  for (const uint8_t* p = buffer.data(); p < buffer.data() + buffer.size();
       p = header.NextPacket()) {
    if (!header.Parse(p, buffer.data() + buffer.size() - p)) break;
    remb = remb || (header.type() == 206 && header.fmt() == rtcp::Rembc::kFeedbackMessageType);
  }
  EXPECT_TRUE(remb);
}

// As a process thread drives it: the next call is asked after each Process
// and brought to now only by a wake. Bursts of compound NACKs sent in
// between reschedule the report, often earlier; the report still goes out
// at its time, never late.
TEST_F(ModuleRtpRtcpTest, AReportBroughtForwardByAnEarlyCompoundPacketIsNotLate) {
  Recreate(true, false);
  module_->SetRtcpMode(RtcpMode::kCompound);
  WakeRecordingThread thread;
  module_->ProcessThreadAttached(&thread);
  constexpr int64_t kNackEveryMs = 137;
  constexpr int64_t kPauseMs = 1700;
  const int64_t start = clock_.TimeInMilliseconds();
  int64_t next_call = start + module_->TimeUntilNextProcess();
  int64_t next_nack = start + kNackEveryMs;
  uint16_t sequence_number = 100;
  int wakes = 0;
  int reports = 0;
  while (clock_.TimeInMilliseconds() - start < 60000) {
    const int64_t at = std::min(next_call, next_nack);
    ASSERT_LE(at, module_->rtcp_sender()->NextReportTimeForTesting())
        << "the report would go out late";
    clock_.AdvanceTimeMilliseconds(at - clock_.TimeInMilliseconds());
    if (at == next_nack) {
      sequence_number += 2;
      EXPECT_EQ(module_->SendNackList(&sequence_number, 1), 0);
      // Bursts, then a pause longer than any report interval.
      next_nack += sequence_number % 6 == 0 ? kPauseMs : kNackEveryMs;
    }
    if (!thread.woken.empty()) {
      thread.woken.clear();
      next_call = clock_.TimeInMilliseconds();
      ++wakes;
    }
    if (clock_.TimeInMilliseconds() >= next_call) {
      const int64_t report_due = module_->rtcp_sender()->NextReportTimeForTesting();
      const size_t sent = transport_.RtcpPackets().size();
      module_->Process();
      if (clock_.TimeInMilliseconds() == report_due) {
        EXPECT_EQ(transport_.RtcpPackets().size(), sent + 1) << "a due report was not sent";
        ++reports;
      }
      thread.woken.clear();
      next_call = clock_.TimeInMilliseconds() + module_->TimeUntilNextProcess();
    }
  }
  EXPECT_GT(wakes, 10);  // the NACKs did bring reports forward
  EXPECT_GT(reports, 0);
  module_->ProcessThreadAttached(nullptr);
}

TEST_F(ModuleRtpRtcpTest, KeepAliveAfterAnIdleInterval) {
  Recreate(false, false, 1000);
  std::vector<int> payload_types;
  transport_.on_rtp = [&](const RtpPacketToSend& packet, const PacketOptions&) {
    payload_types.push_back(packet.PayloadType());
    return true;
  };
  module_->SetSendingMediaStatus(true);
  EXPECT_EQ(module_->TimeUntilNextProcess(), 5);
  for (int i = 0; i < 199; ++i) {
    clock_.AdvanceTimeMilliseconds(5);
    module_->Process();
  }
  EXPECT_TRUE(payload_types.empty());  // 995 ms
  clock_.AdvanceTimeMilliseconds(5);
  module_->Process();
  EXPECT_EQ(payload_types, std::vector<int>{20});
}

TEST_F(ModuleRtpRtcpTest, ByeOnStopOnlyOnce) {
  module_->SetRtcpMode(RtcpMode::kCompound);
  EXPECT_EQ(module_->SetSendingStatus(true), 0);
  EXPECT_EQ(module_->SetSendingStatus(true), 0);
  EXPECT_TRUE(transport_.RtcpPackets().empty());
  EXPECT_EQ(module_->SetSendingStatus(false), 0);
  auto packets = transport_.RtcpPackets();
  ASSERT_EQ(packets.size(), 1u);
  rtcp::CommonHeader header;
  const uint8_t* p = packets[0].data();
  std::vector<int> types;
  for (; p < packets[0].data() + packets[0].size(); p = header.NextPacket()) {
    ASSERT_TRUE(header.Parse(p, packets[0].data() + packets[0].size() - p));
    types.push_back(header.type());
  }
  EXPECT_EQ(types.back(), 203);
  EXPECT_EQ(module_->SetSendingStatus(false), 0);
  EXPECT_EQ(transport_.RtcpPackets().size(), 1u);
}

TEST_F(ModuleRtpRtcpTest, ReceiveOnlyModuleAnswers) {
  Recreate(true, false);
  EXPECT_EQ(module_->RtxSendStatus(), 0);
  EXPECT_FALSE(module_->SendingMedia());
  EXPECT_FALSE(module_->FlexfecSsrc().has_value());
  EXPECT_FALSE(module_->HasBweExtensions());
  EXPECT_EQ(module_->MaxRtpPacketSize(), 0u);
  EXPECT_EQ(module_->SelectiveRetransmissions(), -1);
  EXPECT_FALSE(
      module_->SendOutgoingData(kVideoFrameKey, 96, 0, 0, nullptr, 0, nullptr, nullptr, nullptr));
  module_->OnReceivedNack({1, 2, 3});  // nothing to resend from
  EXPECT_EQ(module_->SSRC(), kSsrc);
  // RTCP still works: a PLI goes out, and a PLI for our SSRC comes in.
  EXPECT_EQ(module_->SendRtcp(kRtcpPli), 0);
  rtcp::Pli pli;
  pli.SetSenderSsrc(kRemoteSsrc);
  pli.SetMediaSsrc(kSsrc);
  rtc::Buffer bytes = pli.Build();
  module_->IncomingRtcpPacket(bytes.data(), bytes.size());
  EXPECT_EQ(key_frames_.Calls(), std::vector<std::string>{"OnReceivedIntraFrameRequest(4660)"});
}

TEST_F(ModuleRtpRtcpTest, RefusedVideoPayloadAnswersMinusOne) {
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  EXPECT_EQ(module_->RegisterVideoSendPayload(200, "VP8"), -1);
  EXPECT_TRUE(log.contains("Video payload type 200 (VP8) refused."));
  // A too-large packet size is refused by both halves.
  module_->SetMaxRtpPacketSize(1501);
  EXPECT_EQ(module_->MaxRtpPacketSize(), ModuleRtpRtcpImpl::kDefaultMaxPacketSize);
}

TEST_F(ModuleRtpRtcpTest, RttFallsBackToTheModuleRtt) {
  module_->set_rtt_ms(77);
  int64_t rtt = 0;
  EXPECT_EQ(module_->Rtt(kRemoteSsrc, &rtt, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(rtt, 77);
}

TEST(ModuleRtpRtcpTmmbr, TheRemoteEstimateSplitOverItsSsrcsBecomesTheRequest) {
  SimulatedClock clock(1335900000000);
  FakeTransport transport;
  ModuleRtpRtcpImpl::Configuration config;
  config.clock = &clock;
  config.send_transport = &transport;
  config.remote_bitrate_estimate = [](std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) {
    *ssrcs = {1, 2};
    *bitrate_bps = 600000;
    return true;
  };
  auto module = ModuleRtpRtcpImpl::Create(config);
  module->SetSsrc(0x1234);
  module->SetRemoteSsrc(0x5678);
  module->SetRtcpMode(RtcpMode::kCompound);
  module->SetSendingStatus(true);
  module->SetTmmbrStatus(true);
  module->rtcp_sender()->SetLastRtpTime(0, -1);  // sender reports need a frame
  uint64_t requested = 0;
  for (int i = 0; i < 400 && requested == 0; ++i) {
    clock.AdvanceTimeMilliseconds(5);
    module->Process();
    for (const auto& buffer : transport.RtcpPackets()) {
      rtcp::CommonHeader header;
      for (const uint8_t* p = buffer.data(); p < buffer.data() + buffer.size();
           p = header.NextPacket()) {
        ASSERT_TRUE(header.Parse(p, buffer.data() + buffer.size() - p));
        rtcp::Tmmbr tmmbr;
        if (header.type() == 205 && header.fmt() == 3 && tmmbr.Parse(header)) {
          ASSERT_EQ(tmmbr.requests().size(), 1u);
          EXPECT_EQ(tmmbr.requests()[0].ssrc(), 0x5678u);
          requested = tmmbr.requests()[0].bitrate_bps();
        }
      }
    }
  }
  EXPECT_EQ(requested, 300000u);
}

}  // namespace
}  // namespace webrtc
namespace webrtc {
namespace {

// The module's default video half packetizes H.264 as the RTP sender hands
// it: a NAL unit larger than a packet goes out as FU-A pieces, numbered in
// order, the marker on the last.
TEST(ModuleRtpRtcpVideo, LargeH264NalUnitGoesOutAsFuAPieces) {
  FakeTransport transport;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint16_t> sequence_numbers;
  bool last_marker = false;
  transport.on_rtp = [&](const RtpPacketToSend& packet, const PacketOptions&) {
    payloads.emplace_back(packet.payload().begin(), packet.payload().end());
    sequence_numbers.push_back(packet.SequenceNumber());
    last_marker = packet.Marker();
    return true;
  };
  ModuleRtpRtcpImpl::Configuration config;
  config.send_transport = &transport;
  auto module = ModuleRtpRtcpImpl::Create(config);
  module->SetSsrc(0x1000);
  ASSERT_EQ(module->RegisterVideoSendPayload(96, "H264"), 0);
  module->SetSendingMediaStatus(true);
  VideoPacketHeader header;
  header.codec = kVideoCodecH264;
  header.ResetCodecHeader<VideoHeaderH264>().packetization_mode = 0;  // non-interleaved
  std::vector<uint8_t> frame = {0, 0, 0, 1, 0x65};
  frame.resize(5 + 5000, 7);
  RtpFragmentationHeader fragmentation;
  fragmentation.allocate(1);
  fragmentation.fragmentationVectorSize = 1;
  fragmentation.fragmentationOffset[0] = 4;
  fragmentation.fragmentationLength[0] = 5001;
  ASSERT_TRUE(module->SendOutgoingData(kVideoFrameKey, 96, 3000, -1, frame.data(), frame.size(),
                                       &fragmentation, &header, nullptr));
  ASSERT_EQ(payloads.size(), 4u);  // 5000 bytes in pieces of at most 1446
  size_t carried = 0;
  for (size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GT(payloads[i].size(), 2u);
    EXPECT_EQ(payloads[i][0] & 0x1F, 28);                               // FU-A
    EXPECT_EQ((payloads[i][1] & 0x80) != 0, i == 0);                    // start bit
    EXPECT_EQ((payloads[i][1] & 0x40) != 0, i + 1 == payloads.size());  // end bit
    EXPECT_EQ(payloads[i][1] & 0x1F, 5);                                // IDR
    carried += payloads[i].size() - 2;
    if (i > 0) {
      EXPECT_EQ(sequence_numbers[i], static_cast<uint16_t>(sequence_numbers[i - 1] + 1));
    }
  }
  EXPECT_EQ(carried, 5000u);
  EXPECT_TRUE(last_marker);
}

}  // namespace
}  // namespace webrtc
