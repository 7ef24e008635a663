#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/media_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/logging/rtc_event_log/stream_config_log_events.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "testing/media_engine_fakes/fake_event_log.h"

namespace webrtc {
namespace {

// Every BWE event's fields in one text, so that a table can compare them.
std::string Fields(const LogEvent& event) {
  switch (event.Kind()) {
    case LogEventKind::kAlrState:
      return std::to_string(static_cast<const LogEventAlrState&>(event).in_alr);
    case LogEventKind::kDelayBwe: {
      const auto& e = static_cast<const LogEventDelayBwe&>(event);
      return std::to_string(e.bitrate_bps) + "," + std::to_string(e.detector_state);
    }
    case LogEventKind::kLossBwe: {
      const auto& e = static_cast<const LogEventLossBwe&>(event);
      return std::to_string(e.bitrate_bps) + "," + std::to_string(e.fraction_loss) + "," +
             std::to_string(e.total_packets);
    }
    case LogEventKind::kProbeCluster: {
      const auto& e = static_cast<const LogEventProbeCluster&>(event);
      return std::to_string(e.id) + "," + std::to_string(e.bitrate_bps) + "," +
             std::to_string(e.min_probes) + "," + std::to_string(e.min_bytes);
    }
    case LogEventKind::kProbeFailure: {
      const auto& e = static_cast<const LogEventProbeFailure&>(event);
      return std::to_string(e.id) + "," + std::to_string(e.reason);
    }
    case LogEventKind::kProbeSuccess: {
      const auto& e = static_cast<const LogEventProbeSuccess&>(event);
      return std::to_string(e.id) + "," + std::to_string(e.bitrate_bps);
    }
    default:
      return "?";
  }
}

TEST(BweLogEventsTest, KindsFieldsAndIndependentClones) {
  std::vector<std::unique_ptr<LogEvent>> events;
  events.push_back(std::make_unique<AlrStateEvent>(true));
  events.push_back(std::make_unique<DelayBasedEstimateEvent>(300000, 2));
  events.push_back(std::make_unique<LossBasedEstimateEvent>(250000, 26, 1000));
  events.push_back(std::make_unique<ProbeClusterCreatedEvent>(7, 900000, 5, 4000));
  events.push_back(
      std::make_unique<ProbeFailureEvent>(7, LogEventProbeFailure::kInvalidSendReceiveRatio));
  events.push_back(std::make_unique<ProbeSuccessEvent>(8, 1200000));
  const struct {
    LogEventKind kind;
    int number;
    const char* fields;
  } expected[] = {
      {LogEventKind::kAlrState, 0, "1"},
      {LogEventKind::kDelayBwe, 5, "300000,2"},
      {LogEventKind::kLossBwe, 6, "250000,26,1000"},
      {LogEventKind::kProbeCluster, 9, "7,900000,5,4000"},
      {LogEventKind::kProbeFailure, 10, "7,1"},
      {LogEventKind::kProbeSuccess, 11, "8,1200000"},
  };
  int64_t previous_time_us = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const LogEvent& event = *events[i];
    EXPECT_EQ(event.Kind(), expected[i].kind);
    EXPECT_EQ(static_cast<int>(event.Kind()), expected[i].number);
    EXPECT_FALSE(event.IsConfiguration());
    EXPECT_EQ(Fields(event), expected[i].fields);
    EXPECT_GE(event.time_us, previous_time_us);  // stamped in build order
    previous_time_us = event.time_us;

    std::unique_ptr<LogEvent> clone = event.Clone();
    const LogEvent* clone_address = clone.get();
    EXPECT_NE(clone_address, &event);
    EXPECT_EQ(clone->Kind(), event.Kind());
    EXPECT_EQ(clone->time_us, event.time_us);
    EXPECT_EQ(Fields(*clone), expected[i].fields);
    // The clone outlives its source unharmed (ASan checks the access).
    events[i].reset();
    EXPECT_EQ(Fields(*clone), expected[i].fields);
  }
}

class WarningCounter : public rtc::LogLineSink {
 public:
  WarningCounter() { rtc::AddLogSink(this, rtc::LS_WARNING); }
  ~WarningCounter() override { rtc::RemoveLogSink(this); }
  using rtc::LogLineSink::OnLogLine;
  void OnLogLine(const std::string& text, rtc::LogSeverity /*severity*/) override {
    if (text.find("null event") != std::string::npos) ++count;
  }
  int count = 0;
};

TEST(RtcEventLogNullTest, DropsEventsAndRefusesOutputs) {
  std::unique_ptr<RtcEventLog> log = RtcEventLog::CreateNull();
  WarningCounter warnings;
  log->Log(std::make_unique<LogEventProbeSuccess>(1, 2));
  EXPECT_EQ(warnings.count, 0);
  log->Log(nullptr);  // a producer's mistake: dropped, not fatal
  EXPECT_EQ(warnings.count, 1);

  EXPECT_FALSE(log->StartLogging(std::make_unique<qovix::testing::FakeEventLogOutput>()));
  log->StopLogging();
}

TEST(FakeRtcEventLogTest, KeepsEventsFromManyThreads) {
  qovix::testing::FakeRtcEventLog log;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&log, t] {
      for (int i = 0; i < 50; ++i) log.Log(std::make_unique<LogEventDelayBwe>(t * 1000 + i, 0));
    });
  }
  for (std::thread& producer : producers) producer.join();
  log.Log(std::make_unique<LogEventProbeSuccess>(1, 500000));
  log.Log(nullptr);
  EXPECT_EQ(log.EventCount(), 201u);
  EXPECT_EQ(log.CountOf(LogEventKind::kDelayBwe), 200);
  EXPECT_EQ(log.Count("LogNull"), 1);
  auto successes = log.EventsOfKind(LogEventKind::kProbeSuccess);
  ASSERT_EQ(successes.size(), 1u);
  EXPECT_EQ(static_cast<const LogEventProbeSuccess&>(*successes[0]).bitrate_bps, 500000);

  log.start_result = false;
  EXPECT_FALSE(log.StartLogging(std::make_unique<qovix::testing::FakeEventLogOutput>()));
  EXPECT_FALSE(log.HasOutput());
  log.start_result = true;
  EXPECT_TRUE(log.StartLogging(std::make_unique<qovix::testing::FakeEventLogOutput>()));
  EXPECT_TRUE(log.HasOutput());
  log.StopLogging();
  EXPECT_FALSE(log.HasOutput());
}

