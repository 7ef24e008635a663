#include "rtmp_streaming_kit/src/main/streaming_kit_reporter_impl.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_ad.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_type.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/sdk_version.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/protoc/protoc_cli.h"

namespace qovix {
namespace rtmp {
namespace {

const char kProtoDir[] = QOVIX_SOURCE_ROOT "/sek_sdk/src/facilities/pravik/report/proto";
const char kCanary[] = "streamKeyCanary93b1";

// Stands in for the event reporter: converts what it is given, as the
// report service's listener does, and keeps the envelopes.
class CapturingListener : public rtc::IReportEventListener {
 public:
  void onReportEvent(const rtc::ReportEvent& event) override {
    envelopes.push_back(event.convert());
    ids.push_back(event.id);
  }
  std::vector<std::string> envelopes;
  std::vector<int32_t> ids;
};

// The envelope's id and inner message bytes.
std::pair<int32_t, std::string> openEnvelope(const std::string& envelope) {
  rtc::ReportEventType event(io__qovix__pb__message__message__descriptor);
  EXPECT_TRUE(event.unpack(reinterpret_cast<const uint8_t*>(envelope.data()), envelope.size()));
  auto* m = event.message<Io__Qovix__Pb__Message__Message>();
  return {m->id, std::string(reinterpret_cast<const char*>(m->msg.data), m->msg.len)};
}

class StreamingKitReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    listeners_ = std::make_shared<rtc::ReportEventListeners>();
    listeners_->add(&listener_);
    reporter_ = std::make_unique<StreamingKitReporterImpl>(listeners_);
    reporter_->setInstallId("install-1");
  }
  void TearDown() override {
    listeners_->remove(&listener_);
    commons::uninitUtilities();
  }

