#include "sek_sdk/src/main/core/connection_media/connection_video.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/main/core/remote_peer.h"
#include "sek_sdk/src/main/core/rtc_connection_test_support.h"
#include "testing/media_node_fakes/media_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

// A remote configuration answering from tables: CDS values by key, TDS
// values by "plan/group/key".
class TableConfigService : public IConfigService {
 public:
  std::string getCdsValue(const std::string& key) override { return find(cds, key); }
  std::string getTdsValue(const std::string& plan, int group, const std::string& key) override {
    return find(tds, plan + "/" + std::to_string(group) + "/" + key);
  }
  std::map<std::string, std::string> cds;
  std::map<std::string, std::string> tds;

 private:
  static std::string find(const std::map<std::string, std::string>& table, const std::string& key) {
    auto it = table.find(key);
    return it != table.end() ? it->second : "";
  }
};

class ConnectionVideoStreamsTest : public testing_support::ConnectionFixture {
 protected:
  // A connected connection in a call that knows "bob" as uid 77, with its
  // video streams; its service's remote configuration is `remote`, if any.
  std::shared_ptr<ConnectionVideoStreams> connectedStreams(IConfigService* remote = nullptr) {
    if (remote == nullptr) {
      makeConnection();
    } else {
      dropConnection();
      ConnectionServices with_config = services();
      with_config.configService = [remote] { return remote; };
      connection_ = std::make_unique<RtcConnectionImpl>(base_context_.get(), kConnId, 1,
                                                        std::move(with_config));
      EXPECT_EQ(connection_->initializeEx(base::QovixServiceConfiguration(),
                                          RtcConnectionConfigurationEx()),
                0);
      EXPECT_EQ(connection_->registerObserver(&observer_), 0);
    }
    enterCall();
    onMajor([&] { connection_->getCallContext()->registerUserAccount(77, "bob"); });
    connection_->setConnectionState(3);
    StreamManagerConfig config;
    config.connection = connection_.get();
    config.observers = commons::ObserverManager<ILocalUserObserver>::create();
    return ConnectionVideoStreams::create(config);
  }

  // Outlives the connections (the fixture drops them first).
  TableConfigService config_;
};

// The application's video info record names its user by id: a stale uid
// left in it does not redirect it, and its type reaches the relay as given.
TEST_F(ConnectionVideoStreamsTest, InfoRecordsReachTheUserTheirIdNames) {
  std::shared_ptr<ConnectionVideoStreams> streams = connectedStreams();
  VideoReportPacketRecord record;
  record.uid = 5;
  record.type = VideoReportPacketRecord::kPeerMediaControl;
  record.userId = "bob";
  record.payload = "ctl";
  ASSERT_EQ(streams->sendVideoInfoRecord(record), 0);
  ASSERT_TRUE(manager_.waitForCount(1));
  EXPECT_EQ(manager_.sent(), (std::vector<std::string>{"report 200 77 ctl"}));
  // The caller's record is left as it was.
  EXPECT_EQ(record.uid, 5u);
  // The application's media control packets have a sender on every
  // connection.
  EXPECT_NE(streams->getMediaControlPacketSender(), nullptr);
  streams.reset();
}

// The manager's video status, every two seconds, becomes what the call's
// bill statistics report: the published track's size and enabled state and
// each user's received figures, cut to the 16 bits the bill carries.
// Outside a call nothing is handed on.
TEST_F(ConnectionVideoStreamsTest, VideoStatusBecomesTheCallsBillStatistics) {
  std::shared_ptr<ConnectionVideoStreams> streams = connectedStreams();
  auto bills = [this] {
    std::vector<std::string> out;
    for (const std::string& line : manager_.sent()) {
      if (line.rfind("bill ", 0) == 0) out.push_back(line);
    }
    return out;
  };
  // Nothing published, no remote tracks: the status of an idle manager.
  streams->periodicStatistics();
  EXPECT_EQ(bills(), (std::vector<std::string>{"bill 0x0 0"}));
  VideoStatusRecord status;
  status.localWidth = 70000;
  status.localHeight = -4;
  status.localEnabled = true;
  status.remote[78] = {-1, 90, 0};
  status.remote[77] = {320, 180, 15};
  onMajor([&] { streams->reportVideoStatus(status); });
  EXPECT_EQ(bills(),
            (std::vector<std::string>{"bill 0x0 0", "bill 65535x0 1 77:320x180@15 78:0x90@0"}));
  onMajor([&] {
    connection_->getCallContext()->setCallState(CallState::kIdle);
    streams->reportVideoStatus(status);
  });
  EXPECT_EQ(bills().size(), 2u);
  streams.reset();
}

