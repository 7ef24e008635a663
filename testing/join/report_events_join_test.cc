// A video call's report events of its settings and streams, end to end: two
// engines of this process on the public facade exchange pushed video
// through the stand-ins, and the report service carries what each call
// set and did to the report-server stand-in; each call's audio sending
// time lands in its histogram.

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/report_server/report_envelopes.h"
#include "testing/report_server/report_route.h"
#include "testing/report_server/report_server.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

constexpr int kFrames = 15;

// The event ids in the envelopes the report server received.
std::multiset<int32_t> arrivedIds(const std::vector<ReceivedReport>& packets) {
  std::multiset<int32_t> ids;
  for (const ArrivedReportEvent& event : reportEventsIn(packets)) ids.insert(event.id);
  return ids;
}

// 1001 gives its video a start bitrate through the video options before it
// joins; 1002 subscribes to low streams by default, then asks for 1001's
// high stream. Both send their video through the media engine's pacer.
TEST(ReportEventsJoinTest, AVideoCallsStreamTypesPacingAndStartBitrateReachTheReportServer) {
  rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  webrtc::metrics::Enable();
  webrtc::metrics::Reset();
  ScopedTempDir folder("qovix_report_events");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  ReportServer report_server;
  ASSERT_TRUE(report_server.start());
  // The service's report links lead to the stand-in over plain UDP.
  auto report_route = std::make_unique<ReportRoute>(report_server);
  auto provider = std::make_shared<platform::LinuxContextProvider>();
  provider->setFolders(folder.path(), folder.path(), "");
  platform::setContextProvider(provider);

  // Start bitrate (123), default stream type (143), stream change request
  // (139) and paced video (124, each sender).
  const std::multiset<int32_t> wanted = {123, 143, 139, 124, 124};
  std::multiset<int32_t> arrived;
  {
    EngineMediaExchange exchange;
    exchange.beforeJoin(0, [](rtc::RtcEngine* engine) {
      return engine->setVideoOptionsJson(R"({"start_bitrate":700})") == 0 ? "" : "video options";
    });
    exchange.beforeJoin(1, [](rtc::RtcEngine* engine) {
      return engine->setRemoteDefaultVideoStreamType(1) == 0 ? "" : "default stream type";
    });
    ASSERT_EQ(exchange.start(folder.path(), kFrames), "");
    ASSERT_EQ(exchange.engine(1)->setRemoteVideoStreamType(kEngineUidA, 0), 0);
    exchange.run(nullptr, 2);
    const bool all = report_server.waitUntil([&] {
      const std::multiset<int32_t> ids = arrivedIds(report_server.packets());
      for (int32_t id : {123, 143, 139, 124}) {
        if (ids.count(id) < wanted.count(id)) return false;
      }
      return true;
    });
    arrived = arrivedIds(report_server.packets());
    EXPECT_TRUE(all);
    exchange.stop();
  }
  report_route.reset();
  platform::setContextProvider(nullptr);
  servers.stop();
  report_server.stop();
  rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);

  for (int32_t id : {123, 143, 139, 124}) {
    EXPECT_EQ(arrived.count(id), wanted.count(id)) << "event " << id;
  }
  // Each call sent its tone for a few seconds beside its paced video, as
  // the call's histogram says once the engines are gone.
  const std::map<int, int> sending =
      webrtc::metrics::Samples("WebRTC.Call.TimeSendingAudioRtpPacketsInSeconds");
  EXPECT_FALSE(sending.empty());
  for (const auto& entry : sending) EXPECT_GE(entry.first, 1) << entry.second << " calls";
}

}  // namespace
}  // namespace testing
}  // namespace qovix
