#include "media_engine2/webrtc/modules/video_coding/video_receiver.h"

#include <algorithm>

#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

VideoReceiver::VideoReceiver(Clock* clock, VCMTiming* timing)
    : clock_(clock),
      timing_(timing),
      receiver_(timing, clock),
      decoded_frame_callback_(timing, clock),
      receive_stats_timer_(1000, clock),
      retransmission_timer_(10, clock),
      key_request_timer_(500, clock) {}

VideoReceiver::~VideoReceiver() = default;

void VideoReceiver::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                    int max_incomplete_time_ms) {
  if (max_nack_list_size != 0) {
    rtc::ScopedMutexLock lock(&process_mutex_);
    max_nack_list_size_ = max_nack_list_size;
  }
  receiver_.SetNackSettings(max_nack_list_size, max_packet_age_to_nack, max_incomplete_time_ms);
}

int32_t VideoReceiver::RegisterReceiveCallback(VCMReceiveCallback* receive_callback) {
  decoded_frame_callback_.SetUserReceiveCallback(receive_callback);
  return VCM_OK;
}

int32_t VideoReceiver::RegisterFrameTypeCallback(VCMFrameTypeCallback* frame_type_callback) {
  rtc::ScopedMutexLock lock(&process_mutex_);
  frame_type_callback_ = frame_type_callback;
  return VCM_OK;
}

int32_t VideoReceiver::RegisterReceiveStatisticsCallback(ReceiveStatisticsCallback* callback) {
  rtc::ScopedMutexLock lock(&process_mutex_);
  receiver_.RegisterStatsCallback(callback);
  receive_stats_callback_ = callback;
  return VCM_OK;
}

int32_t VideoReceiver::RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) {
  rtc::ScopedMutexLock lock(&process_mutex_);
  nack_callback_ = callback;
  return VCM_OK;
}

void VideoReceiver::RegisterPreDecodeImageCallback(VideoEncoder::Callback* observer) {
  pre_decode_image_callback_ = observer;
}

int32_t VideoReceiver::SetVideoProtection(VCMVideoProtection protection, bool /*enable*/) {
  receiver_.SetDecodeErrorMode(kNoErrors);
  switch (protection) {
    case kProtectionNack:
      receiver_.SetNackMode(kNack, -1, -1);
      break;
    case kProtectionNackFEC:
      receiver_.SetNackMode(kNack, 20, 500);
      receiver_.SetDecodeErrorMode(kNoErrors);
      break;
    case kProtectionNone:
    case kProtectionFEC:
      receiver_.SetNackMode(kNoNack, -1, -1);
      receiver_.SetDecodeErrorMode(kWithErrors);
      break;
  }
  return VCM_OK;
}

int32_t VideoReceiver::SetDecodeErrorMode(VCMDecodeErrorMode mode) {
  receiver_.SetDecodeErrorMode(mode);
  return VCM_OK;
}

int32_t VideoReceiver::SetReceiveChannelParameters(int64_t rtt_ms) {
  receiver_.UpdateRtt(rtt_ms);
  return VCM_OK;
}

int32_t VideoReceiver::RegisterExternalDecoder(VideoDecoder* external_decoder,
                                               uint8_t payload_type) {
  if (external_decoder == nullptr) {
    if (!codec_database_.DeregisterExternalDecoder(payload_type)) {
      RTC_LOG(LS_ERROR) << "No external decoder registered for payload type "
                        << static_cast<int>(payload_type);
      return VCM_GENERAL_ERROR;
    }
    return VCM_OK;
  }
  codec_database_.RegisterExternalDecoder(external_decoder, payload_type);
  return VCM_OK;
}

int32_t VideoReceiver::RegisterReceiveCodec(const VideoCodec* receive_codec,
                                            int32_t number_of_cores, bool require_key_frame) {
  if (receive_codec == nullptr) return VCM_PARAMETER_ERROR;
  return codec_database_.RegisterReceiveCodec(receive_codec, number_of_cores, require_key_frame)
             ? VCM_OK
             : VCM_GENERAL_ERROR;
}

void VideoReceiver::TriggerDecoderShutdown() { receiver_.TriggerDecoderShutdown(); }

void VideoReceiver::DecoderThreadStarting() {
  ProcessThread* process_thread;
  {
    rtc::ScopedMutexLock lock(&attach_mutex_);
    if (process_thread_ == nullptr || is_attached_to_process_thread_) return;
    process_thread = process_thread_;
  }
  // Outside the lock: a running thread attaches the module from AddModule.
  process_thread->AddModule(this, RTC_FROM_HERE);
  rtc::ScopedMutexLock lock(&attach_mutex_);
  // A stopped thread attaches nobody yet; the module is registered all the
  // same, and a second start must not register it twice.
  is_attached_to_process_thread_ = true;
}

