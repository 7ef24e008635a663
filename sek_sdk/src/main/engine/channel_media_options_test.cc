#include "sek_sdk/src/main/engine/channel_media_options.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/engine/remote_video_track_map.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::makeFake;
using testing::pointerText;

TEST(ChannelMediaOptionsTest, TextForm) {
  const std::string all_empty =
      "publishAudio:empty publishCustomAudio:empty publishMediaPlayerAudio:empty "
      "publishCamera:empty publishScreen:empty publishCustomVideo:empty "
      "publishEncodedVideo:empty publishMediaPlayerVideo:empty publishMediaPlayerId:empty "
      "autoSubscribeAudio:empty autoSubscribeVideo:empty enableAudioRecordingOrPlayout:empty "
      "clientRoleType:empty defaultVideoStreamType:empty channelProfile:empty";
  struct Case {
    std::function<void(ChannelMediaOptions&)> set;
    std::string from;
    std::string to;
  } cases[] = {
      {[](ChannelMediaOptions&) {}, "", ""},
      {[](ChannelMediaOptions& o) { o.publishAudio = true; }, "publishAudio:empty",
       "publishAudio:1"},
      {[](ChannelMediaOptions& o) { o.publishCamera = false; }, "publishCamera:empty",
       "publishCamera:0"},
      {[](ChannelMediaOptions& o) { o.publishMediaPlayerId = -1; }, "publishMediaPlayerId:empty",
       "publishMediaPlayerId:-1"},
      {[](ChannelMediaOptions& o) { o.channelProfile = 1; }, "channelProfile:empty",
       "channelProfile:1"},
      {[](ChannelMediaOptions& o) { o.clientRoleType = 2; }, "clientRoleType:empty",
       "clientRoleType:2"},
  };
  for (const Case& c : cases) {
    ChannelMediaOptions options;
    c.set(options);
    std::string expected = all_empty;
    if (!c.from.empty()) expected.replace(expected.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(expected, options.toString());
  }
}

TEST(ChannelMediaOptionsTest, AssignmentCopiesPresenceFieldByField) {
  ChannelMediaOptions target;
  target.clientRoleType = 1;
  target.publishAudio = true;
  ChannelMediaOptions source;
  source.publishAudio = false;
  source.defaultVideoStreamType = 1;
  target = source;
  EXPECT_FALSE(target.clientRoleType.has_value());
  ASSERT_TRUE(target.publishAudio.has_value());
  EXPECT_FALSE(*target.publishAudio);
  EXPECT_EQ(1, target.defaultVideoStreamType.value_or(-5));
  const ChannelMediaOptions& same = target;
  target = same;
  EXPECT_EQ(source.toString(), target.toString());
}

class RemoteVideoTrackMapTest : public ::testing::Test {
 protected:
  using Renderer = ::rtc::scoped_refptr<::rtc::RefCountedObject<testing::MemoryRenderer>>;
  using Track = ::rtc::scoped_refptr<::rtc::RefCountedObject<testing::FakeRemoteVideoTrack>>;
  RemoteVideoTrackMap map_;
  int view_a_ = 0;
  int view_b_ = 0;
};

TEST_F(RemoteVideoTrackMapTest, CanvasBeforeTrackIsAppliedOnAttach) {
  Renderer renderer = makeFake<testing::MemoryRenderer>();
  Track track = makeFake<testing::FakeRemoteVideoTrack>();
  EXPECT_TRUE(map_.setupRemoteVideo({7, 0}, &view_a_));
  EXPECT_EQ(0, map_.setRemoteRenderMode({7, 0}, 2));  // no renderer yet: kept
  map_.attachRenderer(7, 0, track, renderer);
  EXPECT_EQ(std::vector<void*>{&view_a_}, renderer->views);
  EXPECT_EQ(std::vector<int>{2}, renderer->modes);
  EXPECT_EQ(1, track->log.count("addRenderer " + pointerText(renderer.get()) + " 8"));
  renderer->render_mode_answer = 5;
  EXPECT_EQ(5, map_.setRemoteRenderMode({7, 0}, 1));
  map_.setupRemoteVideo({7, 0}, &view_b_);
  EXPECT_EQ(&view_b_, renderer->lastView());
  // A new renderer detaches the old one from the view.
  Renderer next = makeFake<testing::MemoryRenderer>();
  map_.attachRenderer(7, 0, track, next);
  EXPECT_EQ(nullptr, renderer->lastView());
  EXPECT_EQ(&view_b_, next->lastView());
  EXPECT_EQ(std::vector<int>{1}, next->modes);
}

TEST_F(RemoteVideoTrackMapTest, AttachWithoutCanvasTouchesNoView) {
  Renderer renderer = makeFake<testing::MemoryRenderer>();
  map_.attachRenderer(8, 0, nullptr, renderer);
  EXPECT_TRUE(renderer->views.empty());
  EXPECT_TRUE(map_.hasRenderer({8, 0}));
}

TEST_F(RemoteVideoTrackMapTest, RemoveUserKeepsCanvasesAndTracks) {
  Renderer renderer = makeFake<testing::MemoryRenderer>();
  Renderer loose = makeFake<testing::MemoryRenderer>();
  Track track = makeFake<testing::FakeRemoteVideoTrack>();
  map_.setupRemoteVideo({7, 0}, &view_a_);
  map_.attachRenderer(7, 0, track, renderer);
  map_.attachRenderer(7, 1, track, loose);  // no canvas under sub-id 1
  map_.addTrack(7, track);
  map_.addTrack(7, track);
  EXPECT_EQ(1u, map_.trackCount(7));
  map_.removeUser(7);
  EXPECT_FALSE(map_.hasRenderer({7, 0}));
  EXPECT_TRUE(map_.hasRenderer({7, 1}));
  EXPECT_TRUE(map_.hasCanvas({7, 0}));
  EXPECT_EQ(1u, map_.trackCount(7));
  // The user's return gets the kept canvas.
  Renderer back = makeFake<testing::MemoryRenderer>();
  map_.attachRenderer(7, 0, track, back);
  EXPECT_EQ(&view_a_, back->lastView());
}

TEST_F(RemoteVideoTrackMapTest, RemoveTrackLogsUnknownsAndDropsEmptyUsers) {
  testing::LogCapture capture;
  Track track = makeFake<testing::FakeRemoteVideoTrack>();
  Track other = makeFake<testing::FakeRemoteVideoTrack>();
  map_.removeTrack(9, track);
  map_.addTrack(9, track);
  map_.removeTrack(9, other);
  EXPECT_EQ(1u, map_.trackCount(9));
  map_.removeTrack(9, track);
  EXPECT_EQ(0u, map_.trackCount(9));
  EXPECT_EQ(1, capture.count("[CHP] remove remote video track : No find uid 9"));
  EXPECT_EQ(1, capture.count("[CHP] remove remote video track : No find video track 9"));
}

TEST_F(RemoteVideoTrackMapTest, ClearKeepsTracksForEncodedReceiversAndStats) {
  Renderer renderer = makeFake<testing::MemoryRenderer>();
  Track a = makeFake<testing::FakeRemoteVideoTrack>();
  Track b = makeFake<testing::FakeRemoteVideoTrack>();
  a->width = 320;
  a->height = 240;
  map_.setupRemoteVideo({1, 0}, &view_a_);
  map_.attachRenderer(1, 0, a, renderer);
  map_.addTrack(1, a);
  map_.addTrack(2, b);
  map_.clear();
  EXPECT_FALSE(map_.hasCanvas({1, 0}));
  EXPECT_FALSE(map_.hasRenderer({1, 0}));
  auto* receiver = reinterpret_cast<IVideoEncodedImageReceiver*>(&view_b_);
  EXPECT_EQ(0, map_.addEncodedImageReceiver(receiver));
  EXPECT_EQ(0, map_.removeEncodedImageReceiver(receiver));
  for (const Track& t : {a, b}) {
    EXPECT_EQ(1, t->log.count("registerVideoEncodedImageReceiver " + pointerText(receiver)));
    EXPECT_EQ(1, t->log.count("unregisterVideoEncodedImageReceiver " + pointerText(receiver)));
  }
  RemoteVideoTrackStats stats;
  map_.getRemoteVideoStats(1, &stats);
  EXPECT_EQ(320, stats.values[2]);
  EXPECT_EQ(240, stats.values[3]);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
