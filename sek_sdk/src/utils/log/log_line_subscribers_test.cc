#include "sek_sdk/src/utils/log/log_line_subscribers.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace commons {
namespace {

using qovix::testing::Notifier;

TEST(LogLineSubscribersTest, EachSubscriberGetsTheLevelsOfItsMask) {
  LogLineSubscribers subscribers;
  EXPECT_EQ(subscribers.mask(), 0u);
  EXPECT_EQ(subscribers.add(kLogInfo, nullptr), -1);
  EXPECT_EQ(subscribers.add(0, [](uint32_t, std::string_view) {}), -1);
  std::vector<std::string> api;
  std::vector<std::string> errors;
  int64_t api_id =
      subscribers.add(kLogApiTrace, [&](uint32_t, std::string_view t) { api.emplace_back(t); });
  int64_t error_id = subscribers.add(kLogError | kLogFatal,
                                     [&](uint32_t, std::string_view t) { errors.emplace_back(t); });
  ASSERT_GT(api_id, 0);
  ASSERT_GT(error_id, 0);
  EXPECT_NE(api_id, error_id);
  EXPECT_EQ(subscribers.mask(), kLogApiTrace | kLogError | kLogFatal);

  subscribers.dispatch(kLogApiTrace, "trace");
  subscribers.dispatch(kLogFatal, "fatal");
  subscribers.dispatch(kLogInfo, "info");
  EXPECT_TRUE(subscribers.remove(api_id));
  EXPECT_FALSE(subscribers.remove(api_id));
  subscribers.dispatch(kLogApiTrace | kLogError, "both");
  EXPECT_EQ(api, std::vector<std::string>({"trace"}));
  EXPECT_EQ(errors, std::vector<std::string>({"fatal", "both"}));
  EXPECT_EQ(subscribers.mask(), kLogError | kLogFatal);
}

TEST(LogLineSubscribersTest, ASubscriberMayRemoveItselfAndNeverHearsItsOwnLines) {
  LogLineSubscribers subscribers;
  int64_t id = 0;
  int calls = 0;
  id = subscribers.add(kLogInfo, [&](uint32_t, std::string_view) {
    ++calls;
    // A line logged from inside a subscriber reaches no subscriber.
    subscribers.dispatch(kLogInfo, "from inside");
    EXPECT_TRUE(subscribers.remove(id));
  });
  subscribers.dispatch(kLogInfo, "first");
  subscribers.dispatch(kLogInfo, "second");
  EXPECT_EQ(calls, 1);
}

// The call in progress ends before remove() returns on another thread.
TEST(LogLineSubscribersTest, RemovalWaitsForACallInProgressElsewhere) {
  LogLineSubscribers subscribers;
  Notifier state;
  bool inside = false;
  bool release = false;
  std::atomic<bool> call_ended{false};
  int64_t id = subscribers.add(kLogInfo, [&](uint32_t, std::string_view) {
    state.update([&] { inside = true; });
    state.waitUntil([&] { return release; });
    call_ended = true;
  });
  std::thread logging([&] { subscribers.dispatch(kLogInfo, "line"); });
  ASSERT_TRUE(state.waitUntil([&] { return inside; }));
  bool ended_before_return = false;
  std::thread remover([&] {
    subscribers.remove(id);
    ended_before_return = call_ended.load();
  });
  state.update([&] { release = true; });
  remover.join();
  logging.join();
  EXPECT_TRUE(ended_before_return);
}

// Lines from several threads while subscribers come and go: none is called
// after its removal returned.
TEST(LogLineSubscribersTest, NoCallAfterRemovalUnderConcurrentLines) {
  LogLineSubscribers subscribers;
  std::atomic<bool> stop{false};
  std::atomic<int> late_calls{0};
  std::atomic<int> calls{0};
  std::vector<std::thread> loggers;
  for (int i = 0; i < 3; ++i) {
    loggers.emplace_back([&] {
      while (!stop.load()) subscribers.dispatch(kLogApiTrace, "line");
    });
  }
  for (int round = 0; round < 200; ++round) {
    auto removed = std::make_shared<std::atomic<bool>>(false);
    int64_t id =
        subscribers.add(kLogApiTrace, [&calls, &late_calls, removed](uint32_t, std::string_view) {
          if (removed->load()) late_calls.fetch_add(1);
          calls.fetch_add(1);
        });
    std::this_thread::yield();
    ASSERT_TRUE(subscribers.remove(id));
    removed->store(true);
  }
  stop = true;
  for (auto& t : loggers) t.join();
  EXPECT_EQ(late_calls.load(), 0);
}

// Through the logger: the application's callback is one subscriber among
// others; replacing it leaves the SDK's own subscribers in place.
TEST(LogLineSubscribersTest, ApplicationCallbackAndInternalSubscribersCoexist) {
  qovix::testing::LogCapture capture;
  const std::shared_ptr<Logger>& logger = capture.logger();
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::vector<std::string> internal;
  ASSERT_EQ(logger->setLogCallback([&](const char* t) { first.emplace_back(t); }), kLogOk);
  int64_t id = addLogLineSubscriber(
      kLogApiTrace | kLogWarning, [&](uint32_t, std::string_view t) { internal.emplace_back(t); });
  ASSERT_GT(id, 0);
  log(kLogApiTrace, "api one");
  log(kLogWarning, "warning one");
  ASSERT_EQ(logger->setLogCallback([&](const char* t) { second.emplace_back(t); }), kLogOk);
  log(kLogApiTrace, "api two");
  EXPECT_TRUE(removeLogLineSubscriber(id));
  log(kLogApiTrace, "api three");
  ASSERT_EQ(logger->setLogCallback(nullptr), kLogOk);
  log(kLogApiTrace, "api four");

  EXPECT_EQ(first, std::vector<std::string>({"api one"}));
  EXPECT_EQ(second, std::vector<std::string>({"api two", "api three"}));
  EXPECT_EQ(internal, std::vector<std::string>({"api one", "warning one", "api two"}));
  // The files still get every line.
  EXPECT_NE(capture.text().find("warning one"), std::string::npos);
  EXPECT_NE(capture.apiText().find("api four"), std::string::npos);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
