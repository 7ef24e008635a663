#ifndef TESTING_STREAMING_TRACKS_RECORDING_RTMP_SENDER_H_
#define TESTING_STREAMING_TRACKS_RECORDING_RTMP_SENDER_H_

// An RTMP sender that keeps what it is given, for the stream managers' and
// the connection's tests: frames, starts and stops, the observers. Any
// thread; wait on notifier() for frames to arrive.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/i_rtmp_sender.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

class RecordingRtmpSender : public rtmp::IRtmpSender {
 public:
  struct Frame {
    std::vector<uint8_t> bytes;
    uint64_t pts = 0;
    bool key = false;
  };

  int initialize(const rtmp::RtmpSenderConfig& config) override {
    notifier_.update([&] { config_ = config; });
    return initialize_result_;
  }
  int start(const std::string& url) override {
    notifier_.update([&] { urls_.push_back(url); });
    return 0;
  }
  void stop() override {
    notifier_.update([&] { ++stops_; });
  }
  void release() override {
    notifier_.update([&] { ++releases_; });
  }
  int sendAudioFrame(const uint8_t* data, size_t size, uint64_t pts) override {
    notifier_.update([&] {
      audio_.push_back({std::vector<uint8_t>(data, data + size), pts, false});
    });
    return 0;
  }
  int sendVideoFrame(const uint8_t* data, size_t size, uint64_t pts, bool key) override {
    notifier_.update([&] {
      video_.push_back({std::vector<uint8_t>(data, data + size), pts, key});
    });
    return 0;
  }
  int writeFlv(const std::string& path, bool audio, bool video) override {
    (void)path;
    (void)audio;
    (void)video;
    return -1;
  }
  void closeFlv() override {}
  int registerRtmpSenderObserver(rtmp::IRtmpSenderObserver* observer) override {
    notifier_.update([&] { observers_.push_back(observer); });
    return 0;
  }
  int unregisterRtmpSenderObserver(rtmp::IRtmpSenderObserver* observer) override {
    notifier_.update([&] {
      for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        if (*it == observer) {
          observers_.erase(it);
          break;
        }
      }
    });
    return 0;
  }

  void setInitializeResult(int result) { initialize_result_ = result; }
  Notifier& notifier() { return notifier_; }
  // Read under notifier().lock() or after the writers are done.
  const std::vector<Frame>& audio() const { return audio_; }
  const std::vector<Frame>& video() const { return video_; }
  const rtmp::RtmpSenderConfig& config() const { return config_; }
  const std::vector<std::string>& urls() const { return urls_; }
  const std::vector<rtmp::IRtmpSenderObserver*>& observers() const { return observers_; }
  int stops() const { return stops_; }
  int releases() const { return releases_; }

 private:
  Notifier notifier_;
  int initialize_result_ = 0;
  rtmp::RtmpSenderConfig config_;
  std::vector<std::string> urls_;
  std::vector<Frame> audio_;
  std::vector<Frame> video_;
  std::vector<rtmp::IRtmpSenderObserver*> observers_;
  int stops_ = 0;
  int releases_ = 0;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_STREAMING_TRACKS_RECORDING_RTMP_SENDER_H_
