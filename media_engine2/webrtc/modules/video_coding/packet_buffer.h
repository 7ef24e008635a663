#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_PACKET_BUFFER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_PACKET_BUFFER_H_

// First stage of video reception: a ring of packet slots indexed by RTP
// sequence number. A frame is handed out as an RtpFrameObject once every
// packet from its first to its marker packet is present, or, for a frame
// protected by the Reed-Solomon frame FEC (fec_type 2), as soon as any n - m
// distinct packets of its block are present (decoding happens later, in
// RsfecFrameDecoder).
//
//   auto buffer = PacketBuffer::Create(clock, 1024, 2048, &receiver);
//   packet.dataPtr = new uint8_t[size]{...};  // the buffer takes it
//   buffer->InsertPacket(&packet);            // frames reach the callback
//
// Payloads handed to InsertPacket must be allocated with new[]; the buffer
// owns them from then on, whatever the result.
//
// Thread: any; one recursive lock guards everything; the assembled-frame
// callback runs after the lock is released, on the inserting thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/video_coding/frame_object.h"
#include "media_engine2/webrtc/modules/video_coding/packet.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

class OnAssembledFrameCallback {
 public:
  virtual ~OnAssembledFrameCallback() = default;
  virtual void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) = 0;
};

class PacketBuffer {
 public:
  // RSFEC records older than this are forgotten (their packets stay).
  static constexpr int64_t kRsfecRecordLifetimeMs = 5000;
  static constexpr size_t kMaxTimestampHistory = 1000;
  static constexpr uint16_t kMaxMissingHistory = 1000;

  // Both sizes must be powers of two, start <= max (fatal otherwise).
  // The first macroblock of the first H.264 slice that begins in `packet`
  // (-1 when not read), or kNoSlice.
  static constexpr int kNoSlice = -2;
  static int FirstSliceMacroblockOf(const VCMPacket& packet);

  static rtc::scoped_refptr<PacketBuffer> Create(
      Clock* clock, size_t start_buffer_size, size_t max_buffer_size,
      OnAssembledFrameCallback* assembled_frame_callback);

  int AddRef() const;
  int Release() const;

  // Takes the packet's payload (packet->dataPtr is cleared). False when the
  // packet was refused: older than a ClearTo point, an RSFEC packet with
  // impossible block fields, or no room even at max size (the buffer then
  // clears itself). A packet the max size or more past the ClearTo point
  // moves the point up behind it.
  virtual bool InsertPacket(VCMPacket* packet);
  void PaddingReceived(uint16_t seq_num);
  void ClearTo(uint16_t seq_num);
  void Clear();

  absl::optional<int64_t> LastReceivedPacketMs() const;
  absl::optional<int64_t> LastReceivedKeyframePacketMs() const;
  int GetUniqueFramesSeen() const;
  // RSFEC packets dropped for impossible block fields.
  int64_t invalid_rsfec_packets() const;
  size_t size() const;

  // For the frame constructors, which run under the buffer's lock.
  virtual bool GetBitstream(const RtpFrameObject& frame, uint8_t* destination);
  virtual VCMPacket* GetPacket(uint16_t seq_num);

 protected:
  PacketBuffer(Clock* clock, size_t start_buffer_size, size_t max_buffer_size,
               OnAssembledFrameCallback* assembled_frame_callback);
  virtual ~PacketBuffer();

 private:
  struct ContinuityInfo {
    uint16_t seq_num = 0;
    bool frame_begin = false;
    bool frame_end = false;
    bool used = false;
    bool continuous = false;
    bool frame_created = false;
    int32_t packet_index = -1;
  };
  struct RsfecRecord {
    int64_t created_ms = 0;
    std::vector<bool> received;  // one mark per block index
    uint16_t received_count = 0;
    uint16_t needed_count = 0;
  };
  // Wrap-around order, oldest first.
  struct SeqNumOlder {
    bool operator()(uint16_t a, uint16_t b) const;
  };
  using Frames = std::vector<std::unique_ptr<RtpFrameObject>>;

  bool ExpandBufferSize();
  bool PotentialNewFrame(uint16_t seq_num) const;
  // The first macroblock of the first H.264 slice in [first, last], -1 when
  // none says.
  int FirstSliceMacroblock(uint16_t first, uint16_t last) const;
  Frames FindFrames(uint16_t seq_num);
  void UpdateMissingPackets(uint16_t seq_num);
  // A frame-FEC block ending at `last` was built: the packets it did
  // without, and any older gap, hold back no later H.264 delta frame.
  void ForgetMissingUpTo(uint16_t last);
  void OnTimestampReceived(uint32_t rtp_timestamp);
  void ExpireRsfecRecords(int64_t now_ms);
  void GatherRsfec(uint16_t seq_num, Frames* found);
  std::unique_ptr<RtpFrameObject> AssembleRsfecEncodedFrame(uint16_t seq_num);
  // Frees the slot of `seq_num` when it holds that packet; forgets its
  // RSFEC record unless told otherwise.
  void ReleaseSlot(uint16_t seq_num, bool forget_record = true);
  void ClearLocked();
  void ClearToLocked(uint16_t seq_num);
  void Deliver(Frames frames);

  Clock* const clock_;
  mutable rtc::Mutex lock_;
  size_t size_;
  const size_t max_size_;
  uint16_t first_seq_num_ = 0;
  bool first_packet_received_ = false;
  bool is_cleared_to_first_seq_num_ = false;
  std::vector<VCMPacket> data_buffer_;
  std::vector<ContinuityInfo> sequence_buffer_;
  OnAssembledFrameCallback* const assembled_frame_callback_;
  absl::optional<int64_t> last_received_packet_ms_;
  absl::optional<int64_t> last_received_keyframe_packet_ms_;
  int unique_frames_seen_ = 0;
  absl::optional<uint16_t> newest_inserted_seq_num_;
  std::set<uint16_t, SeqNumOlder> missing_packets_;
  std::set<uint32_t> rtp_timestamps_history_set_;
  std::deque<uint32_t> rtp_timestamps_history_queue_;
  mutable std::atomic<int> ref_count_{0};
  // Creation time -> frame number; several records may share a millisecond.
  std::multimap<int64_t, int32_t> rsfec_expiry_;
  std::unordered_map<int32_t, RsfecRecord> rsfec_records_;
  int64_t invalid_rsfec_packets_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_PACKET_BUFFER_H_