const EventLogStreamConfig& ConfigOf(const LogEvent& event) {
  switch (event.Kind()) {
    case LogEventKind::kAudioRecvConfig:
      return static_cast<const LogEventAudioRecvConfig&>(event).config();
    case LogEventKind::kAudioSendConfig:
      return static_cast<const LogEventAudioSendConfig&>(event).config();
    case LogEventKind::kVideoRecvConfig:
      return static_cast<const LogEventVideoRecvConfig&>(event).config();
    default:
      return static_cast<const LogEventVideoSendConfig&>(event).config();
  }
}

TEST(StreamConfigLogEventsTest, DefaultsKindsAndDeepClones) {
  const EventLogStreamConfig fresh;
  EXPECT_EQ(fresh.local_ssrc, 0u);
  EXPECT_EQ(fresh.remote_ssrc, 0u);
  EXPECT_EQ(fresh.rtx_ssrc, 0u);
  EXPECT_FALSE(fresh.remb);
  EXPECT_EQ(fresh.rtcp_mode, 2);
  EXPECT_TRUE(fresh.extensions.empty());
  EXPECT_TRUE(fresh.codecs.empty());

  const auto make = [](LogEventKind kind) -> std::unique_ptr<LogEvent> {
    auto config = std::make_unique<EventLogStreamConfig>();
    config->local_ssrc = 7;
    config->extensions.push_back({"urn:x", 3, true});
    config->codecs.push_back({"opus", 111, 0});
    switch (kind) {
      case LogEventKind::kAudioRecvConfig:
        return std::make_unique<LogEventAudioRecvConfig>(std::move(config));
      case LogEventKind::kAudioSendConfig:
        return std::make_unique<LogEventAudioSendConfig>(std::move(config));
      case LogEventKind::kVideoRecvConfig:
        return std::make_unique<LogEventVideoRecvConfig>(std::move(config));
      default:
        return std::make_unique<LogEventVideoSendConfig>(std::move(config));
    }
  };
  const struct {
    LogEventKind kind;
    int number;
  } kinds[] = {{LogEventKind::kAudioRecvConfig, 3},
               {LogEventKind::kAudioSendConfig, 4},
               {LogEventKind::kVideoRecvConfig, 16},
               {LogEventKind::kVideoSendConfig, 17}};
  for (const auto& k : kinds) {
    const std::unique_ptr<LogEvent> event = make(k.kind);
    EXPECT_EQ(static_cast<int>(event->Kind()), k.number);
    EXPECT_TRUE(event->IsConfiguration());
    const std::unique_ptr<LogEvent> clone = event->Clone();
    EXPECT_EQ(clone->Kind(), k.kind);
    EXPECT_EQ(clone->time_us, event->time_us);
    const EventLogStreamConfig& source = ConfigOf(*event);
    const EventLogStreamConfig& copy = ConfigOf(*clone);
    EXPECT_NE(&copy, &source);  // its own record, lists included
    EXPECT_NE(copy.extensions.data(), source.extensions.data());
    EXPECT_EQ(copy.local_ssrc, 7u);
    ASSERT_EQ(copy.extensions.size(), 1u);
    EXPECT_EQ(copy.extensions[0].uri, "urn:x");
    EXPECT_TRUE(copy.extensions[0].encrypt);
    ASSERT_EQ(copy.codecs.size(), 1u);
    EXPECT_EQ(copy.codecs[0].payload_type, 111);
  }
}

