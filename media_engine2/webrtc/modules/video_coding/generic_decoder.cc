#include "media_engine2/webrtc/modules/video_coding/generic_decoder.h"

#include <algorithm>

#include "media_engine2/webrtc/api/video/video_timing.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

// RTP order: `a` is newer than `b` when a - b (mod 2^32) lies below 2^31;
// at exactly 2^31 the larger value is newer.
bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  const uint32_t diff = a - b;
  if (diff == 0x80000000u) return a > b;
  return diff != 0 && diff < 0x80000000u;
}

}  // namespace

VCMTimestampMap::VCMTimestampMap(size_t capacity)
    : ring_buffer_(new Slot[capacity]), capacity_(capacity) {}

VCMTimestampMap::~VCMTimestampMap() = default;

void VCMTimestampMap::Add(uint32_t timestamp, VCMFrameInformation* data) {
  ring_buffer_[next_add_idx_].timestamp = timestamp;
  ring_buffer_[next_add_idx_].data = data;
  next_add_idx_ = (next_add_idx_ + 1) % capacity_;
  if (next_add_idx_ == next_pop_idx_) next_pop_idx_ = (next_pop_idx_ + 1) % capacity_;
}

VCMFrameInformation* VCMTimestampMap::Pop(uint32_t timestamp) {
  while (!IsEmpty()) {
    Slot& slot = ring_buffer_[next_pop_idx_];
    if (slot.timestamp == timestamp) {
      VCMFrameInformation* data = slot.data;
      slot.data = nullptr;
      next_pop_idx_ = (next_pop_idx_ + 1) % capacity_;
      return data;
    }
    if (IsNewerTimestamp(slot.timestamp, timestamp)) return nullptr;
    // An older entry: its picture never came out of the decoder.
    next_pop_idx_ = (next_pop_idx_ + 1) % capacity_;
  }
  return nullptr;
}

VCMDecodedFrameCallback::VCMDecodedFrameCallback(VCMTiming* timing, Clock* clock)
    : clock_(clock),
      timing_(timing),
      timestamp_map_(kDecoderFrameMemoryLength),
      ntp_offset_ms_(clock->CurrentNtpInMilliseconds() - clock->TimeInMilliseconds()) {}

VCMDecodedFrameCallback::~VCMDecodedFrameCallback() = default;

void VCMDecodedFrameCallback::SetUserReceiveCallback(VCMReceiveCallback* receive_callback) {
  receive_callback_ = receive_callback;
}

void VCMDecodedFrameCallback::Decoded(VideoFrame& decoded_image, int64_t decode_time_ms) {
  OnDecodedFrame(decoded_image,
                 decode_time_ms >= 0 ? absl::optional<int32_t>(static_cast<int32_t>(decode_time_ms))
                                     : absl::nullopt,
                 absl::nullopt);
}

