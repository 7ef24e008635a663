#include "media_engine2/webrtc/modules/video_coding/packet_buffer.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/numerics/sequence_number_util.h"

namespace webrtc {

namespace {

constexpr uint8_t kRsfecType = 2;
constexpr int kMaxRsfecBlock = 255;

bool IsPowerOfTwo(size_t x) { return x != 0 && (x & (x - 1)) == 0; }

bool IsRsfecPacket(const VCMPacket& packet) {
  return packet.video_header.fec_type == kRsfecType && packet.video_header.fec_parity_count > 0;
}

bool IsIndexedPacket(const VCMPacket& packet) {
  return packet.codec != kVideoCodecVP8 && packet.codec != kVideoCodecVP9 &&
         packet.video_header.frame_number >= 0;
}

// 1 <= n <= 255, 1 <= m < n, 0 <= index < n.
bool ValidRsfecFields(const VideoPacketHeader& header) {
  const int n = header.fec_packet_count;
  const int m = header.fec_parity_count;
  return n >= 1 && n <= kMaxRsfecBlock && m >= 1 && m < n && header.packet_index >= 0 &&
         header.packet_index < n;
}

void FreePayload(VCMPacket* packet) {
  delete[] packet->dataPtr;
  packet->dataPtr = nullptr;
}

}  // namespace

bool PacketBuffer::SeqNumOlder::operator()(uint16_t a, uint16_t b) const {
  return AheadOf<uint16_t>(b, a);
}

rtc::scoped_refptr<PacketBuffer> PacketBuffer::Create(
    Clock* clock, size_t start_buffer_size, size_t max_buffer_size,
    OnAssembledFrameCallback* assembled_frame_callback) {
  return rtc::scoped_refptr<PacketBuffer>(
      new PacketBuffer(clock, start_buffer_size, max_buffer_size, assembled_frame_callback));
}

PacketBuffer::PacketBuffer(Clock* clock, size_t start_buffer_size, size_t max_buffer_size,
                           OnAssembledFrameCallback* assembled_frame_callback)
    : clock_(clock),
      size_(start_buffer_size),
      max_size_(max_buffer_size),
      data_buffer_(start_buffer_size),
      sequence_buffer_(start_buffer_size),
      assembled_frame_callback_(assembled_frame_callback) {
  // Growth by doubling keeps two stored packets apart only with powers of two.
  RTC_CHECK(IsPowerOfTwo(start_buffer_size)) << "start size must be a power of two";
  RTC_CHECK(IsPowerOfTwo(max_buffer_size)) << "max size must be a power of two";
  RTC_CHECK_LE(start_buffer_size, max_buffer_size);
  rsfec_records_.max_load_factor(1.0f);
}

PacketBuffer::~PacketBuffer() { Clear(); }

int PacketBuffer::AddRef() const { return ref_count_.fetch_add(1) + 1; }

int PacketBuffer::Release() const {
  const int count = ref_count_.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

bool PacketBuffer::InsertPacket(VCMPacket* packet) {
  Frames found;
  {
    rtc::ScopedMutexLock lock(&lock_);
    const int64_t now_ms = clock_->TimeInMilliseconds();
    ExpireRsfecRecords(now_ms);
    OnTimestampReceived(packet->timestamp);

    const uint16_t seq_num = packet->seqNum;
    if (IsRsfecPacket(*packet) && !ValidRsfecFields(packet->video_header)) {
      ++invalid_rsfec_packets_;
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Dropping RSFEC packet " << seq_num << " with block size "
                                       << packet->video_header.fec_packet_count << ", parity count "
                                       << packet->video_header.fec_parity_count << " and index "
                                       << packet->video_header.packet_index;
      FreePayload(packet);
      return false;
    }

    size_t index = seq_num % size_;
    if (!first_packet_received_) {
      first_seq_num_ = seq_num;
      first_packet_received_ = true;
    } else if (AheadOf<uint16_t>(first_seq_num_, seq_num)) {
      // A packet from before a ClearTo point is refused.
      if (is_cleared_to_first_seq_num_) {
        FreePayload(packet);
        return false;
      }
      first_seq_num_ = seq_num;
    } else if (is_cleared_to_first_seq_num_ &&
               ForwardDiff<uint16_t>(first_seq_num_, seq_num) >= max_size_) {
      // Nothing was decoded for as long as the buffer reaches: the ClearTo
      // point follows the stream, or half the sequence space later every
      // packet, key frames too, would look older than it.
      ClearToLocked(static_cast<uint16_t>(seq_num - max_size_));
    }

    if (sequence_buffer_[index].used) {
      if (data_buffer_[index].seqNum == seq_num) {
        FreePayload(packet);
        return true;
      }
      while (ExpandBufferSize() && sequence_buffer_[seq_num % size_].used) {
      }
      index = seq_num % size_;
      if (sequence_buffer_[index].used) {
        ClearLocked();
        FreePayload(packet);
        return false;
      }
    }

    ContinuityInfo& info = sequence_buffer_[index];
    if (IsIndexedPacket(*packet)) {
      info.frame_begin = packet->video_header.packet_index == 0;
      info.packet_index = packet->video_header.packet_index;
    } else {
      info.frame_begin = packet->video_header.is_first_packet_in_frame;
      info.packet_index = -1;
    }
    info.frame_end = packet->markerBit;
    info.seq_num = seq_num;
    info.continuous = false;
    info.frame_created = false;
    info.used = true;
    data_buffer_[index] = *packet;
    packet->dataPtr = nullptr;

    UpdateMissingPackets(seq_num);

    last_received_packet_ms_ = now_ms;
    if (packet->frameType == kVideoFrameKey) last_received_keyframe_packet_ms_ = now_ms;

    if (IsRsfecPacket(data_buffer_[index])) {
      GatherRsfec(seq_num, &found);
    } else {
      found = FindFrames(seq_num);
    }
  }
  Deliver(std::move(found));
  return true;
}

void PacketBuffer::Deliver(Frames frames) {
  for (auto& frame : frames) assembled_frame_callback_->OnAssembledFrame(std::move(frame));
}

void PacketBuffer::ClearTo(uint16_t seq_num) {
  rtc::ScopedMutexLock lock(&lock_);
  ClearToLocked(seq_num);
}

void PacketBuffer::ClearToLocked(uint16_t seq_num) {
  if (is_cleared_to_first_seq_num_ && AheadOf<uint16_t>(first_seq_num_, seq_num)) return;
  if (!first_packet_received_) return;

  const uint16_t end = static_cast<uint16_t>(seq_num + 1);
  const size_t diff = static_cast<uint16_t>(end - first_seq_num_);
  const size_t iterations = std::min(diff, size_);
  for (size_t i = 0; i < iterations; ++i) {
    const size_t index = first_seq_num_ % size_;
    if (AheadOf<uint16_t>(end, sequence_buffer_[index].seq_num) && sequence_buffer_[index].used) {
      ReleaseSlot(sequence_buffer_[index].seq_num);
    }
    ++first_seq_num_;
  }
  first_seq_num_ = end;
  is_cleared_to_first_seq_num_ = true;

  // Keep the last missing entry not newer than `end`, drop those before it.
  auto upper = missing_packets_.upper_bound(end);
  if (upper != missing_packets_.begin()) {
    missing_packets_.erase(missing_packets_.begin(), std::prev(upper));
  }
}

void PacketBuffer::Clear() {
  rtc::ScopedMutexLock lock(&lock_);
  ClearLocked();
}

void PacketBuffer::ClearLocked() {
  for (size_t i = 0; i < size_; ++i) {
    FreePayload(&data_buffer_[i]);
    sequence_buffer_[i].used = false;
  }
  first_packet_received_ = false;
  is_cleared_to_first_seq_num_ = false;
  last_received_packet_ms_.reset();
  last_received_keyframe_packet_ms_.reset();
  newest_inserted_seq_num_.reset();
  missing_packets_.clear();
  rsfec_records_.clear();
}

void PacketBuffer::PaddingReceived(uint16_t seq_num) {
  Frames found;
  {
    rtc::ScopedMutexLock lock(&lock_);
    UpdateMissingPackets(seq_num);
    found = FindFrames(static_cast<uint16_t>(seq_num + 1));
  }
  Deliver(std::move(found));
}

absl::optional<int64_t> PacketBuffer::LastReceivedPacketMs() const {
  rtc::ScopedMutexLock lock(&lock_);
  return last_received_packet_ms_;
}

absl::optional<int64_t> PacketBuffer::LastReceivedKeyframePacketMs() const {
  rtc::ScopedMutexLock lock(&lock_);
  return last_received_keyframe_packet_ms_;
}

int PacketBuffer::GetUniqueFramesSeen() const {
  rtc::ScopedMutexLock lock(&lock_);
  return unique_frames_seen_;
}

int64_t PacketBuffer::invalid_rsfec_packets() const {
  rtc::ScopedMutexLock lock(&lock_);
  return invalid_rsfec_packets_;
}

size_t PacketBuffer::size() const {
  rtc::ScopedMutexLock lock(&lock_);
  return size_;
}

bool PacketBuffer::ExpandBufferSize() {
  if (size_ == max_size_) {
    RTC_LOG(LS_WARNING) << "PacketBuffer is already at max size (" << max_size_
                        << "), failed to increase size. Clearing PacketBuffer.";
    return false;
  }
  const size_t new_size = std::min(max_size_, 2 * size_);
  std::vector<VCMPacket> new_data_buffer(new_size);
  std::vector<ContinuityInfo> new_sequence_buffer(new_size);
  for (size_t i = 0; i < size_; ++i) {
    if (!sequence_buffer_[i].used) continue;
    const size_t index = sequence_buffer_[i].seq_num % new_size;
    new_sequence_buffer[index] = sequence_buffer_[i];
    new_data_buffer[index] = data_buffer_[i];
  }
  size_ = new_size;
  sequence_buffer_ = std::move(new_sequence_buffer);
  data_buffer_ = std::move(new_data_buffer);
  RTC_LOG(LS_INFO) << "PacketBuffer size expanded to " << new_size;
  return true;
}

int PacketBuffer::FirstSliceMacroblockOf(const VCMPacket& packet) {
  if (!packet.video_header.HoldsCodecHeader<VideoHeaderH264>()) return kNoSlice;
  const VideoHeaderH264& h264 = packet.video_header.CodecHeader<VideoHeaderH264>();
  const uint32_t count = std::min<uint32_t>(h264.nalus_length, VideoHeaderH26x::kMaxNalusPerPacket);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t type = h264.nalus[i].type;
    if (type == H264::kIdr || type == H264::kSlice) return h264.nalus[i].first_mb;
  }
  return kNoSlice;
}

int PacketBuffer::FirstSliceMacroblock(uint16_t first, uint16_t last) const {
  for (uint16_t seq = first;; ++seq) {
    const int first_mb = FirstSliceMacroblockOf(data_buffer_[seq % size_]);
    if (first_mb != kNoSlice) return first_mb;
    if (seq == last) return -1;
  }
}

bool PacketBuffer::PotentialNewFrame(uint16_t seq_num) const {
  const size_t index = seq_num % size_;
  const size_t prev_index = index > 0 ? index - 1 : size_ - 1;
  const ContinuityInfo& info = sequence_buffer_[index];
  if (!info.used || info.seq_num != seq_num || info.frame_created) return false;
  if (info.frame_begin) return true;
  const ContinuityInfo& prev = sequence_buffer_[prev_index];
  return prev.used && !prev.frame_created && prev.seq_num == static_cast<uint16_t>(seq_num - 1) &&
         prev.continuous;
}

PacketBuffer::Frames PacketBuffer::FindFrames(uint16_t seq_num) {
  Frames found;
  for (size_t pass = 0; pass < size_ && PotentialNewFrame(seq_num); ++pass, ++seq_num) {
    size_t index = seq_num % size_;
    sequence_buffer_[index].continuous = true;
    if (!sequence_buffer_[index].frame_end) continue;

    size_t start_index = index;
    uint16_t start_seq_num = seq_num;
    size_t tested_packets = 0;
    size_t frame_size = 0;
    int max_nack_count = -1;
    const bool is_h264 = data_buffer_[index].codec == kVideoCodecH264;
    const uint32_t frame_timestamp = data_buffer_[index].timestamp;
    bool has_idr = false, has_sps = false, has_pps = false, is_h264_keyframe = false;

    while (true) {
      ++tested_packets;
      const VCMPacket& packet = data_buffer_[start_index];
      frame_size += packet.sizeBytes;
      max_nack_count = std::max(max_nack_count, packet.timesNacked);
      sequence_buffer_[start_index].frame_created = true;

      if (!is_h264) {
        if (sequence_buffer_[start_index].frame_begin || tested_packets == size_) break;
      } else {
        if (!is_h264_keyframe) {
          const VideoPacketHeader& header = packet.video_header;
          if (!header.HoldsCodecHeader<VideoHeaderH264>() ||
              header.CodecHeader<VideoHeaderH264>().nalus_length >=
                  static_cast<uint32_t>(VideoHeaderH26x::kMaxNalusPerPacket)) {
            return found;
          }
          const VideoHeaderH264& h264 = header.CodecHeader<VideoHeaderH264>();
          for (uint32_t j = 0; j < h264.nalus_length; ++j) {
            const uint8_t type = h264.nalus[j].type;
            has_idr = has_idr || type == H264::kIdr;
            has_sps = has_sps || type == H264::kSps;
            has_pps = has_pps || type == H264::kPps;
          }
          is_h264_keyframe = has_idr && has_sps && has_pps;
        }
        if (tested_packets == size_ || sequence_buffer_[start_index].packet_index == 0) break;
      }

      start_index = start_index > 0 ? start_index - 1 : size_ - 1;
      // H.264 has no reliable first-packet flag: walk back while the previous
      // packet exists and shares the timestamp.
      if (is_h264 && (!sequence_buffer_[start_index].used ||
                      data_buffer_[start_index].timestamp != frame_timestamp)) {
        break;
      }
      --start_seq_num;
    }

    if (is_h264) {
      if (has_idr && (!has_sps || !has_pps)) {
        RTC_LOG(LS_WARNING) << "Received H.264-IDR frame "
                            << "(SPS: " << has_sps << ", PPS: " << has_pps << "). Treating as "
                            << "delta"
                            << " frame since WebRTC-SpsPpsIdrIsH264Keyframe is "
                            << "enabled.";
      }
      const size_t first_index = start_seq_num % size_;
      // The walk stops at a missing packet as well: a picture whose first
      // slice does not begin at its first macroblock lost its head (a link
      // that began mid-picture, or packets not yet resent). Decoded, it
      // would show what the decoder held before in its place, key frame
      // or not, so it waits for the rest.
      if (sequence_buffer_[first_index].packet_index != 0 &&
          FirstSliceMacroblock(start_seq_num, seq_num) > 0) {
        RTC_LOG_RATE_LIMITED(LS_WARNING) << "H.264 frame [" << start_seq_num << ", " << seq_num
                                         << "] does not begin at its first macroblock, held back.";
        for (uint16_t seq = start_seq_num;; ++seq) {
          sequence_buffer_[seq % size_].frame_created = false;
          if (seq == seq_num) break;
        }
        return found;
      }
      if (sequence_buffer_[first_index].packet_index != 0) {
        data_buffer_[first_index].frameType = is_h264_keyframe ? kVideoFrameKey : kVideoFrameDelta;
        if (!is_h264_keyframe && !missing_packets_.empty() &&
            !AheadOf<uint16_t>(*missing_packets_.begin(), start_seq_num)) {
          // An older packet is still missing: hold the delta frame back.
          for (uint16_t seq = start_seq_num;; ++seq) {
            sequence_buffer_[seq % size_].frame_created = false;
            if (seq == seq_num) break;
          }
          return found;
        }
      }
    }

    missing_packets_.erase(missing_packets_.begin(), missing_packets_.upper_bound(seq_num));

    // Every packet of the frame must be the one its slot was given, across
    // the sequence wrap too: a frame made over a gap would fail the frame's
    // own checks.
    bool drop = false;
    for (uint16_t seq = start_seq_num; !drop; ++seq) {
      const VCMPacket* packet = GetPacket(seq);
      if (packet == nullptr || packet->dataPtr == nullptr) {
        RTC_LOG(LS_WARNING) << "PacketBuffer::FindFrames Packets missing, drop\n";
        drop = true;
      } else if (packet->timestamp != frame_timestamp) {
        RTC_LOG(LS_WARNING)
            << "PacketBuffer::FindFrames Timestamp of packets are not the same, drop\n";
        drop = true;
      }
      if (seq == seq_num) break;
    }
    if (!drop) {
      found.emplace_back(new RtpFrameObject(this, start_seq_num, seq_num, frame_size,
                                            max_nack_count, clock_->TimeInMilliseconds()));
    }
    for (uint16_t seq = start_seq_num;; ++seq) {
      ReleaseSlot(seq);
      if (seq == seq_num) break;
    }
  }
  return found;
}

void PacketBuffer::ReleaseSlot(uint16_t seq_num, bool forget_record) {
  const size_t index = seq_num % size_;
  if (!sequence_buffer_[index].used || sequence_buffer_[index].seq_num != seq_num) return;
  VCMPacket& packet = data_buffer_[index];
  if (packet.dataPtr != nullptr) {
    if (forget_record) rsfec_records_.erase(packet.video_header.frame_number);
    FreePayload(&packet);
  }
  sequence_buffer_[index].used = false;
}

void PacketBuffer::UpdateMissingPackets(uint16_t seq_num) {
  if (!newest_inserted_seq_num_) newest_inserted_seq_num_ = seq_num;
  if (AheadOf<uint16_t>(seq_num, *newest_inserted_seq_num_)) {
    const uint16_t old_seq_num = static_cast<uint16_t>(seq_num - kMaxMissingHistory);
    missing_packets_.erase(missing_packets_.begin(), missing_packets_.lower_bound(old_seq_num));
    if (AheadOf<uint16_t>(old_seq_num, *newest_inserted_seq_num_)) {
      newest_inserted_seq_num_ = old_seq_num;
    }
    ++*newest_inserted_seq_num_;
    while (AheadOf<uint16_t>(seq_num, *newest_inserted_seq_num_)) {
      missing_packets_.insert(*newest_inserted_seq_num_);
      ++*newest_inserted_seq_num_;
    }
  } else {
    missing_packets_.erase(seq_num);
  }
}

void PacketBuffer::ForgetMissingUpTo(uint16_t last) {
  // As a built plain frame does. The block's packets after the one that
  // completed it (parity, which nobody resends) are not counted missing
  // either when a later packet arrives.
  missing_packets_.erase(missing_packets_.begin(), missing_packets_.upper_bound(last));
  if (newest_inserted_seq_num_ && AheadOf<uint16_t>(last, *newest_inserted_seq_num_)) {
    newest_inserted_seq_num_ = last;
  }
}

void PacketBuffer::OnTimestampReceived(uint32_t rtp_timestamp) {
  // Most packets belong to the frame of the one before: the newest entry
  // answers without a search.
  if (!rtp_timestamps_history_queue_.empty() &&
      rtp_timestamps_history_queue_.back() == rtp_timestamp) {
    return;
  }
  if (!rtp_timestamps_history_set_.insert(rtp_timestamp).second) return;
  rtp_timestamps_history_queue_.push_back(rtp_timestamp);
  ++unique_frames_seen_;
  if (rtp_timestamps_history_set_.size() > kMaxTimestampHistory) {
    rtp_timestamps_history_set_.erase(rtp_timestamps_history_queue_.front());
    rtp_timestamps_history_queue_.pop_front();
  }
}

void PacketBuffer::ExpireRsfecRecords(int64_t now_ms) {
  auto it = rsfec_expiry_.begin();
  while (it != rsfec_expiry_.end() && now_ms - it->first > kRsfecRecordLifetimeMs) {
    // A later record of the same frame number has an entry of its own.
    auto record = rsfec_records_.find(it->second);
    if (record != rsfec_records_.end() && record->second.created_ms == it->first) {
      rsfec_records_.erase(record);
    }
    it = rsfec_expiry_.erase(it);
  }
}

void PacketBuffer::GatherRsfec(uint16_t seq_num, Frames* found) {
  const VideoPacketHeader& header = data_buffer_[seq_num % size_].video_header;
  const int32_t frame_number = header.frame_number;
  auto it = rsfec_records_.find(frame_number);
  if (it == rsfec_records_.end()) {
    const int64_t now_ms = clock_->TimeInMilliseconds();
    RsfecRecord record;
    record.created_ms = now_ms;
    record.received.assign(header.fec_packet_count, false);
    record.needed_count = static_cast<uint16_t>(header.fec_packet_count - header.fec_parity_count);
    it = rsfec_records_.emplace(frame_number, std::move(record)).first;
    rsfec_expiry_.emplace(now_ms, frame_number);
  }
  RsfecRecord& record = it->second;
  const size_t block_index = static_cast<size_t>(header.packet_index);
  // A record made by a packet with a smaller block never grows its marks.
  if (block_index >= record.received.size()) return;
  if (record.received_count >= record.needed_count || record.received[block_index]) return;
  record.received[block_index] = true;
  ++record.received_count;
  if (record.received_count != record.needed_count) return;
  std::unique_ptr<RtpFrameObject> frame = AssembleRsfecEncodedFrame(seq_num);
  if (frame) found->push_back(std::move(frame));
}

std::unique_ptr<RtpFrameObject> PacketBuffer::AssembleRsfecEncodedFrame(uint16_t seq_num) {
  const VCMPacket& trigger = data_buffer_[seq_num % size_];
  const int n = trigger.video_header.fec_packet_count;
  const int m = trigger.video_header.fec_parity_count;
  const uint32_t timestamp = trigger.timestamp;
  const uint16_t first = static_cast<uint16_t>(seq_num - trigger.video_header.packet_index);
  if (n <= 0) return nullptr;

  int present = 0;
  size_t payload_sum = 0;
  // A block of packets without payload has nothing to rebuild a frame from.
  bool any_payload = false;
  bool restart = true;
  while (restart) {
    restart = false;
    present = 0;
    payload_sum = 0;
    any_payload = false;
    for (int i = 0; i < n; ++i) {
      const uint16_t seq = static_cast<uint16_t>(first + i);
      const size_t index = seq % size_;
      if (!sequence_buffer_[index].used) continue;
      if (sequence_buffer_[index].seq_num != seq || data_buffer_[index].timestamp != timestamp) {
        // Another frame's packet shares the slot: spread the ring and retry.
        if (!ExpandBufferSize()) {
          ClearLocked();
          return nullptr;
        }
        restart = true;
        break;
      }
      ++present;
      payload_sum += data_buffer_[index].sizeBytes;
      any_payload = any_payload ||
                    (data_buffer_[index].dataPtr != nullptr && data_buffer_[index].sizeBytes > 0);
    }
  }
  if (present == 0) return nullptr;

  std::unique_ptr<RtpFrameObject> frame;
  if (present < static_cast<uint16_t>(n - m) || !any_payload) {
    RTC_LOG(LS_WARNING) << "PacketBuffer::AssembleRsfecEncodedFrame incomplete frame, drop\n";
  } else {
    const uint16_t last = static_cast<uint16_t>(first + n - 1);
    frame.reset(new RtpFrameObject(RtpFrameObject::RsfecBlock(), this, first, last, payload_sum,
                                   clock_->TimeInMilliseconds()));
    ForgetMissingUpTo(last);
  }
  // A built frame keeps its completed record until it expires, so that late
  // packets of the block cannot assemble the same frame a second time.
  for (int i = 0; i < n; ++i) ReleaseSlot(static_cast<uint16_t>(first + i), !frame);
  return frame;
}

bool PacketBuffer::GetBitstream(const RtpFrameObject& frame, uint8_t* destination) {
  rtc::ScopedMutexLock lock(&lock_);
  uint8_t* const end = destination + frame._length;
  for (uint16_t seq = frame.first_seq_num();; ++seq) {
    const size_t index = seq % size_;
    if (!sequence_buffer_[index].used || sequence_buffer_[index].seq_num != seq) return false;
    const VCMPacket& packet = data_buffer_[index];
    if (packet.sizeBytes > static_cast<size_t>(end - destination)) {
      RTC_LOG(LS_WARNING) << "Frame (" << frame.id.picture_id << ":"
                          << static_cast<int>(frame.id.spatial_layer) << ")"
                          << " bitstream buffer is not large enough.";
      return false;
    }
    if (packet.sizeBytes > 0) std::memcpy(destination, packet.dataPtr, packet.sizeBytes);
    destination += packet.sizeBytes;
    if (seq == frame.last_seq_num()) break;
  }
  return true;
}

VCMPacket* PacketBuffer::GetPacket(uint16_t seq_num) {
  const size_t index = seq_num % size_;
  if (!sequence_buffer_[index].used || sequence_buffer_[index].seq_num != seq_num) return nullptr;
  return &data_buffer_[index];
}

}  // namespace webrtc
