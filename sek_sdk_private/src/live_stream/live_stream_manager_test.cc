#include "sek_sdk_private/src/live_stream/live_stream_manager.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk_private/src/live_stream/live_stream_test_support.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace live_stream {
namespace {

constexpr char kUrl[] = "rtmp://cdn.example/live/k";

class TestManager : public LiveStreamManager {
 public:
  using LiveStreamManager::LiveStreamManager;
  int made[3] = {0, 0, 0};
  TestPublishCdnManager* mix() const { return static_cast<TestPublishCdnManager*>(mixManager()); }
  TestPublishCdnManager* raw() const { return static_cast<TestPublishCdnManager*>(rawManager()); }

 protected:
  std::unique_ptr<PublishCdnManager> makePublishCdnManager(int stream_type) override {
    ++made[stream_type];
    return std::make_unique<TestPublishCdnManager>(context(), stream_type, observers());
  }
};

class LiveStreamManagerTest : public LiveStreamTest {
 protected:
  void teardown() override { manager_.reset(); }
  void make() {
    makeLive();
    on([&] {
      live_->params.broadcaster = true;
      manager_ =
          std::make_shared<TestManager>(live_, LiveStreamObservers::create(callbacks_.shared()));
      live_->manager = manager_;
      manager_->addObserver(&heard_);
      manager_->addObserver(nullptr);  // ignored
    });
  }
  void on(const std::function<void()>& task) { testing::runOnMajorWorker(task); }
  std::vector<std::string> heard() {
    callbacks_.run([] {});
    return heard_.take();
  }

  // Declared first, so that it outlives the worker: a callback the
  // managers post as they go may still run while the worker stops.
  RecordingLiveStreamObserver heard_;
  testing::TestWorker callbacks_{"callbacks"};
  std::shared_ptr<TestManager> manager_;
};

TEST_F(LiveStreamManagerTest, ManagersAreMadeByStreamTypeOnFirstUse) {
  make();
  on([&] {
    // Transcoding first: only the mix manager, and it keeps the settings.
    manager_->updateTranscoding(TranscodingRequest());
    EXPECT_NE(manager_->mix(), nullptr);
    EXPECT_EQ(manager_->raw(), nullptr);
    EXPECT_TRUE(manager_->mix()->hasCachedTranscoding());
    manager_->publish({kUrl, true});
    manager_->publish({kUrl, true});
    EXPECT_EQ(manager_->made[kStreamTypeMix], 1);
    EXPECT_EQ(manager_->mix()->record->made, 1);
    // The service is asked to connect while it has not joined.
    EXPECT_EQ(manager_->mix()->record->connects, 2);
    manager_->publish({kUrl, false});
    EXPECT_EQ(manager_->made[kStreamTypeRaw], 1);
  });
}

TEST_F(LiveStreamManagerTest, UnpublishWithoutManagersStillTracksTheUrl) {
  make();
  on([&] {
    EXPECT_EQ(manager_->unpublish(kUrl), 0);
    EXPECT_EQ(manager_->mix(), nullptr);
    EXPECT_EQ(manager_->raw(), nullptr);
    ASSERT_EQ(manager_->unpublishTracks().count(kUrl), 1u);
    // A result for a URL never unpublished here is ignored.
    manager_->onUnpublishResult(kStreamTypeRaw, "rtmp://other/live/x", 0);
    manager_->onStateChanged(kStreamTypeRaw, "rtmp://other/live/x", 0, 0);
  });
  EXPECT_TRUE(heard().empty());
}

// Both managers exist: an error waits for the raw manager's answer, a
// success goes out at once, and each removal is reported once.
TEST_F(LiveStreamManagerTest, RemovalsAreReportedOnceAcrossBothManagers) {
  make();
  on([&] {
    manager_->updateTranscoding(TranscodingRequest());
    manager_->publish({kUrl, true});
    manager_->publish({kUrl, false});
  });
  heard();  // both connecting
  on([&] {
    manager_->unpublish(kUrl);
    manager_->onUnpublishResult(kStreamTypeMix, kUrl, 9);
  });
  EXPECT_TRUE(heard().empty());
  on([&] {
    manager_->onUnpublishResult(kStreamTypeRaw, kUrl, 0);
    manager_->onUnpublishResult(kStreamTypeRaw, kUrl, 0);  // already reported
    manager_->onStateChanged(kStreamTypeMix, kUrl, 4, 9);  // waits for the raw side
    manager_->onStateChanged(kStreamTypeRaw, kUrl, 0, 0);
    manager_->onStateChanged(kStreamTypeRaw, kUrl, 4, 9);  // already reported
  });
  EXPECT_EQ(heard(), (std::vector<std::string>{"unpublished " + std::string(kUrl),
                                               "state " + std::string(kUrl) + " 0 0"}));
  // A raw error first is reported at once; the mix answer after it is not.
  on([&] {
    manager_->unpublish(kUrl);
    manager_->onUnpublishResult(kStreamTypeRaw, kUrl, 9);
    manager_->onUnpublishResult(kStreamTypeMix, kUrl, 0);
  });
  EXPECT_EQ(heard(), (std::vector<std::string>{"unpublished " + std::string(kUrl)}));
}

// With only the mix manager there is no raw answer to wait for: its error is
// reported once it has answered.
TEST_F(LiveStreamManagerTest, ASingleManagersErrorIsReported) {
  make();
  on([&] {
    manager_->updateTranscoding(TranscodingRequest());
    manager_->publish({kUrl, true});
  });
  heard();
  on([&] {
    manager_->unpublish(kUrl);
    manager_->onUnpublishResult(kStreamTypeMix, kUrl, 9);
    manager_->onStateChanged(kStreamTypeMix, kUrl, 4, 9);
  });
  EXPECT_EQ(heard(), (std::vector<std::string>{"unpublished " + std::string(kUrl),
                                               "state " + std::string(kUrl) + " 4 9"}));
}

TEST_F(LiveStreamManagerTest, QuitServiceQuitsBothServices) {
  make();
  std::vector<std::string> quits;
  on([&] {
    manager_->publish({kUrl, true});
    manager_->publish({kUrl, false});
    manager_->quitService();
    quits.push_back(std::to_string(manager_->mix()->record->quits));
    quits.push_back(std::to_string(manager_->raw()->record->quits));
  });
  EXPECT_EQ(quits, (std::vector<std::string>{"1", "1"}));
}

}  // namespace
}  // namespace live_stream
}  // namespace qovix