  CapturingListener listener_;
  std::shared_ptr<rtc::ReportEventListeners> listeners_;
  std::unique_ptr<StreamingKitReporterImpl> reporter_;
};

TEST(ReportableUrlTest, KeepsSchemeHostAndApplicationOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"rtmp://host/live/key123", "rtmp://host/live"},
      {"rtmp://u:p@host:1935/live/key?sig=9#x", "rtmp://host:1935/live"},
      {"rtmps://cdn.example/app", "rtmps://cdn.example/app"},
      {"rtmp://host?token=abc", "rtmp://host"},
      {"rtmp://host/", "rtmp://host"},
      {"not a url", ""},
      {"://host/live/key", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(reportableUrl(c.first), c.second) << c.first;
}

// Every event reaches the listeners as its RSK message inside the envelope,
// with the header the reporter completes, and no stream key anywhere.
TEST_F(StreamingKitReporterTest, EveryEventDecodes) {
  RskInitializeReport initialize;
  initialize.audio.bitrate = 66;
  initialize.video.width = 640;
  initialize.video.height = 360;
  reporter_->reportInitialize(initialize);
  RskDestroyReport destroy;
  destroy.errorCode = 2;
  destroy.reason = "released";
  reporter_->reportDestroy(destroy);
  RskStartStreamingReport start;
  start.streamingId = "S1";
  start.url = std::string("rtmp://u:pw@host:1935/live/") + kCanary + "?auth=" + kCanary;
  reporter_->reportStartStreaming(start);
  RskStartStreamingResponseReport start_response;
  start_response.streamingId = "S1";
  start_response.errorCode = 5;
  start_response.reason = "refused";
  reporter_->reportStartStreamingResponse(start_response);
  RskConnectionStateChangedReport state;
  state.streamingId = "S1";
  state.state = 4;
  reporter_->reportConnectionStateChanged(state);
  reporter_->reportStopStreaming(RskStopStreamingReport());
  RskStopStreamingResponseReport stop_response;
  stop_response.streamingId = "S1";
  reporter_->reportStopStreamingResponse(stop_response);
  RskSetLogFileReport log_file;
  log_file.errorCode = -1;
  log_file.reason = "failed to set log file";
  reporter_->reportSetLogFile(log_file);

  ASSERT_EQ(listener_.ids, (std::vector<int32_t>{678, 679, 680, 681, 682, 683, 684, 685}));
  const char* const types[] = {"RSKInitialize",
                               "RSKDestroy",
                               "RSKStartStreaming",
                               "RSKStartSreamingResponse",
                               "RSKConnectionStateChanged",
                               "RSKStopStreaming",
                               "RSKStopSreamingResponse",
                               "RSKSetLogFile"};
  std::vector<testing::ProtocCli::Decoding> inputs;
  for (size_t i = 0; i < listener_.envelopes.size(); ++i) {
    const std::string& envelope = listener_.envelopes[i];
    EXPECT_EQ(envelope.find(kCanary), std::string::npos) << types[i];
    const auto opened = openEnvelope(envelope);
    EXPECT_EQ(opened.first, 678 + static_cast<int32_t>(i));
    inputs.push_back({std::string("io.qovix.pb.ad.") + types[i], opened.second});
  }
  testing::ProtocCli protoc(kProtoDir, "report_ad.proto");
  const std::vector<testing::ProtocRun> runs = protoc.decodeAll(inputs);
  ASSERT_EQ(runs.size(), 8u);
  const std::string version = std::string("version: \"") + rtc::sdkVersion(nullptr) + "\"";
  const std::vector<std::vector<std::string>> expected = {
      {"vid: 360060", "os: \"1\"", "audioSampleRateHz: 44100", "audioSoundType: 1",
       "audioBitrate: 66", "width: 640", "height: 360", "videoOrientationMode: 2",
       "installId: \"install-1\"", version},
      {"errorCode: 2", "reason: \"released\""},
      {"url: \"rtmp://host:1935/live\"", "streamingId: \"S1\""},
      {"streamingId: \"S1\"", "errorCode: 5", "reason: \"refused\""},
      {"streamingId: \"S1\"", "state: 4"},
      {"vid: 360060"},
      {"streamingId: \"S1\""},
      {"errorCode: -1", "reason: \"failed to set log file\""},
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(types[i]);
    ASSERT_TRUE(runs[i].ok) << runs[i].error;
    for (const std::string& line : expected[i]) {
      EXPECT_NE(runs[i].output.find(line), std::string::npos) << line << "\n" << runs[i].output;
    }
    EXPECT_NE(runs[i].output.find("uuid: \""), std::string::npos);
    EXPECT_NE(runs[i].output.find("lts: "), std::string::npos);
    EXPECT_NE(runs[i].output.find("requestId: "), std::string::npos);
  }
  // A stop without a stream carries no streaming id; an initialise without
  // an error carries none.
  EXPECT_EQ(runs[5].output.find("streamingId"), std::string::npos);
  EXPECT_EQ(runs[0].output.find("errorCode"), std::string::npos);
}

TEST_F(StreamingKitReporterTest, ReportsInOneMillisecondHaveDistinctUuids) {
  for (int i = 0; i < 20; ++i) reporter_->reportStopStreaming(RskStopStreamingReport());
  std::set<std::string> uuids;
  for (const std::string& envelope : listener_.envelopes) {
    const std::string inner = openEnvelope(envelope).second;
    rtc::ReportEventType event(io__qovix__pb__ad__rskstop_streaming__descriptor);
    ASSERT_TRUE(event.unpack(reinterpret_cast<const uint8_t*>(inner.data()), inner.size()));
    const std::string uuid = event.message<Io__Qovix__Pb__Ad__RSKStopStreaming>()->uuid;
    ASSERT_EQ(uuid.size(), 32u);
    EXPECT_EQ(uuid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << uuid;
    uuids.insert(uuid);
  }
  EXPECT_EQ(uuids.size(), 20u);
}

TEST_F(StreamingKitReporterTest, SnapshotFollowsTheStream) {
  StreamingKitSnapshot before = reporter_->snapshot();
  EXPECT_EQ(before.bufferState, 0);
  EXPECT_EQ(before.videoBitrate, 0);
  EXPECT_EQ(before.streamingId, "");
  EXPECT_EQ(before.spaceId, 360060);
  EXPECT_GE(before.cpuTimeUsage, 0);
  reporter_->setStreamingId("S2");
  reporter_->setBufferState(1);
  reporter_->setVideoBitrate(700);
  StreamingKitSnapshot during = reporter_->snapshot();
  EXPECT_EQ(during.bufferState, 1);
  EXPECT_EQ(during.videoBitrate, 700);
  EXPECT_EQ(during.streamingId, "S2");
  EXPECT_EQ(reporter_->initialize(), 0);
  EXPECT_TRUE(reporter_->registered());
  reporter_->release();
  EXPECT_FALSE(reporter_->registered());
}

// Holds the kit reporters registered with it.
class KitCollector : public rtc::InertStatsCollector {
 public:
  void addStreamingKitReporter(StreamingKitReporterImpl* reporter) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reporters_.insert(reporter);
  }
  void removeStreamingKitReporter(StreamingKitReporterImpl* reporter) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reporters_.erase(reporter);
  }
  bool holds(StreamingKitReporterImpl* reporter) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reporters_.count(reporter) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<StreamingKitReporterImpl*> reporters_;
};

