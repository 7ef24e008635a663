#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_H_

// Gives every assembled frame a picture id and the ids it references, in a
// 64-bit space that never wraps, then hands it on. How depends on the codec:
// VP8 temporal layers with TL0 indexes, VP9 flexible mode or group-of-frames
// structures, and for every other codec the sender's frame numbers, or when
// a frame carries none, the RTP sequence numbers of key frames and padding.
// A frame whose references cannot be settled yet is stashed and retried.
//
// Thread: any; one recursive lock; the complete-frame callback runs with it
// held and must not call back into the finder from another thread.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "media_engine2/webrtc/modules/video_coding/frame_object.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/numerics/sequence_number_util.h"

namespace webrtc {

class OnCompleteFrameCallback {
 public:
  virtual ~OnCompleteFrameCallback() = default;
  virtual void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) = 0;
};

class RtpFrameReferenceFinder {
 public:
  static constexpr size_t kMaxStashedFrames = 100;
  static constexpr int kMaxTemporalLayers = 5;
  static constexpr int kMaxScalabilityStructures = 50;
  static constexpr uint64_t kPicIdModulus = 1 << 15;
  // How far (in sequence numbers) the clear point may lag behind a frame
  // before it is moved up behind it.
  static constexpr uint16_t kClearedToReach = 8192;

  explicit RtpFrameReferenceFinder(OnCompleteFrameCallback* frame_callback);
  ~RtpFrameReferenceFinder();

  // The frame is handed on, stashed or dropped.
  void ManageFrame(std::unique_ptr<RtpFrameObject> frame);
  // A packet without payload: it may close the gap before a stashed frame.
  void PaddingReceived(uint16_t seq_num);
  // Drops stashed frames older than `seq_num` and refuses such frames later
  // (until frames kClearedToReach past it move the point up).
  void ClearTo(uint16_t seq_num);

  size_t stashed_frames_for_test() const;

 private:
  enum FrameDecision { kStash, kHandOff, kDrop };

  struct Vp9Gof {
    uint32_t num_frames_in_gof = 0;
    uint8_t temporal_idx[255] = {};
    bool temporal_up_switch[255] = {};
    uint8_t num_ref_pics[255] = {};
    uint8_t pid_diff[255][3] = {};
    uint16_t pid_start = 0;
  };
  struct GofInfo {
    Vp9Gof* gof;
    uint16_t last_picture_id;
  };
  using PicIdComp = AscendingSeqNumComp<uint16_t, kPicIdModulus>;

  FrameDecision ManageFrameInternal(RtpFrameObject* frame);
  void RetryStashedFrames();
  FrameDecision ManageFramePidOrSeqNum(RtpFrameObject* frame, int picture_id);
  FrameDecision ManageFrameVp8(RtpFrameObject* frame);
  FrameDecision ManageFrameVp9(RtpFrameObject* frame);
  void ClearToLocked(uint16_t seq_num);
  void UpdateLastPictureIdWithPadding(uint16_t seq_num);
  void UpdateLayerInfoVp8(RtpFrameObject* frame, int64_t unwrapped_tl0, uint8_t temporal_idx);
  void UnwrapPictureIds(RtpFrameObject* frame);
  // False when the group's temporal index at the frame's place is 5 or more.
  bool FrameReceivedVp9(uint16_t picture_id, GofInfo* info);
  bool MissingRequiredFrameVp9(uint16_t picture_id, const GofInfo& info);
  bool UpSwitchInIntervalVp9(uint16_t picture_id, uint8_t temporal_idx, uint16_t pid_ref);

  mutable rtc::Mutex lock_;
  // Last sequence number of a key frame -> {last picture id of its group,
  // that id advanced over continuous padding}.
  std::map<uint16_t, std::pair<uint16_t, uint16_t>, AscendingSeqNumComp<uint16_t>>
      last_seq_num_gop_;
  int last_picture_id_ = -1;
  std::set<uint16_t, AscendingSeqNumComp<uint16_t>> stashed_padding_;
  std::set<uint16_t, PicIdComp> not_yet_received_frames_;
  std::deque<std::unique_ptr<RtpFrameObject>> stashed_frames_;  // newest first
  std::map<int64_t, std::array<int16_t, kMaxTemporalLayers>> layer_info_;
  uint8_t current_ss_idx_ = 0;
  std::array<Vp9Gof, kMaxScalabilityStructures> scalability_structures_;
  std::map<int64_t, GofInfo> gof_info_;
  std::map<uint16_t, uint8_t, PicIdComp> up_switch_;
  std::array<std::set<uint16_t, PicIdComp>, kMaxTemporalLayers> missing_frames_for_layer_;
  int cleared_to_seq_num_ = -1;
  OnCompleteFrameCallback* const frame_callback_;
  SeqNumUnwrapper<uint16_t> rtp_seq_num_unwrapper_;
  SeqNumUnwrapper<uint16_t, kPicIdModulus> unwrapper_;
  SeqNumUnwrapper<uint16_t> frame_number_unwrapper_;
  SeqNumUnwrapper<uint8_t> tl0_unwrapper_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_H_
