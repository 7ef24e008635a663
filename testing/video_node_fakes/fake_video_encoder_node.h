#ifndef TESTING_VIDEO_NODE_FAKES_FAKE_VIDEO_ENCODER_NODE_H_
#define TESTING_VIDEO_NODE_FAKES_FAKE_VIDEO_ENCODER_NODE_H_

// A recording encoder node for local video tracks: keeps every
// configuration and simulcast call, answers a settable result, and reports
// stream options derived from the last configuration (the minor stream from
// the simulcast configuration while it is on, and every option set given
// since merged into the major stream) and the send statistics a test sets.
// Any thread.

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/core/video/video_local_track.h"

namespace qovix {
namespace testing {

class RecordingVideoEncoderNode : public rtc::ILocalVideoEncoderNode {
 public:
  int setEncoderConfiguration(const rtc::VideoEncoderConfiguration& config) override {
    std::lock_guard<std::mutex> lock(mutex);
    configurations.push_back(config);
    return answer.load();
  }
  int enableSimulcast(bool enabled, const rtc::SimulcastStreamConfig& config) override {
    std::lock_guard<std::mutex> lock(mutex);
    simulcast_calls.push_back(enabled);
    simulcast = enabled;
    simulcast_config = config;
    return 0;
  }
  int setVideoOptions(const rtc::VideoOptions& options, int32_t priority) override {
    std::lock_guard<std::mutex> lock(mutex);
    option_calls.emplace_back(options, priority);
    return answer.load();
  }
  int contentType() const override { return content_type.load(); }
  std::vector<rtc::VideoOptions> streamOptions() override {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<rtc::VideoOptions> options;
    if (configurations.empty()) return options;
    const rtc::VideoEncoderConfiguration& last = configurations.back();
    rtc::VideoOptions major;
    major.frame_width = last.dimensions.width;
    major.frame_height = last.dimensions.height;
    major.frame_rate = last.frameRate;
    major.orientation_mode = last.orientationMode;
    for (const auto& call : option_calls) rtc::mergeVideoOptions(&major, call.first);
    options.push_back(major);
    if (simulcast) {
      rtc::VideoOptions minor;
      minor.frame_width = simulcast_config.dimensions.width;
      minor.frame_height = simulcast_config.dimensions.height;
      minor.frame_rate = last.frameRate;
      options.push_back(minor);
    }
    return options;
  }
  int streamCount() override {
    std::lock_guard<std::mutex> lock(mutex);
    if (configurations.empty()) return 0;
    return simulcast ? 2 : 1;
  }

  // Answers the records set in `send_stats` (index 0 major, 1 minor) while
  // the matching `has_send_stats` flag is set.
  bool sendStats(int stream, rtc::LocalVideoSendStats* out) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (out == nullptr || stream < 1 || stream > 2 || !has_send_stats[stream - 1]) return false;
    *out = send_stats[stream - 1];
    return true;
  }

  size_t configurationCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return configurations.size();
  }
  void sendKeyFrame() override { ++key_frames; }

  std::atomic<int> answer{0};
  std::atomic<int> key_frames{0};
  std::atomic<int> content_type{0};
  std::mutex mutex;
  std::vector<rtc::VideoEncoderConfiguration> configurations;
  std::vector<bool> simulcast_calls;
  std::vector<std::pair<rtc::VideoOptions, int32_t>> option_calls;
  bool simulcast = false;
  rtc::SimulcastStreamConfig simulcast_config;
  bool has_send_stats[2] = {false, false};
  rtc::LocalVideoSendStats send_stats[2];
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_NODE_FAKES_FAKE_VIDEO_ENCODER_NODE_H_