void VCMDecodedFrameCallback::OnDecodedFrame(VideoFrame& decoded_image,
                                             absl::optional<int32_t> decode_time_ms,
                                             absl::optional<uint8_t> qp) {
  VCMFrameInformation* info;
  {
    rtc::ScopedMutexLock lock(&mutex_);
    info = timestamp_map_.Pop(decoded_image.timestamp());
  }
  if (info == nullptr) {
    RTC_LOG(LS_WARNING) << "Too many frames backed up in the decoder, dropping this one.";
    return;
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (!decode_time_ms) decode_time_ms = static_cast<int32_t>(now_ms - info->decode_start_ms);
  if (timing_ != nullptr) {
    timing_->StopDecodeTimer(decoded_image.timestamp(), *decode_time_ms, now_ms,
                             info->render_time_ms);
  }

  if (info->timing_flags != 0xFF && timing_ != nullptr) {
    // Sender times arrive in the receiver's NTP scale.
    const int64_t capture_time_ms = decoded_image.ntp_time_ms() - ntp_offset_ms_;
    const int64_t encode_start_ms = info->encode_start_ms - ntp_offset_ms_;
    const int64_t encode_finish_ms = info->encode_finish_ms - ntp_offset_ms_;
    const int64_t packetization_finish_ms = info->packetization_finish_ms - ntp_offset_ms_;
    const int64_t pacer_exit_ms = info->pacer_exit_ms - ntp_offset_ms_;
    const int64_t network_ms = info->network_timestamp_ms - ntp_offset_ms_;
    const int64_t network2_ms = info->network2_timestamp_ms - ntp_offset_ms_;
    int64_t sender_delta_ms = 0;
    if (decoded_image.ntp_time_ms() < 0) {
      // The sender's clock is not estimated yet: shift every sender time
      // below zero, keeping their order, so nobody takes them as real.
      sender_delta_ms =
          1 + std::max({capture_time_ms, encode_start_ms, encode_finish_ms, packetization_finish_ms,
                        pacer_exit_ms, network_ms, network2_ms});
    }
    TimingFrameInfo timing_frame_info;
    timing_frame_info.rtp_timestamp = decoded_image.timestamp();
    timing_frame_info.capture_time_ms = capture_time_ms - sender_delta_ms;
    timing_frame_info.encode_start_ms = encode_start_ms - sender_delta_ms;
    timing_frame_info.encode_finish_ms = encode_finish_ms - sender_delta_ms;
    timing_frame_info.packetization_finish_ms = packetization_finish_ms - sender_delta_ms;
    timing_frame_info.pacer_exit_ms = pacer_exit_ms - sender_delta_ms;
    timing_frame_info.network_timestamp_ms = network_ms - sender_delta_ms;
    timing_frame_info.network2_timestamp_ms = network2_ms - sender_delta_ms;
    timing_frame_info.receive_start_ms = info->receive_start_ms;
    timing_frame_info.receive_finish_ms = info->receive_finish_ms;
    timing_frame_info.decode_start_ms = info->decode_start_ms;
    timing_frame_info.decode_finish_ms = now_ms;
    timing_frame_info.render_time_ms = info->render_time_ms;
    timing_frame_info.flags = info->timing_flags;
    timing_->SetTimingFrameInfo(timing_frame_info);
  }

  decoded_image.set_timestamp_us(info->render_time_ms * 1000);
  decoded_image.set_rotation(info->rotation);
  if (receive_callback_ != nullptr) {
    receive_callback_->FrameToRender(decoded_image, qp, info->content_type);
  }
}

int32_t VCMDecodedFrameCallback::ReceivedDecodedReferenceFrame(uint64_t picture_id) {
  return receive_callback_ != nullptr ? receive_callback_->ReceivedDecodedReferenceFrame(picture_id)
                                      : -1;
}

int32_t VCMDecodedFrameCallback::ReceivedDecodedFrame(uint64_t picture_id) {
  last_received_picture_id_ = picture_id;
  return 0;
}

void VCMDecodedFrameCallback::Map(uint32_t timestamp, VCMFrameInformation* frame_info) {
  rtc::ScopedMutexLock lock(&mutex_);
  timestamp_map_.Add(timestamp, frame_info);
}

VCMFrameInformation* VCMDecodedFrameCallback::Pop(uint32_t timestamp) {
  rtc::ScopedMutexLock lock(&mutex_);
  return timestamp_map_.Pop(timestamp);
}

VCMGenericDecoder::VCMGenericDecoder(VideoDecoder* decoder, bool is_external)
    : decoder_(decoder), is_external_(is_external) {}

VCMGenericDecoder::~VCMGenericDecoder() {
  decoder_->Release();
  if (!is_external_) delete decoder_;
}

int32_t VCMGenericDecoder::InitDecode(const VideoCodec* settings, int32_t number_of_cores) {
  codec_type_ = settings != nullptr ? settings->codecType : kVideoCodecGeneric;
  return decoder_->InitDecode(settings, number_of_cores);
}

int32_t VCMGenericDecoder::Decode(const VCMEncodedFrame& frame, int64_t now_ms) {
  VCMFrameInformation& info = frame_infos_[next_frame_info_index_];
  info.decode_start_ms = now_ms;
  info.render_time_ms = frame.render_time_ms;
  info.rotation = frame.rotation;
  info.timing_flags = frame.timing_flags;
  info.encode_start_ms = frame.encode_start_ms;
  info.encode_finish_ms = frame.encode_finish_ms;
  info.packetization_finish_ms = frame.packetization_finish_ms;
  info.pacer_exit_ms = frame.pacer_exit_ms;
  info.network_timestamp_ms = frame.network_timestamp_ms;
  info.network2_timestamp_ms = frame.network2_timestamp_ms;
  info.receive_start_ms = frame.receive_start_ms;
  info.receive_finish_ms = frame.receive_finish_ms;
  // Delta frames keep the content type of the key frame they build on.
  if (frame.frame_type == kVideoFrameKey) {
    info.content_type = frame.content_type_;
    last_keyframe_content_type_ = frame.content_type_;
  } else {
    info.content_type = last_keyframe_content_type_;
  }
  if (callback_ != nullptr) callback_->Map(frame.rtp_timestamp, &info);
  next_frame_info_index_ =
      (next_frame_info_index_ + 1) % VCMDecodedFrameCallback::kDecoderFrameMemoryLength;

  const int32_t ret =
      decoder_->Decode(frame, frame.missing_frame, &frame.codec_specific, frame.render_time_ms);
  if (callback_ != nullptr && callback_->UserReceiveCallback() != nullptr) {
    callback_->UserReceiveCallback()->OnDecoderImplementationName(
        decoder_->GetImplementationName());
  }
  if (ret < 0) {
    RTC_LOG(LS_WARNING) << "Failed to decode frame with timestamp " << frame.rtp_timestamp
                        << ", error code: " << ret;
    if (callback_ != nullptr) callback_->Pop(frame.rtp_timestamp);
  } else if (ret == 1 || ret == 2) {
    // No picture comes for this frame.
    if (callback_ != nullptr) callback_->Pop(frame.rtp_timestamp);
  }
  return ret;
}

int32_t VCMGenericDecoder::RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback) {
  callback_ = callback;
  return decoder_->RegisterDecodeCompleteCallback(callback);
}

}  // namespace webrtc