void VideoReceiver::DecoderThreadStopped() {
  ProcessThread* process_thread;
  {
    rtc::ScopedMutexLock lock(&attach_mutex_);
    if (process_thread_ == nullptr || !is_attached_to_process_thread_) return;
    process_thread = process_thread_;
  }
  process_thread->RemoveModule(this);
  rtc::ScopedMutexLock lock(&attach_mutex_);
  is_attached_to_process_thread_ = false;
}

void VideoReceiver::ProcessThreadAttached(ProcessThread* process_thread) {
  rtc::ScopedMutexLock lock(&attach_mutex_);
  if (process_thread != nullptr) {
    process_thread_ = process_thread;
    is_attached_to_process_thread_ = true;
  } else {
    is_attached_to_process_thread_ = false;
  }
}

bool VideoReceiver::IsAttachedToProcessThread() const {
  rtc::ScopedMutexLock lock(&attach_mutex_);
  return is_attached_to_process_thread_;
}

int32_t VideoReceiver::Decode(const VCMEncodedFrame& frame) {
  if (pre_decode_image_callback_ != nullptr) {
    EncodedImage image(frame);
    int qp = -1;
    if (qp_parser_.Parse(frame, &qp)) image.qp_ = qp;
    pre_decode_image_callback_->OnEncodedFrame(image, &frame.codec_specific, nullptr);
  }
  VCMGenericDecoder* decoder = codec_database_.GetDecoder(frame, &decoded_frame_callback_);
  if (decoder == nullptr) return VCM_NO_CODEC_REGISTERED;
  return decoder->Decode(frame, clock_->TimeInMilliseconds());
}

int32_t VideoReceiver::SetMinimumPlayoutDelay(int min_playout_delay_ms) {
  timing_->set_min_playout_delay(min_playout_delay_ms);
  return VCM_OK;
}

int32_t VideoReceiver::SetRenderDelay(int render_delay_ms) {
  timing_->set_render_delay(render_delay_ms);
  return VCM_OK;
}

int32_t VideoReceiver::Delay() const { return timing_->TargetVideoDelay(); }

int64_t VideoReceiver::TimeUntilNextProcess() {
  int64_t time_until =
      std::min(receive_stats_timer_.TimeUntilProcess(), key_request_timer_.TimeUntilProcess());
  // Retransmissions are due only with NACK on and something in the jitter
  // buffer to ask about. Nothing puts packets into it here (frames come
  // whole), so with NACK on the 10 ms timer no longer wakes the thread for
  // an empty list; whatever fills it must wake the module.
  if (receiver_.NackMode() != kNoNack && !receiver_.jitter_buffer().HoldsNothing()) {
    time_until = std::min(time_until, retransmission_timer_.TimeUntilProcess());
  }
  return time_until;
}

void VideoReceiver::Process() {
  if (receive_stats_timer_.TimeUntilProcess() == 0) {
    receive_stats_timer_.Processed();
    rtc::ScopedMutexLock lock(&process_mutex_);
    if (receive_stats_callback_ != nullptr) receive_stats_callback_->OnRatesUpdated(0, 0);
  }
  if (key_request_timer_.TimeUntilProcess() == 0) key_request_timer_.Processed();
  if (retransmission_timer_.TimeUntilProcess() == 0) {
    retransmission_timer_.Processed();
    bool callback_registered;
    size_t length;
    {
      rtc::ScopedMutexLock lock(&process_mutex_);
      callback_registered = nack_callback_ != nullptr;
      length = max_nack_list_size_;
    }
    if (callback_registered && length > 0) {
      bool request_key_frame = false;
      std::vector<uint16_t> nack_list = receiver_.NackList(&request_key_frame);
      int32_t ret = VCM_OK;
      if (request_key_frame) {
        ret = RequestKeyFrame();
        if (ret != VCM_OK) nack_list.clear();
      }
      if (ret == VCM_OK && !nack_list.empty()) {
        rtc::ScopedMutexLock lock(&process_mutex_);
        if (nack_callback_ != nullptr) {
          nack_callback_->ResendPackets(
              nack_list.data(), static_cast<uint16_t>(std::min<size_t>(nack_list.size(), 0xFFFF)));
        }
      }
    }
  }
}

int32_t VideoReceiver::RequestKeyFrame() {
  rtc::ScopedMutexLock lock(&process_mutex_);
  if (frame_type_callback_ == nullptr) return VCM_MISSING_CALLBACK;
  const int32_t ret = frame_type_callback_->RequestKeyFrame();
  return ret < 0 ? ret : VCM_OK;
}

}  // namespace webrtc
