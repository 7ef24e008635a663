#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VDF_VIDEO_DECODE_FB_TRACKER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VDF_VIDEO_DECODE_FB_TRACKER_H_

// Send side of decode feedback: keeps, per receiver, which frame ids arrived
// with an unbroken reference chain and turns the reports of all healthy
// receivers into the frames every one of them holds; the encoder may use those
// as references after losses.
//
// Runs on the video stream encoder's task queue ("EncoderQueue"); no lock.
// Messages from other threads are copied and posted there by the owner.

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"

namespace webrtc {

class Clock;

// What the video sender hands the encoder for every frame.
using ReferenceFeedback = ReferenceHints;

class VideoDecodeFbTracker {
 public:
  static constexpr uint16_t kBackChannelId = 0xAAAA;
  static constexpr size_t kMaxReceivers = 64;
  static constexpr size_t kMaxResults = 1024;
  static constexpr int64_t kReceiverTimeoutMs = 4000;

  explicit VideoDecodeFbTracker(const Clock* clock);
  ~VideoDecodeFbTracker();

  // An encoded frame whose feedback flag is set; ids going backwards forget
  // every receiver.
  void OnFrameSent(uint32_t frame_id);
  // 0 when applied or not decode feedback (identifier other than 0xAAAA), -1
  // when refused: unparsable, about a frame not sent yet, stale, too far
  // ahead, or from a receiver beyond the first 64.
  int OnBackChannelMessage(uint32_t receiver_key, uint16_t identifier, const uint8_t* data,
                           size_t size);

  // The ids every healthy receiver holds, oldest first (at most 32). Settles
  // the reports up to the newest id compared.
  std::vector<uint32_t> GoodFrames();
  bool ManyReceivers() const { return receivers_.size() > 7; }
  int ReferenceHint() const { return receivers_.size() < 8 ? 4 : 2; }
  // GoodFrames, ManyReceivers and ReferenceHint, in that order.
  ReferenceFeedback BuildReferenceFeedback();

  size_t receiver_count() const { return receivers_.size(); }
  bool IsHealthyForTest(uint32_t receiver_key) const;
  uint32_t SmoothedDelayForTest(uint32_t receiver_key) const;

 private:
  static constexpr size_t kSendTimes = 256;
  static constexpr size_t kGoodSlots = 32;

  struct ReceiverState {
    uint32_t confirmed_id = 0;
    int64_t last_feedback_ms = 0;
    uint32_t good_frame_send_ms = 0;
    uint32_t smoothed_delay_ms = 0;
    bool healthy = false;
    bool heard = false;
    std::map<uint32_t, bool> results;
  };

  int64_t NowMs() const;

  const Clock* const clock_;
  uint32_t last_sent_id_ = 0;
  uint32_t send_times_ms_[kSendTimes] = {};
  uint32_t good_frames_[kGoodSlots] = {};
  std::unordered_map<uint32_t, ReceiverState> receivers_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VDF_VIDEO_DECODE_FB_TRACKER_H_
