#include "sek_sdk_private/src/live_stream/publish_cdn_manager.h"

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk_private/src/live_stream/live_stream_test_support.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace live_stream {
namespace {

constexpr char kUrl[] = "rtmp://cdn.example/live/stream-key-canary-5";
constexpr char kUrl2[] = "rtmp://cdn.example/live/second-key-canary-6";

// The live stream manager's result entries.
class RecordingSink : public ILiveStreamResultSink {
 public:
  void onUnpublishResult(int stream_type, const std::string& url, int result) override {
    lines.push_back("result " + std::to_string(stream_type) + " " + url + " " +
                    std::to_string(result));
  }
  void onStateChanged(int stream_type, const std::string& url, int state, int error_code) override {
    lines.push_back("changed " + std::to_string(stream_type) + " " + url + " " +
                    std::to_string(state) + " " + std::to_string(error_code));
  }
  std::vector<std::string> lines;
};

std::string answer(const char* command, const std::string& url) {
  return std::string(R"({"command":")") + command + R"(","url":")" + url +
         R"(","reason":"because","code":1})";
}

std::string published(const std::string& url, int code) {
  return "published " + url + " " + std::to_string(code);
}
std::string state(const std::string& url, int value, int error) {
  return "state " + url + " " + std::to_string(value) + " " + std::to_string(error);
}

class PublishCdnManagerTest : public LiveStreamTest {
 protected:
  void SetUp() override {
    LiveStreamTest::SetUp();
    observers_ = LiveStreamObservers::create(callbacks_.shared());
    observers_->addObserver(&observer_);
  }
  void teardown() override {
    manager_.reset();
    other_.reset();
  }
  void make(int stream_type = kStreamTypeMix, bool broadcaster = true) {
    makeLive(stream_type);
    testing::runOnMajorWorker([&] {
      live_->params.broadcaster = broadcaster;
      sink_ = std::make_shared<RecordingSink>();
      live_->manager = sink_;
      manager_ = std::make_unique<TestPublishCdnManager>(live_, stream_type, observers_);
    });
  }
  // A broadcaster's manager whose service has joined.
  void makeJoined(int stream_type = kStreamTypeMix) {
    make(stream_type);
    on([&] {
      manager_->startService();
      manager_->record->joined = true;
    });
  }
  void on(const std::function<void()>& task) { testing::runOnMajorWorker(task); }
  // The callbacks posted so far, once they have run.
  std::vector<std::string> heard() {
    callbacks_.run([] {});
    return observer_.take();
  }
  int publish(const std::string& url, bool transcoding = false) {
    int result = 0;
    on([&] { result = manager_->publishUrl({url, transcoding}); });
    return result;
  }
  const UrlEntry* entry(const std::string& url) {
    auto found = manager_->urls().find(url);
    return found == manager_->urls().end() ? nullptr : &found->second;
  }
  cJSON* lastSent() {
    return cJSON_Parse(
        manager_->record->sent.empty() ? "" : manager_->record->sent.back().first.c_str());
  }

  // Declared first, so that it outlives the worker: a callback the
  // managers post as they go may still run while the worker stops.
  RecordingLiveStreamObserver observer_;
  testing::TestWorker callbacks_{"callbacks"};
  std::shared_ptr<LiveStreamObservers> observers_;
  std::shared_ptr<RecordingSink> sink_;
  std::unique_ptr<TestPublishCdnManager> manager_;
  std::unique_ptr<TestPublishCdnManager> other_;
};

