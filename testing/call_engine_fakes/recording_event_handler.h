#ifndef TESTING_CALL_ENGINE_FAKES_RECORDING_EVENT_HANDLER_H_
#define TESTING_CALL_ENGINE_FAKES_RECORDING_EVENT_HANDLER_H_

// An engine event handler that writes each event it hears as one line
// ("onError 109 bad token") with the name of the worker it ran on, and lets
// a test wait for a number of events:
//
//   RecordingEventHandler handler;
//   ... notification.onError(109, "bad token") ...
//   ASSERT_TRUE(handler.waitForCount(2));
//   EXPECT_EQ(handler.events(), (Lines{"onError 109 bad token", "onRequestToken"}));
//
// Any thread.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

class RecordingEventHandler : public rtc::IRtcEngineEventHandler {
 public:
  using Lines = std::vector<std::string>;

  // Runs inside onError, after the event is recorded (once set).
  std::function<void(int code)> onErrorHook;

  Lines events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  Lines threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  bool waitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return events_.size() >= count; });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    threads_.clear();
  }

  void onWarning(int code, const char* message) override {
    add("onWarning " + std::to_string(code) + " " + message);
  }
  void onError(int code, const char* message) override {
    add("onError " + std::to_string(code) + " " + message);
    if (onErrorHook) onErrorHook(code);
  }
  void onLastmileQuality(int quality) override {
    add("onLastmileQuality " + std::to_string(quality));
  }
  void onApiCallResult(int code, const char* api, const char*) override {
    add("onApiCallResult " + std::to_string(code) + " " + api);
  }
  void onRequestToken() override { add("onRequestToken"); }
  void onTokenPrivilegeWillExpire(const char* token) override {
    add(std::string("onTokenPrivilegeWillExpire ") + token);
  }
  void onClientRoleChanged(int old_role, int new_role) override {
    add("onClientRoleChanged " + std::to_string(old_role) + " " + std::to_string(new_role));
  }
  void onConnectionStateChanged(int state, int reason) override {
    add("onConnectionStateChanged " + std::to_string(state) + " " + std::to_string(reason));
  }
  void onEncryptionError(int error_type) override {
    add("onEncryptionError " + std::to_string(error_type));
  }
  void onJoinChannelSuccess(const char* channel, const char* user_id, int) override {
    add(std::string("onJoinChannelSuccess ") + channel + " " + user_id);
  }
  void onRejoinChannelSuccess(const char* channel, const char* user_id, int) override {
    add(std::string("onRejoinChannelSuccess ") + channel + " " + user_id);
  }
  void onUserJoined(const char* user_id, int elapsed) override {
    add(std::string("onUserJoined ") + user_id + " " + std::to_string(elapsed));
  }
  void onUserOffline(const char* user_id, int reason) override {
    add(std::string("onUserOffline ") + user_id + " " + std::to_string(reason));
  }
  void onStreamMessage(const char* user_id, int stream_id, const char* data,
                       size_t length) override {
    add(std::string("onStreamMessage ") + user_id + " " + std::to_string(stream_id) + " " +
        std::string(data, length));
  }
  void onRemoteAudioQuality(const char* user_id, int quality, int delay, int lost) override {
    add(std::string("onRemoteAudioQuality ") + user_id + " " + std::to_string(quality) + " " +
        std::to_string(delay) + " " + std::to_string(lost));
  }
  void onUserAccountRegistered(uint32_t uid, const char* user_account) override {
    add("onUserAccountRegistered " + std::to_string(uid) + " " + user_account);
  }

 private:
  void add(std::string line) {
    commons::WorkerThreadContext* worker = commons::currentWorker();
    std::string thread =
        worker != nullptr && worker->worker != nullptr ? worker->worker->name() : "not a worker";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(line));
      threads_.push_back(std::move(thread));
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Lines events_;
  Lines threads_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_CALL_ENGINE_FAKES_RECORDING_EVENT_HANDLER_H_
