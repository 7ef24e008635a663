#include "sek_sdk/src/main/core/live_stream_impl.h"

#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk_private/src/live_stream/live_stream_test_support.h"

namespace qovix {
namespace rtc {
namespace {

using live_stream::TranscodingRequest;

TEST(LiveTranscodingTest, UsersAndImagesBecomeTheRequest) {
  TranscodingUser users[2];
  users[0].uid = 7;
  users[0].zOrder = 0;
  users[0].alpha = 0.5;
  users[1].uid = 8;
  users[1].zOrder = 100;
  TranscodingImage images[2];
  images[0].url = "http://a/1.png";
  images[0].zOrder = 3;
  images[1].url = "http://a/2.png";
  TranscodingImage extra[3];
  extra[0].url = "http://b/1.png";
  extra[1].url = nullptr;  // skipped
  extra[2].url = "http://b/3.png";
  LiveTranscoding transcoding;
  transcoding.userCount = 2;
  transcoding.transcodingUsers = users;
  transcoding.images = images;
  transcoding.imageCount = 2;
  transcoding.extraImages = extra;
  transcoding.extraImageCount = 3;
  transcoding.metadata = "meta";
  TranscodingRequest request;
  ASSERT_TRUE(toTranscodingRequest(transcoding, &request));
  ASSERT_EQ(request.users.size(), 2u);
  EXPECT_EQ(request.users[0].zOrder, 1);
  EXPECT_EQ(request.users[1].zOrder, 101);
  EXPECT_EQ(request.users[0].alpha, 0.5);
  EXPECT_EQ(request.metadata, "meta");
  EXPECT_TRUE(request.userConfigExtraInfo.empty());
  ASSERT_EQ(request.images.size(), 4u);
  EXPECT_EQ(request.images[0].zOrder, 3);
  EXPECT_EQ(request.images[3].url, "http://b/3.png");
  for (const auto& image : request.images) EXPECT_EQ(image.alpha, 1.0);
}

TEST(LiveTranscodingTest, ImageCountsAndZOrderLimits) {
  TranscodingImage image;
  image.url = "http://a/1.png";
  const struct {
    int count;
    size_t images;
  } counts[] = {{0, 1}, {1, 1}, {-1, 0}};
  for (const auto& c : counts) {
    LiveTranscoding transcoding;
    transcoding.images = &image;
    transcoding.imageCount = c.count;
    TranscodingRequest request;
    ASSERT_TRUE(toTranscodingRequest(transcoding, &request));
    EXPECT_EQ(request.images.size(), c.images) << c.count;
  }
  for (int z : {101, -1}) {
    TranscodingUser user;
    user.zOrder = z;
    LiveTranscoding transcoding;
    transcoding.userCount = 1;
    transcoding.transcodingUsers = &user;
    TranscodingRequest request;
    request.width = 99;
    EXPECT_FALSE(toTranscodingRequest(transcoding, &request)) << z;
    EXPECT_EQ(request.width, 99);  // nothing written
  }
}

// A connection that only keeps its observers.
class FakeConnection : public IRtcConnection {
 public:
  int initialize(const base::QovixServiceConfiguration&,
                 const RtcConnectionConfiguration&) override {
    return 0;
  }
  int initializeEx(const base::QovixServiceConfiguration&,
                   const RtcConnectionConfigurationEx&) override {
    return 0;
  }
  int connect(const char*, const char*, user_id_t) override { return 0; }
  int disconnect() override { return 0; }
  int renewToken(const char*) override { return 0; }
  int registerObserver(IRtcConnectionObserver* observer) override {
    observers.push_back(observer);
    return 0;
  }
  int unregisterObserver(IRtcConnectionObserver* observer) override {
    for (auto it = observers.begin(); it != observers.end(); ++it) {
      if (*it == observer) {
        observers.erase(it);
        break;
      }
    }
    return 0;
  }
  TConnectionInfo getConnectionInfo() override { return TConnectionInfo(); }
  conn_id_t getConnId() override { return 1; }
  CallStatsRecord getLastCallStats() override { return CallStatsRecord(); }
  int registerNetworkObserver(INetworkObserver*) override { return 0; }
  int unregisterNetworkObserver(INetworkObserver*) override { return 0; }
  base::ParameterHelper* getParameterHelper() override { return nullptr; }
  std::vector<IRtcConnectionObserver*> observers;  // on the major worker
};

class TestLiveStream : public LiveStreamImpl {
 public:
  TestLiveStream(std::shared_ptr<IRtcConnection> connection, base::BaseContext* base_context,
                 live_stream::LiveStreamEnvironment environment)
      : LiveStreamImpl(std::move(connection), "app-canary", std::move(environment)),
        base_context_(base_context) {}
  LiveStreamCallFacts facts;

 protected:
  bool readCallFacts(LiveStreamCallFacts* out) override {
    *out = facts;
    out->baseContext = base_context_;
    return true;
  }

 private:
  base::BaseContext* base_context_;
};

class Observer : public live_stream::ILiveStreamObserver {
 public:
  void onStreamingStateChanged(const char*, int, int) override {}
  void onStreamPublished(const char*, int) override {}
  void onStreamUnpublished(const char*) override {}
  void onTranscodingUpdated() override {}
};

class LiveStreamImplTest : public live_stream::LiveStreamTest {
 protected:
  void teardown() override { live_stream_ = nullptr; }
  void make(int profile, int role) {
    connection_ = std::make_shared<FakeConnection>();
    live_stream_ =
        new ::rtc::RefCountedObject<TestLiveStream>(connection_, context_.get(), environment_);
    live_stream_->facts.channelId = "room";
    live_stream_->facts.sid = "sid-9";
    live_stream_->facts.uid = 99;
    live_stream_->facts.channelProfile = profile;
    live_stream_->facts.clientRole = role;
    live_stream_->facts.workerAccounts = {"acc"};
    live_stream_->facts.workerAddresses = {"10.0.0.1:1"};
  }