TEST_F(PublishCdnManagerTest, CodeTablesMapEveryListedCode) {
  const struct {
    int code;
    TaskResult publish;
    TaskResult unpublish;
    TaskResult transcoding;
  } cases[] = {
      {0, {0, 0}, {0, 0}, {0, 0}},      {20, {0, 0}, {-1, 4}, {-1, 4}},
      {200, {0, 0}, {0, 0}, {0, 0}},    {30, {11, 0}, {-1, 4}, {-1, 4}},
      {36, {11, 0}, {-1, 4}, {-1, 4}},  {37, {-1, 0}, {-1, 4}, {-1, 4}},
      {400, {1, 1}, {-1, 4}, {-1, 4}},  {404, {9, 9}, {9, 9}, {9, 9}},
      {429, {6, 6}, {-1, 4}, {-1, 4}},  {451, {10, 10}, {-1, 4}, {-1, 4}},
      {452, {9, 9}, {9, 9}, {9, 0}},    {454, {12, 0}, {-1, 4}, {-1, 4}},
      {455, {7, 7}, {-1, 4}, {-1, 4}},  {456, {8, 8}, {8, 8}, {-1, 4}},
      {500, {4, 4}, {-1, 4}, {4, 4}},   {501, {4, 4}, {-1, 4}, {4, 4}},
      {999, {-1, 0}, {-1, 4}, {-1, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(mapPublishCode(c.code).result, c.publish.result);
    EXPECT_EQ(mapPublishCode(c.code).errorCode, c.publish.errorCode);
    EXPECT_EQ(mapUnpublishCode(c.code).result, c.unpublish.result);
    EXPECT_EQ(mapUnpublishCode(c.code).errorCode, c.unpublish.errorCode);
    EXPECT_EQ(mapTranscodingCode(c.code).result, c.transcoding.result);
    EXPECT_EQ(mapTranscodingCode(c.code).errorCode, c.transcoding.errorCode);
  }
}

TEST_F(PublishCdnManagerTest, PublishAnswersBecomeCallbacks) {
  const struct {
    int code;
    std::vector<std::string> expected;
    int cmdState;
  } cases[] = {
      {200, {published(kUrl, 0), state(kUrl, 2, 0)}, kPublishSuccess},
      {454, {published(kUrl, 12), state(kUrl, 2, 0)}, kPublishSuccess},
      {429, {published(kUrl, 6), state(kUrl, 4, 6)}, kPublishFailed},
      {31, {published(kUrl, 11), state(kUrl, 3, 0)}, kPublishFailed},
      {999, {published(kUrl, -1), state(kUrl, 4, 0)}, kPublishFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    makeJoined();
    EXPECT_EQ(publish(kUrl), 0);
    EXPECT_EQ(heard(), (std::vector<std::string>{state(kUrl, 1, 0)}));
    on([&] {
      ASSERT_EQ(manager_->record->sent.size(), 1u);
      EXPECT_TRUE(manager_->record->sent[0].second);  // publish allocates
      manager_->onMessage(c.code, answer("PublishStream", kUrl));
      EXPECT_EQ(entry(kUrl)->cmdState, c.cmdState);
    });
    EXPECT_EQ(heard(), c.expected);
    // The same acceptance again changes nothing (454 maps to 12, which is
    // reported again).
    if (c.code == 200) {
      on([&] { manager_->onMessage(c.code, answer("PublishStream", kUrl)); });
      EXPECT_TRUE(heard().empty());
    }
    on([&] { manager_.reset(); });
    heard();
  }
}

TEST_F(PublishCdnManagerTest, PublishRequestCarriesTheCallAndTranscoding) {
  makeJoined();
  on([&] {
    TranscodingRequest transcoding;
    transcoding.width = 640;
    transcoding.height = 360;
    for (uint32_t uid = 1; uid <= 30; ++uid) {
      TranscodingUserLayout user;
      user.uid = uid;
      transcoding.users.push_back(user);
    }
    transcoding.images.resize(3);
    EXPECT_EQ(manager_->updateTranscoding(transcoding), 0);  // no URL accepted yet
    EXPECT_TRUE(manager_->transcodingPending());
    EXPECT_TRUE(manager_->record->sent.empty());
    EXPECT_EQ(manager_->publishUrl({kUrl, true}), 0);
    cJSON* root = lastSent();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(root, "command")->valuestring, "PublishStream");
    EXPECT_STREQ(cJSON_GetObjectItem(root, "url")->valuestring, kUrl);
    EXPECT_STREQ(cJSON_GetObjectItem(root, "workerToken")->valuestring, "worker-token-canary-9");
    EXPECT_EQ(cJSON_GetObjectItem(root, "seq")->valueint, 1);
    EXPECT_EQ(cJSON_GetObjectItem(root, "vid")->valueint, 12);
    const cJSON* config = cJSON_GetObjectItem(root, "transcodingConfig");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(config, "userConfigs")), 25);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(config, "images")), 3);
    cJSON_Delete(root);
    // The acceptance sends the pending transcoding before it marks the URL.
    manager_->onMessage(200, answer("PublishStream", kUrl));
    EXPECT_FALSE(manager_->transcodingPending());
    root = lastSent();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(root, "command")->valuestring, "UpdateTranscoding");
    EXPECT_EQ(cJSON_GetObjectItem(root, "seq")->valueint, 2);
    cJSON_Delete(root);
    // Transcoding answered 200 once: one callback.
    manager_->onMessage(200, R"({"command":"UpdateTranscoding"})");
  });
  EXPECT_EQ(heard(), (std::vector<std::string>{state(kUrl, 1, 0), published(kUrl, 0),
                                               state(kUrl, 2, 0), "transcoding"}));
}