// A peer that lacks the key-frame capability has the local user ask for a
// key frame every two seconds: the published track's first stream gets an
// interval of twice its frame rate, once.
TEST_F(ConnectionVideoStreamsTest, KeyFrameFallbackReachesThePublishedTrack) {
  class OptionsTrack : public testing::FakeLocalVideoTrack {
   public:
    int getVideoOptions(std::vector<VideoOptions>* options) override {
      options->push_back(stream);
      return 0;
    }
    int setVideoOptions(const VideoOptions& options, int32_t priority) override {
      stream = options;
      priorities.push_back(priority);
      return 0;
    }
    VideoOptions stream;
    std::vector<int32_t> priorities;
  };
  std::shared_ptr<ConnectionVideoStreams> streams = connectedStreams();
  auto track = testing::makeFake<OptionsTrack>();
  track->stream.frame_rate = 24;
  onMajor([&] {
    ASSERT_EQ(streams->publish(track), 0);
    streams->applyKeyFrameFallback(2);
    streams->applyKeyFrameFallback(3);
  });
  ASSERT_TRUE(track->stream.key_frame_interval.has_value());
  EXPECT_EQ(*track->stream.key_frame_interval, 48);
  EXPECT_EQ(track->priorities, (std::vector<int32_t>{2}));
  onMajor([&] { EXPECT_EQ(streams->unpublish(track), 0); });
  streams.reset();
}

// The low-stream request reads a user's local-video flag from the
// connection's peer manager (nothing for a user it does not know); without
// the application's local user no request goes out.
TEST_F(ConnectionVideoStreamsTest, LowStreamRequestsReadThePeerManager) {
  std::shared_ptr<ConnectionVideoStreams> streams = connectedStreams();
  onMajor([&] {
    IConnectionLocalUser* user = connection_->getLocalUser();
    ASSERT_NE(user, nullptr);
    ASSERT_NE(user->peerManager(), nullptr);
    bool enabled = true;
    EXPECT_FALSE(streams->peerLocalVideoEnabled(77, &enabled));
    std::shared_ptr<RemotePeer> peer = user->peerManager()->getOrCreatePeerByUid(77);
    ASSERT_NE(peer, nullptr);
    for (bool on : {true, false}) {
      peer->setLocalVideoEnabled(on);
      enabled = !on;
      EXPECT_TRUE(streams->peerLocalVideoEnabled(77, &enabled));
      EXPECT_EQ(enabled, on);
    }
    EXPECT_EQ(streams->requestUserStream("bob"), -1);
  });
  streams.reset();
}

// What the video stream manager decides hardware decoding and playout
// delays from: the service's CDS values, the video-codec tag's group-A TDS
// value and the connection's own parameter once the application sets it.
// Without a service nothing is configured.
TEST_F(ConnectionVideoStreamsTest, ConfigurationReadsReachTheServiceAndTheConnection) {
  config_.cds["rtc.video.playout_delay_max"] = "400";
  config_.tds["tag.video_codec/0/engine.video.enable_hw_decoder"] = "true";
  config_.tds["tag.video_codec/1/engine.video.enable_hw_decoder"] = "false";
  std::shared_ptr<ConnectionVideoStreams> streams = connectedStreams(&config_);
  const std::string hw = "engine.video.enable_hw_decoder";
  onMajor([&] {
    EXPECT_EQ(streams->remoteConfig("rtc.video.playout_delay_max"), "400");
    EXPECT_EQ(streams->remoteConfig("rtc.video.playout_delay_min"), "");
    EXPECT_EQ(streams->tagValue("tag.video_codec", hw), "true");
    EXPECT_EQ(streams->userParameter(hw), "");
  });
  for (const char* value : {"false", "true"}) {
    const std::string text = std::string(R"({"engine.video.enable_hw_decoder":")") + value + "\"}";
    ASSERT_EQ(connection_->setParameters(text.c_str(), false, false), 0) << text;
    onMajor([&] { EXPECT_EQ(streams->userParameter(hw), value); });
  }
  streams.reset();

  streams = connectedStreams();
  onMajor([&] {
    EXPECT_EQ(streams->remoteConfig("rtc.video.playout_delay_max"), "");
    EXPECT_EQ(streams->tagValue("tag.video_codec", hw), "");
  });
  streams.reset();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
