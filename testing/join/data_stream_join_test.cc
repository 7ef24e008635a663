// Data-stream messages between two connections of one service in one
// channel, end to end through the loopback access point, gateway and relay
// stand-ins.

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/rtc_connection_observer.h"
#include "testing/join/join_fixture.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

// The stream messages a connection hears (callback worker).
class MessageObserver : public rtc::IRtcConnectionObserver {
 public:
  void onStreamMessage(rtc::user_id_t user_id, int stream_id, const char* data,
                       size_t length) override {
    changed_.update([&] {
      messages_.push_back(std::string(user_id != nullptr ? user_id : "") + " " +
                          std::to_string(stream_id) + " " + std::string(data, length));
    });
  }
  void onStreamMessageError(rtc::user_id_t, int stream_id, int code, int missed,
                            int cached) override {
    changed_.update([&] {
      errors_.push_back(std::to_string(stream_id) + " " + std::to_string(code) + " " +
                        std::to_string(missed) + " " + std::to_string(cached));
    });
  }
  void onConnectionStatistics(const rtc::CallStatsRecord&) override {
    changed_.update([&] { ++statistics_; });
  }
  bool waitForCount(size_t count) {
    return changed_.waitUntil([&] { return messages_.size() >= count; });
  }
  int statistics() {
    auto lock = changed_.lock();
    return statistics_;
  }
  // The statistics come every 2000 ms of the call.
  bool waitForStatistics(int count) {
    return changed_.waitUntil([&] { return statistics_ >= count; });
  }
  std::vector<std::string> messages() {
    auto lock = changed_.lock();
    return messages_;
  }
  std::vector<std::string> errors() {
    auto lock = changed_.lock();
    return errors_;
  }

 private:
  Notifier changed_;
  std::vector<std::string> messages_;
  std::vector<std::string> errors_;
  int statistics_ = 0;
};

class DataStreamJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers_.start());
    service_ = std::make_unique<JoinService>(folder_.path());
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    service_.reset();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_streams"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
};

TEST_F(DataStreamJoinTest, AHundredMessagesOnAReliableOrderedStreamArriveInOrder) {
  constexpr int kMessages = 100;
  JoinClient alice(*service_, 1001);
  JoinClient bob(*service_, 1002);
  ASSERT_TRUE(alice.valid());
  ASSERT_TRUE(bob.valid());
  auto* sender = dynamic_cast<rtc::RtcConnectionImpl*>(alice.connection().get());
  ASSERT_NE(sender, nullptr);
  MessageObserver heard;
  ASSERT_EQ(bob.connection()->registerObserver(&heard), 0);

  ASSERT_EQ(alice.join(kChannel), 0);
  ASSERT_EQ(bob.join(kChannel), 0);
  ASSERT_TRUE(alice.waitForLine("joined 1002")) << ::testing::PrintToString(alice.lines());
  ASSERT_TRUE(bob.waitForLine("joined 1001")) << ::testing::PrintToString(bob.lines());

  int stream = 0;
  ASSERT_EQ(sender->createDataStream(&stream, true, true), 0);
  ASSERT_EQ(stream, 0xC001);
  // The sender's call statistics tick every 2000 ms: two ticks after a
  // refusal the stream's one-second window has emptied.
  MessageObserver sender_events;
  ASSERT_EQ(sender->registerObserver(&sender_events), 0);
  for (int i = 0; i < kMessages; ++i) {
    const std::string text = "message " + std::to_string(i);
    int result = sender->sendStreamMessage(stream, text.data(), text.size());
    if (result == -12) {
      // The stream's 60 messages a second are used up.
      const int seen = sender_events.statistics();
      ASSERT_TRUE(sender_events.waitForStatistics(seen + 1));
      ASSERT_TRUE(sender_events.waitForStatistics(seen + 2));
      result = sender->sendStreamMessage(stream, text.data(), text.size());
    }
    ASSERT_EQ(result, 0) << i;
  }
  ASSERT_EQ(sender->unregisterObserver(&sender_events), 0);
  ASSERT_TRUE(heard.waitForCount(kMessages)) << ::testing::PrintToString(heard.messages());
  const std::vector<std::string> messages = heard.messages();
  ASSERT_EQ(messages.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(messages[static_cast<size_t>(i)],
              "1001 " + std::to_string(0xC001) + " message " + std::to_string(i));
  }
  EXPECT_TRUE(heard.errors().empty()) << ::testing::PrintToString(heard.errors());

  ASSERT_EQ(bob.connection()->unregisterObserver(&heard), 0);
  ASSERT_EQ(alice.leave(), 0);
  ASSERT_EQ(bob.leave(), 0);
  EXPECT_TRUE(alice.waitForState(kDisconnected));
  EXPECT_TRUE(bob.waitForState(kDisconnected));
}

}  // namespace
}  // namespace testing
}  // namespace qovix
