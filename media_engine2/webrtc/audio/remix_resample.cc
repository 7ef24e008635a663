#include "media_engine2/webrtc/audio/remix_resample.h"

#include "media_engine2/webrtc/audio/utility/audio_frame_operations.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

// 10 ms of silence at the target's rate and channel count.
void MuteTarget(AudioFrame* dst_frame) {
  dst_frame->samples_per_channel_ = static_cast<size_t>(dst_frame->sample_rate_hz_ / 100);
  dst_frame->SetMuted();
}

}  // namespace

void RemixAndResample(const int16_t* src_data, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler,
                      AudioFrame* dst_frame) {
  const int16_t* audio_ptr = src_data;
  size_t audio_ptr_num_channels = num_channels;
  int16_t downmixed_audio[AudioFrame::kMaxDataSizeSamples];

  if (num_channels > dst_frame->num_channels_) {
    if (samples_per_channel * dst_frame->num_channels_ > AudioFrame::kMaxDataSizeSamples) {
      RTC_LOG(LS_ERROR) << "RemixAndResample: " << samples_per_channel
                        << " samples per channel do not fit a frame";
      MuteTarget(dst_frame);
      return;
    }
    AudioFrameOperations::DownmixChannels(src_data, num_channels, samples_per_channel,
                                          dst_frame->num_channels_, downmixed_audio);
    audio_ptr = downmixed_audio;
    audio_ptr_num_channels = dst_frame->num_channels_;
  }

  if (resampler->InitializeIfNeeded(sample_rate_hz, dst_frame->sample_rate_hz_,
                                    audio_ptr_num_channels) == -1) {
    RTC_LOG(LS_ERROR) << "InitializeIfNeeded failed: sample_rate_hz = " << sample_rate_hz
                      << ", dst_frame->sample_rate_hz_ = " << dst_frame->sample_rate_hz_
                      << ", audio_ptr_num_channels = " << audio_ptr_num_channels;
    MuteTarget(dst_frame);
    return;
  }

  const size_t src_length = samples_per_channel * audio_ptr_num_channels;
  const int out_length = resampler->Resample(audio_ptr, src_length, dst_frame->WritableSamples(),
                                             AudioFrame::kMaxDataSizeSamples);
  if (out_length == -1) {
    RTC_LOG(LS_ERROR) << "Resample failed: src_length = " << src_length;
    MuteTarget(dst_frame);
    return;
  }
  dst_frame->samples_per_channel_ = static_cast<size_t>(out_length) / audio_ptr_num_channels;

  if (num_channels == 1 && dst_frame->num_channels_ == 2) {
    // Upmixed after resampling: half the work.
    dst_frame->num_channels_ = 1;
    AudioFrameOperations::MonoToStereo(dst_frame);
  }
}

void RemixAndResample(const AudioFrame& src_frame, PushResampler<int16_t>* resampler,
                      AudioFrame* dst_frame) {
  RemixAndResample(src_frame.ReadSamples(), src_frame.samples_per_channel_, src_frame.num_channels_,
                   src_frame.sample_rate_hz_, resampler, dst_frame);
  dst_frame->timestamp_ = src_frame.timestamp_;
  dst_frame->elapsed_time_ms_ = src_frame.elapsed_time_ms_;
  dst_frame->ntp_time_ms_ = src_frame.ntp_time_ms_;
}

}  // namespace webrtc
