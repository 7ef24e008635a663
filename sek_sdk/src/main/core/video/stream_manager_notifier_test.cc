#include "sek_sdk/src/main/core/video/stream_manager_notifier.h"

#include <future>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

struct Observer {
  // Callback worker only.
  std::vector<int> seen;
};

using Notifier = StreamManagerNotifier<Observer>;

// Posts race registrations of other observers: every notification reaches
// the observer that stays registered, in the order of posting.
TEST(StreamManagerNotifierTest, PostsRacingAddAndRemoveAllArrive) {
  testing::TestWorker callback("NotifierCallback");
  auto observers = commons::ObserverManager<Observer>::create(callback.shared());
  Notifier notifier(observers);
  Observer steady;
  observers->addObserver(&steady);
  constexpr int kPosts = 2000;
  std::atomic<bool> posting{true};
  std::thread churn([&] {
    Observer passing[4];
    while (posting.load()) {
      for (Observer& o : passing) observers->addObserver(&o);
      for (Observer& o : passing) observers->removeObserver(&o);
    }
  });
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) {
      EXPECT_EQ(0, notifier.post(QOVIX_FROM_HERE, [i](Observer* o) { o->seen.push_back(i); }));
    }
  });
  poster.join();
  posting = false;
  churn.join();
  std::vector<int> seen;
  callback.run([&] { seen = steady.seen; });
  ASSERT_EQ(static_cast<size_t>(kPosts), seen.size());
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(i, seen[i]);
}

// An observer removed after the post but before the task runs is skipped;
// one added meanwhile is called.
TEST(StreamManagerNotifierTest, TheTaskReachesTheObserversOfItsTime) {
  testing::TestWorker callback("NotifierCallback");
  auto observers = commons::ObserverManager<Observer>::create(callback.shared());
  Notifier notifier(observers);
  Observer leaving;
  Observer arriving;
  observers->addObserver(&leaving);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  callback.shared()->asyncCall(QOVIX_FROM_HERE, [released] { released.wait(); });
  notifier.post(QOVIX_FROM_HERE, [](Observer* o) { o->seen.push_back(1); });
  observers->removeObserver(&leaving);
  observers->addObserver(&arriving);
  release.set_value();
  callback.run([] {});
  EXPECT_TRUE(leaving.seen.empty());
  EXPECT_EQ(std::vector<int>{1}, arriving.seen);
}

TEST(StreamManagerNotifierTest, FailedPostsAreLoggedOncePerSecond) {
  testing::LogCapture capture;
  // No callback worker: nothing can be posted.
  Notifier notifier(commons::ObserverManager<Observer>::create(nullptr));
  Notifier empty(nullptr);
  for (int i = 0; i < 50; ++i) {
    EXPECT_NE(0, notifier.post(QOVIX_FROM_HERE, [](Observer*) {}));
  }
  EXPECT_NE(0, empty.post(QOVIX_FROM_HERE, [](Observer*) {}));
  const std::string& text = capture.text();
  size_t lines = 0;
  for (size_t at = text.find("failed to post task to callback worker"); at != std::string::npos;
       at = text.find("failed to post task to callback worker", at + 1)) {
    ++lines;
  }
  // One per notifier; the other 49 were held back.
  EXPECT_EQ(2u, lines);
  EXPECT_NE(std::string::npos, text.find("[MODULE_RTC_CB]"));
}

TEST(TrackInfoTableTest, LookupMakesZeroedRecordsAndEraseForgets) {
  TrackInfoTable table;
  EXPECT_FALSE(table.contains(5));
  FirstDecodedRecord& record = table.lookup(5);
  EXPECT_EQ(5u, record.uid);
  EXPECT_EQ(0, record.peerPublishElapsed);
  EXPECT_EQ(0, record.joinElapsed);
  EXPECT_EQ(0, record.decodedElapsed);
  EXPECT_EQ(0, record.timeoutElapsed);
  EXPECT_FALSE(record.publishAvailable);
  record.decodedElapsed = 300;
  record.publishAvailable = true;
  EXPECT_EQ(300, table.lookup(5).decodedElapsed) << "the same record";
  table.lookup(6);
  EXPECT_EQ(2u, table.size());
  table.erase(5);
  EXPECT_FALSE(table.contains(5));
  EXPECT_EQ(0, table.lookup(5).decodedElapsed) << "made anew";
  // Two tables of one manager are independent.
  TrackInfoTable timeouts;
  EXPECT_FALSE(timeouts.contains(6));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