TEST_F(PublishCdnManagerTest, RefusalsAndCachedRequests) {
  // A transcoded publish before any transcoding: -2 and two callbacks.
  makeJoined();
  EXPECT_EQ(publish(kUrl, true), -2);
  EXPECT_EQ(heard(), (std::vector<std::string>{published(kUrl, 2), state(kUrl, 4, 1)}));
  EXPECT_EQ(entry(kUrl), nullptr);

  // Not a broadcaster: cached, nothing sent, nothing heard; sent after the
  // next login once the flag is on.
  make(kStreamTypeMix, false);
  EXPECT_EQ(publish(kUrl), 0);
  on([&] {
    EXPECT_EQ(entry(kUrl)->cmdState, kPublishCached);
    EXPECT_EQ(manager_->updateTranscoding(TranscodingRequest()), 0);
    EXPECT_TRUE(manager_->record->sent.empty());
    EXPECT_FALSE(manager_->cmdTimerRunning());
    live_->params.broadcaster = true;
    manager_->startService();
    manager_->record->joined = true;
    manager_->restartStreams();
    manager_->restartCachedStreams();
    ASSERT_EQ(manager_->record->sent.size(), 1u);
    EXPECT_EQ(entry(kUrl)->cmdState, kPublishing);
  });
  EXPECT_EQ(heard(), (std::vector<std::string>{state(kUrl, 1, 0)}));

  // A broadcaster whose service is still logging in: reported connecting,
  // sent after the login; a transcoding then is -3.
  make();
  testing::LogLines lines;
  on([&] { manager_->startService(); });
  EXPECT_EQ(publish(kUrl), 0);
  EXPECT_TRUE(
      (lines.count("[pcdn/m] publish rtmp://cdn.example/live/**** error, worker not joined")) > 0);
  on([&] {
    EXPECT_EQ(manager_->updateTranscoding(TranscodingRequest()), -3);
    EXPECT_TRUE(manager_->transcodingPending());
    EXPECT_EQ(manager_->unpublishUrl("", false, false), -2);
    manager_->record->joined = true;
    manager_->restartCachedStreams();
    ASSERT_EQ(manager_->record->sent.size(), 2u);  // the publish, then the transcoding
  });
  EXPECT_EQ(heard(), (std::vector<std::string>{state(kUrl, 1, 0)}));
}

