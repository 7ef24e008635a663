#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FRAME_BUFFER2_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FRAME_BUFFER2_H_

// Video coding: the receive side (packet_buffer.h,
// rtp_frame_reference_finder.h, this frame buffer, timing.h,
// jitter_estimator.h, video_receiver.h), decoders and encoders by database
// (decoder_database.h, encoder_database.h, generic_decoder.h), the Reed-Solomon
// frame FEC and its generator (rsfec_codec.h, rsfec_generator.h), FEC control
// (fec_controller.h), media optimisation (media_optimization.h) and the codecs
// (codecs/: H.264 with the Q264 encoder, VP8, VP9 layers), bitrate allocators
// and scalers (utility/) and decode feedback (vdf/).
//
// The receive-side store between frame assembly and decoding. Complete frames
// arrive with their key and references (InsertFrame); the buffer tracks for
// each whether everything it depends on has arrived (continuous) and has been
// decoded (decodable), hands the decoding thread the next frame that may be
// decoded now (NextFrame, waiting when needed), drives the jitter estimator
// and the timing object with each frame handed out and keeps the keys of the
// last 50 decoded frames to refuse late and duplicate ones. In report mode
// NextFrame also lists each newly buffered frame for decode feedback;
// Reed-Solomon frames are rebuilt after they are chosen.
//
// Thread: InsertFrame on the packet thread, NextFrame on the decoding thread,
// the rest on the control thread; one recursive lock guards the state and the
// calls into the estimator and the timing object.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/encoded_frame.h"
#include "media_engine2/webrtc/modules/video_coding/inter_frame_delay.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class ReceiveStatisticsCallback;
class RsfecFrameDecoder;
class VCMJitterEstimator;
class VCMTiming;

// One buffered frame as decode feedback sees it.
struct FrameArrivalReport {
  int64_t receive_start_ms = 0;
  int32_t frame_number = -1;
  bool continuous = false;
};

class FrameBuffer {
 public:
  enum ReturnReason { kFrameFound = 0, kTimeout = 1, kStopped = 2 };

  static constexpr int kMaxFramesBuffered = 600;
  static constexpr int kMaxFramesHistory = 50;
  // Entries without a frame (made for references that never came, or left by
  // a refused frame) are bounded like frames: past this a delta frame is
  // refused and a key frame clears the buffer.
  static constexpr int kMaxPlaceholders = 3000;

  // `clock`, `jitter_estimator`, `timing` and `stats_callback` (may be null)
  // are not owned and must outlive the buffer.
  FrameBuffer(Clock* clock, VCMJitterEstimator* jitter_estimator, VCMTiming* timing,
              ReceiveStatisticsCallback* stats_callback, bool report_frame_arrivals);
  ~FrameBuffer();
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // The picture id of the last continuous frame after the insertion, -1 when
  // there is none.
  int64_t InsertFrame(std::unique_ptr<EncodedFrame> frame);

  // Waits up to `max_wait_time_ms` for a decodable frame that is due. In
  // report mode `arrivals` gets the frames buffered since the last call, and
  // kFrameFound may come back with `frame_out` empty when only reports are
  // new.
  ReturnReason NextFrame(int64_t max_wait_time_ms, std::unique_ptr<EncodedFrame>* frame_out,
                         std::vector<FrameArrivalReport>* arrivals, bool keyframe_required = false);

  // 1: NACK; 3: NACK together with FEC (the RTT no longer adds to the delay).
  void SetProtectionMode(int mode);
  void Start();
  // Wakes a waiting NextFrame, which returns kStopped, as do later calls.
  void Stop();
  // Forgets every frame, the decoded ones' history, what the jitter
  // estimate learnt from them and the delays the timing grew on them (a
  // delay raised by the old path's late frames never comes down while the
  // new path's come early): the stream goes on from its next key frame as a
  // new one, whose owner sets its render delay again (packet thread).
  void Restart();
  // Frames of the Reed-Solomon frame FEC rebuilt so far, and those of them
  // repaired from parity. Any thread.
  int64_t rsfec_frames_rebuilt() const { return rsfec_frames_rebuilt_.load(); }
  int64_t rsfec_frames_repaired() const { return rsfec_frames_repaired_.load(); }
  void UpdateRtt(int64_t rtt_ms);

  // For tests: entries in the map, frames held, entries without a frame.
  size_t EntryCountForTest() const;
  int BufferedCountForTest() const;

 private:
  struct FrameInfo {
    static constexpr size_t kMaxNumDependentFrames = 8;
    FrameKey dependent_frames[kMaxNumDependentFrames];
    size_t num_dependent_frames = 0;
    size_t num_missing_continuous = 0;
    size_t num_missing_decodable = 0;
    bool continuous = false;
    std::unique_ptr<EncodedFrame> frame;
  };
  using FrameMap = std::map<FrameKey, FrameInfo>;

  // One pass of NextFrame: picks, waits and hands out under the rules above.
  // Answers kTimeout when the caller should go on waiting for `*remaining_ms`.
  ReturnReason NextFrameOnce(int64_t max_wait_time_ms, std::unique_ptr<EncodedFrame>* frame_out,
                             std::vector<FrameArrivalReport>* arrivals, bool keyframe_required,
                             int64_t* remaining_ms);
  bool UpdateFrameInfoWithIncomingFrame(const EncodedFrame& frame, FrameMap::iterator info);
  void PropagateContinuity(FrameMap::iterator start);
  void PropagateDecodability(const FrameInfo& info);
  void AdvanceLastDecodedFrame(FrameMap::iterator decoded);
  void UpdatePlayoutDelays(const EncodedFrame& frame);
  void UpdateJitterDelay();
  void UpdateTimingFrameInfo();
  void ClearFramesAndHistory();
  bool HasValidReferences(const EncodedFrame& frame) const;
  bool IsRenderTimingInvalid(const EncodedFrame& frame, int64_t now_ms);
  void CollectFrameArrivals(std::vector<FrameArrivalReport>* arrivals);
  int PlaceholderCount() const;

  FrameMap frames_;
  mutable rtc::Mutex crit_;
  Clock* const clock_;
  rtc::Event new_continuous_frame_event_;
  VCMJitterEstimator* const jitter_estimator_;
  VCMTiming* const timing_;
  VCMInterFrameDelay inter_frame_delay_;
  uint32_t last_decoded_frame_timestamp_ = 0;
  FrameMap::iterator last_decoded_frame_;
  FrameMap::iterator last_continuous_frame_;
  FrameMap::iterator last_reported_frame_;
  FrameMap::iterator next_frame_;
  int num_frames_history_ = 0;
  int num_frames_buffered_ = 0;
  bool stopped_ = false;
  int protection_mode_ = 1;
  ReceiveStatisticsCallback* const stats_callback_;
  int64_t last_log_non_decoded_ms_ = -5000;
  const bool report_frame_arrivals_;
  // Used by NextFrame (the decoding thread) only, outside the lock.
  std::unique_ptr<RsfecFrameDecoder> rsfec_frame_decoder_;
  std::atomic<int64_t> rsfec_frames_rebuilt_{0};
  std::atomic<int64_t> rsfec_frames_repaired_{0};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FRAME_BUFFER2_H_