TEST(MediaLogEventsTest, KindsAndCopies) {
  const uint8_t rtcp[] = {0x80, 0xC9, 0x00, 0x00};
  LogEventRtcpIn rtcp_in(rtcp, sizeof(rtcp));
  const std::unique_ptr<LogEvent> rtcp_clone = rtcp_in.Clone();
  EXPECT_EQ(static_cast<int>(rtcp_clone->Kind()), 12);
  EXPECT_EQ(static_cast<const LogEventRtcpIn&>(*rtcp_clone).bytes(),
            std::vector<uint8_t>(rtcp, rtcp + sizeof(rtcp)));
  EXPECT_EQ(static_cast<int>(LogEventRtcpOut(nullptr, 0).Kind()), 13);
  EXPECT_TRUE(LogEventRtcpOut(nullptr, 0).bytes().empty());

  const LogEventIcePairConfig pair_config(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const auto pair_clone = pair_config.Clone();
  const auto& copied = static_cast<const LogEventIcePairConfig&>(*pair_clone);
  EXPECT_EQ(copied.type, 1);
  EXPECT_EQ(copied.candidate_pair_id, 2);
  EXPECT_EQ(copied.attributes, (std::array<int32_t, 7>{3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(static_cast<int>(copied.Kind()), 7);
  EXPECT_EQ(static_cast<int>(LogEventIcePair(1, 2).Kind()), 8);
  EXPECT_EQ(static_cast<int>(LogEventAudioPlayout(5).Kind()), 2);

  auto settings = std::make_unique<AudioNetworkAdaptationSettings>();
  settings->enable_fec = true;
  const LogEventNetworkAdaptation adaptation(std::move(settings));
  const auto adaptation_clone = adaptation.Clone();
  const auto& clone_settings =
      static_cast<const LogEventNetworkAdaptation&>(*adaptation_clone).settings();
  EXPECT_NE(&clone_settings, &adaptation.settings());
  EXPECT_EQ(clone_settings.enable_fec, absl::optional<bool>(true));
  EXPECT_FALSE(clone_settings.bitrate_bps.has_value());
  EXPECT_EQ(static_cast<int>(adaptation.Kind()), 1);
  for (const LogEvent* event :
       {static_cast<const LogEvent*>(&rtcp_in), static_cast<const LogEvent*>(&pair_config),
        static_cast<const LogEvent*>(&adaptation)}) {
    EXPECT_FALSE(event->IsConfiguration());
  }
}

}  // namespace
}  // namespace webrtc