// Without listeners of its own the reporter reaches the SDK's process
// globals through their view: their listeners (where the service adds its
// event reporter) get the records with the SDK's version, and initialize()
// joins the collector they hold, which reads the snapshot through the
// kit's reader. Without the view reports and registration go nowhere.
class StreamingKitReporterGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override { commons::initUtilities(); }
  void TearDown() override {
    // Whatever the test's outcome, the view goes before what it reaches.
    rtc::setProcessReportSinks(rtc::ProcessReportSinks());
    listeners_->remove(&listener_);
    commons::uninitUtilities();
  }
  // The globals' view over `listeners_` and the collector `current_`.
  void installView() {
    listeners_->add(&listener_);
    rtc::setProcessReportSinks({[this] {
                                  std::lock_guard<std::mutex> lock(current_mutex_);
                                  return current_;
                                },
                                [this] { return listeners_; }});
  }
  void setCollector(std::shared_ptr<rtc::StatsCollector> collector) {
    std::lock_guard<std::mutex> lock(current_mutex_);
    current_ = std::move(collector);
  }

  CapturingListener listener_;
  std::shared_ptr<rtc::ReportEventListeners> listeners_ =
      std::make_shared<rtc::ReportEventListeners>();
  std::mutex current_mutex_;
  std::shared_ptr<rtc::StatsCollector> current_;
};

TEST_F(StreamingKitReporterGlobalsTest, ReachesTheGlobalsListenersAndCollector) {
  StreamingKitReporterImpl reporter;
  reporter.reportSetLogFile(RskSetLogFileReport());  // no view yet: nowhere
  EXPECT_EQ(reporter.initialize(), 0);

  auto first = std::make_shared<KitCollector>();
  setCollector(first);
  installView();
  CapturingListener& listener = listener_;

  RskSetLogFileReport log_file;
  log_file.reason = "failed to set log file";
  reporter.reportSetLogFile(log_file);
  ASSERT_EQ(listener.ids, std::vector<int32_t>{685});
  const std::string inner = openEnvelope(listener.envelopes[0]).second;
  rtc::ReportEventType event(io__qovix__pb__ad__rskset_log_file__descriptor);
  ASSERT_TRUE(event.unpack(reinterpret_cast<const uint8_t*>(inner.data()), inner.size()));
  const auto* message = event.message<Io__Qovix__Pb__Ad__RSKSetLogFile>();
  EXPECT_STREQ(message->version, rtc::sdkVersion(nullptr));
  EXPECT_STRNE(message->version, "");

  EXPECT_EQ(reporter.initialize(), 0);
  EXPECT_TRUE(first->holds(&reporter));
  reporter.setStreamingId("S3");
  reporter.setBufferState(2);
  reporter.setVideoBitrate(640);
  const rtc::StreamingKitRecord record = readStreamingKitStats(&reporter);
  EXPECT_EQ(record.counters[1], 0);
  EXPECT_GE(record.counters[2], 0);  // CPU time, ms
  EXPECT_EQ(record.counters[3], 0);
  EXPECT_EQ(record.counters[4], 0);
  EXPECT_EQ(record.counters[5], 2);
  EXPECT_EQ(record.counters[6], 640);
  EXPECT_EQ(record.spaceId, 0);
  EXPECT_EQ(record.valueA, 360060);
  EXPECT_EQ(record.valueB, 0);
  EXPECT_EQ(record.sid, "S3");

  // The globals initialised again hold another collector: release leaves
  // the one the reporter joined.
  auto second = std::make_shared<KitCollector>();
  setCollector(second);
  reporter.release();
  EXPECT_FALSE(first->holds(&reporter));
  EXPECT_FALSE(second->holds(&reporter));
  EXPECT_FALSE(reporter.registered());

  // Listeners given to the reporter take the place of the globals'.
  auto own = std::make_shared<rtc::ReportEventListeners>();
  CapturingListener own_listener;
  own->add(&own_listener);
  reporter.setListeners(own);
  reporter.reportDestroy(RskDestroyReport());
  reporter.setListeners(nullptr);
  reporter.reportStopStreaming(RskStopStreamingReport());
  EXPECT_EQ(own_listener.ids, std::vector<int32_t>{679});
  EXPECT_EQ(listener.ids, (std::vector<int32_t>{685, 683}));
  own->remove(&own_listener);

  rtc::setProcessReportSinks(rtc::ProcessReportSinks());
  reporter.reportDestroy(RskDestroyReport());
  EXPECT_EQ(listener.ids.size(), 2u);
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