TEST_F(PublishCdnManagerTest, UnansweredRequestsTimeOut) {
  makeJoined();
  EXPECT_EQ(publish(kUrl), 0);
  on([&] { EXPECT_TRUE(manager_->cmdTimerRunning()); });
  advance(10000);
  EXPECT_EQ(heard(), (std::vector<std::string>{state(kUrl, 1, 0)}));
  advance(1000);
  on([&] { EXPECT_EQ(entry(kUrl)->cmdState, kPublishFailed); });
  EXPECT_EQ(heard(), (std::vector<std::string>{published(kUrl, 3), state(kUrl, 4, 3)}));

  // An unpublish never answered: time-out after 10 s, the manager told
  // state 0 once 60 s have passed since the request, then the entry goes
  // and the timer with it.
  on([&] { EXPECT_EQ(manager_->unpublishUrl(kUrl, false, false), 0); });
  advance(11000);
  on([&] {
    EXPECT_EQ(entry(kUrl)->cmdState, kUnpublishTimeout);
    EXPECT_EQ(sink_->lines, (std::vector<std::string>{"result 1 " + std::string(kUrl) + " 3"}));
  });
  testing::LogLines lines;
  advance(50000);
  on([&] {
    EXPECT_EQ(sink_->lines.back(), "changed 1 " + std::string(kUrl) + " 0 0");
    EXPECT_EQ(entry(kUrl), nullptr);
    EXPECT_FALSE(manager_->cmdTimerRunning());
  });
  EXPECT_TRUE((lines.count("[pcdn/m] cmd timer reset")) > 0);
}

TEST_F(PublishCdnManagerTest, ConnectionLossRecoversThenFailsAfterAMinute) {
  makeJoined();
  publish(kUrl);
  on([&] { manager_->onMessage(200, answer("PublishStream", kUrl)); });
  heard();
  on([&] { manager_->onConnectionLost(10); });
  EXPECT_EQ(heard(), (std::vector<std::string>{state(kUrl, 3, 0)}));
  advance(60000);
  EXPECT_TRUE(heard().empty());
  advance(1000);
  EXPECT_EQ(heard(), (std::vector<std::string>{state(kUrl, 4, 3)}));
  on([&] { EXPECT_EQ(entry(kUrl)->cmdState, kPublishFailed); });
}

TEST_F(PublishCdnManagerTest, ARepublishedUrlReportsOnlyStateChanges) {
  makeJoined();
  publish(kUrl);
  on([&] {
    manager_->onMessage(200, answer("PublishStream", kUrl));
    manager_->onConnectionLost(10);
    manager_->restartStreams();
    EXPECT_EQ(entry(kUrl)->cmdState, kRepublish);
    manager_->onMessage(200, answer("PublishStream", kUrl));
  });
  EXPECT_EQ(heard(),
            (std::vector<std::string>{state(kUrl, 1, 0), published(kUrl, 0), state(kUrl, 2, 0),
                                      state(kUrl, 3, 0), state(kUrl, 2, 0)}));
}

TEST_F(PublishCdnManagerTest, Status501FailsEveryUrl) {
  makeJoined();
  publish(kUrl);
  publish(kUrl2);
  on([&] {
    manager_->onMessage(200, answer("PublishStream", kUrl));
    manager_->onMessage(200, answer("PublishStream", kUrl2));
  });
  heard();
  on([&] { manager_->onStatus(501, "{}"); });
  // In URL order.
  EXPECT_EQ(heard(), (std::vector<std::string>{published(kUrl2, 4), state(kUrl2, 4, 4),
                                               published(kUrl, 4), state(kUrl, 4, 4)}));
}

