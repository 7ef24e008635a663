#ifndef TESTING_JOIN_STREAM_MESSAGES_H_
#define TESTING_JOIN_STREAM_MESSAGES_H_

// The data-stream messages a connection hears, as "<uid> <stream> <text>"
// lines, for waits on the test's thread.
//
//   StreamMessages heard;
//   connection->registerObserver(&heard);
//   ... the other side sends ...
//   ASSERT_TRUE(heard.waitForCount(1));

#include <string>
#include <vector>

#include "sek_sdk/src/main/core/rtc_connection_observer.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

// Callbacks on the callback worker; waits and reads on any other thread.
class StreamMessages : public rtc::IRtcConnectionObserver {
 public:
  void onStreamMessage(rtc::user_id_t user_id, int stream_id, const char* data,
                       size_t length) override {
    changed_.update([&] {
      messages_.push_back(std::string(user_id != nullptr ? user_id : "") + " " +
                          std::to_string(stream_id) + " " + std::string(data, length));
    });
  }
  bool waitForCount(size_t count) {
    return changed_.waitUntil([&] { return messages_.size() >= count; });
  }
  std::vector<std::string> messages() {
    auto lock = changed_.lock();
    return messages_;
  }

 private:
  Notifier changed_;
  std::vector<std::string> messages_;  // guarded by changed_'s lock
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_STREAM_MESSAGES_H_