  std::shared_ptr<FakeConnection> connection_;
  ::rtc::scoped_refptr<TestLiveStream> live_stream_;
};

TEST_F(LiveStreamImplTest, TheFirstCallBuildsTheContextFromTheCall) {
  const struct {
    int profile;
    int role;
    bool broadcaster;
  } cases[] = {{1, 1, true}, {5, 1, true}, {0, 1, false}, {1, 2, false}};
  for (const auto& c : cases) {
    make(c.profile, c.role);
    testing::runOnMajorWorker([&] {
      EXPECT_EQ(connection_->observers.size(), 1u);
      EXPECT_EQ(live_stream_->manager(), nullptr);
    });
    // A transcoding makes only the mix manager.
    EXPECT_EQ(live_stream_->setLiveTranscoding(LiveTranscoding()), c.broadcaster ? -3 : 0);
    testing::runOnMajorWorker([&] {
      ASSERT_NE(live_stream_->context(), nullptr);
      const auto& params = live_stream_->context()->params;
      EXPECT_EQ(params.channelName, "room");
      EXPECT_EQ(params.accountPrefix, "app-canary");
      EXPECT_EQ(params.sid, "sid-9");
      EXPECT_EQ(params.uid, 99u);
      EXPECT_EQ(params.broadcaster, c.broadcaster) << c.profile << " " << c.role;
      EXPECT_EQ(params.workerAccounts, std::vector<std::string>{"acc"});
      EXPECT_NE(live_stream_->context()->reporter(), nullptr);
      EXPECT_NE(live_stream_->manager()->mixManager(), nullptr);
      EXPECT_EQ(live_stream_->manager()->rawManager(), nullptr);
    });
    testing::runOnMajorWorker([&] { live_stream_ = nullptr; });
    EXPECT_TRUE(connection_->observers.empty());
  }
}

TEST_F(LiveStreamImplTest, ABanOrLeaveRebuildsTheManagerAtTheNextCall) {
  make(1, 1);
  Observer observer;
  // A leave before any call has nothing to reset.
  live_stream_->onDisconnected(TConnectionInfo(), 0);
  EXPECT_EQ(live_stream_->registerObserver(&observer), 0);
  live_stream::LiveStreamManager* first = nullptr;
  testing::runOnMajorWorker([&] { first = live_stream_->manager(); });
  ASSERT_NE(first, nullptr);
  // Another failure reason changes nothing.
  live_stream_->onConnectionFailure(TConnectionInfo(), 2);
  EXPECT_EQ(live_stream_->removePublishStreamUrl("rtmp://cdn/live/x"), 0);
  testing::runOnMajorWorker([&] { EXPECT_EQ(live_stream_->manager(), first); });
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(live_stream_->manager()->unpublishTracks().count("rtmp://cdn/live/x"), 1u);
  });
  live_stream_->onConnectionFailure(TConnectionInfo(), 3);
  EXPECT_EQ(live_stream_->removePublishStreamUrl("rtmp://cdn/live/y"), 0);
  testing::runOnMajorWorker([&] {
    // A new manager: it knows only what came after the ban.
    ASSERT_NE(live_stream_->manager(), nullptr);
    EXPECT_EQ(live_stream_->manager()->unpublishTracks().count("rtmp://cdn/live/x"), 0u);
    EXPECT_EQ(live_stream_->manager()->unpublishTracks().count("rtmp://cdn/live/y"), 1u);
    live_stream_ = nullptr;
  });
}

TEST_F(LiveStreamImplTest, PublishSetsTheStartTimeAndRefusesNull) {
  make(1, 1);
  EXPECT_EQ(live_stream_->addPublishStreamUrl(nullptr, false), -2);
  timers_.clock.now = 4242;
  EXPECT_EQ(live_stream_->addPublishStreamUrl("rtmp://cdn/live/x", false), 0);
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(live_stream_->context()->startTimeMs, 4242u);
    EXPECT_NE(live_stream_->manager()->rawManager(), nullptr);
    live_stream_ = nullptr;
  });
}

// The maker hands every live stream it makes the environment it was
// installed with; the version text is the SDK's unless one is given, and
// reports go to the process's listeners.
TEST(LiveStreamMakerTest, MadeStreamsRunInTheInstalledEnvironment) {
  const ServiceTrackMakers before = serviceTrackMakers();
  const struct {
    const char* version;
    bool hasApConfig;
    const char* expected;
  } cases[] = {{"", false, "1.1.2"}, {"9.9.9", true, "9.9.9"}};
  for (const auto& c : cases) {
    live_stream::LiveStreamEnvironment environment;
    environment.sdkVersion = c.version;
    environment.hasApConfig = c.hasApConfig;
    environment.apConfig.kind0Ports = {4321};
    installLiveStreamMaker(environment);
    qovix_refptr<ILiveStream> made =
        serviceTrackMakers().liveStream(std::make_shared<FakeConnection>(), "app");
    auto* live = dynamic_cast<LiveStreamImpl*>(made.get());
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->environment().sdkVersion, c.expected);
    EXPECT_EQ(live->environment().hasApConfig, c.hasApConfig);
    EXPECT_EQ(live->environment().apConfig.kind0Ports, std::vector<uint16_t>{4321});
    ASSERT_TRUE(live->environment().listeners);
    EXPECT_EQ(live->environment().listeners(), RtcGlobals::instance().reportEventListeners().get());
  }
  setServiceTrackMakers(before);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