TEST_F(PublishCdnManagerTest, UnpublishAnswersReachTheLiveStreamManager) {
  const struct {
    int code;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {"result 1 " + std::string(kUrl) + " 0", "changed 1 " + std::string(kUrl) + " 0 0"}},
      {404, {"result 1 " + std::string(kUrl) + " 9", "changed 1 " + std::string(kUrl) + " 4 9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    makeJoined();
    on([&] {
      // A URL the table does not know is still unpublished.
      EXPECT_EQ(manager_->unpublishUrl(kUrl, false, false), 0);
      ASSERT_EQ(manager_->record->sent.size(), 1u);
      EXPECT_FALSE(manager_->record->sent[0].second);
      manager_->onMessage(c.code, answer("UnpublishStream", kUrl));
      EXPECT_EQ(sink_->lines, c.expected);
      EXPECT_EQ(entry(kUrl)->cmdState, kUnpublished);
      manager_->onCmdTimer();
      EXPECT_EQ(entry(kUrl), nullptr);
      manager_.reset();
    });
  }
}

TEST_F(PublishCdnManagerTest, TranscodingFailureFailsEveryUrl) {
  makeJoined();
  publish(kUrl);
  on([&] {
    manager_->onMessage(200, answer("PublishStream", kUrl));
    EXPECT_EQ(manager_->updateTranscoding(TranscodingRequest()), 0);
  });
  heard();
  on([&] { manager_->onMessage(452, R"({"command":"UpdateTranscoding"})"); });
  EXPECT_EQ(heard(), (std::vector<std::string>{state(kUrl, 4, 0)}));
  on([&] { EXPECT_EQ(entry(kUrl)->cmdState, kPublishFailed); });
}

TEST_F(PublishCdnManagerTest, OtherTypesAndBadAnswersLeaveTheTableAlone) {
  makeJoined();
  publish(kUrl);
  heard();
  on([&] {
    other_ = std::make_unique<TestPublishCdnManager>(live_, kStreamTypeRaw, observers_);
    other_->startService();
    other_->record->joined = true;
    // The raw manager's result for the same URL goes to its own table only.
    other_->onMessage(200, answer("PublishStream", kUrl));
    EXPECT_EQ(entry(kUrl)->cmdState, kPublishing);
    manager_->onMessage(200, "");
    manager_->onMessage(200, "not json");
    manager_->onMessage(200, R"({"command":"Nonsense"})");
    manager_->onMessage(200, R"({"command":"PublishStream"})");
    manager_->onStatus(200, "");
    manager_->onMessage(200, answer("PublishStream", "rtmp://unknown/live/x"));
    EXPECT_EQ(entry(kUrl)->cmdState, kPublishing);
    EXPECT_EQ(manager_->urls().size(), 1u);
  });
  EXPECT_TRUE(heard().empty());
}

TEST_F(PublishCdnManagerTest, ClearUnpublishesLiveUrlsEvenWhenNotBroadcaster) {
  makeJoined();
  publish(kUrl);
  on([&] {
    live_->params.broadcaster = false;
    manager_->clear();
    ASSERT_EQ(manager_->record->sent.size(), 2u);
    cJSON* root = lastSent();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(root, "command")->valuestring, "UnpublishStream");
    cJSON_Delete(root);
    EXPECT_TRUE(manager_->urls().empty());
    EXPECT_FALSE(manager_->hasCachedTranscoding());
  });
}

TEST_F(PublishCdnManagerTest, HighResolutionFollowsTheCachedTranscoding) {
  const struct {
    int width;
    int height;
    bool high;
  } cases[] = {{1280, 720, true}, {1000, 700, false}, {65536, 65536, true}};
  for (const auto& c : cases) {
    make();
    on([&] {
      TranscodingRequest transcoding;
      transcoding.width = c.width;
      transcoding.height = c.height;
      manager_->updateTranscoding(transcoding);
      manager_->startService();
      EXPECT_EQ(manager_->record->highResolution, c.high) << c.width << "x" << c.height;
      manager_.reset();
    });
  }
}

TEST_F(PublishCdnManagerTest, SecretsStayOutOfTheLog) {
  testing::LogLines lines;
  makeJoined();
  publish(kUrl);
  on([&] {
    manager_->onMessage(200, answer("PublishStream", kUrl));
    manager_->unpublishUrl(kUrl, false, false);
    manager_->onMessage(0, answer("UnpublishStream", kUrl));
  });
  EXPECT_FALSE((lines.count("stream-key-canary")) > 0);
  EXPECT_FALSE((lines.count("worker-token-canary")) > 0);
  EXPECT_TRUE((lines.count("[pcdn/m] publish url: rtmp://cdn.example/live/****")) > 0);
}

}  // namespace
}  // namespace live_stream
}  // namespace qovix
