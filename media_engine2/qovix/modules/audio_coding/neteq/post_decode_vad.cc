#include "media_engine2/qovix/modules/audio_coding/neteq/post_decode_vad.h"

namespace webrtc {

PostDecodeVad::~PostDecodeVad() {
  if (vad_instance_) FreeMemory(vad_instance_);
}

void PostDecodeVad::Enable() {
  if (!vad_instance_) {
    vad_instance_ = vadCreate();
    if (!vad_instance_) {
      Disable();
      return;
    }
  }
  Init();
  enabled_ = true;
}

void PostDecodeVad::Disable() {
  enabled_ = false;
  running_ = false;
}

void PostDecodeVad::Init() {
  running_ = false;
  if (vad_instance_) {
    vadInit(vad_instance_);
    vadSetMode(vad_instance_, 2);  // aggressive
    running_ = true;
  }
}

void PostDecodeVad::Init(int sample_rate_hz) {
  sample_rate_hz_ = sample_rate_hz;
  Init();
}

void PostDecodeVad::Update(int16_t* signal, size_t length, AudioDecoder::SpeechType speech_type,
                           bool sid_frame, int fs_hz) {
  if (!vad_instance_ || !enabled_) return;
  if (speech_type == AudioDecoder::kComfortNoise || sid_frame) {
    active_speech_ = true;
    sid_interval_counter_ = 0;
    return;
  }
  if (!running_) ++sid_interval_counter_;
  if (sid_interval_counter_ >= kVadAutoEnable) Init();

  if (length > 0 && running_) {
    size_t vad_sample_index = 0;
    active_speech_ = false;
    // 30, then 20, then 10 ms frames.
    for (int frame_ms : {30, 20, 10}) {
      const size_t frame_samples = static_cast<size_t>(fs_hz * frame_ms / 1000);
      while (frame_samples > 0 && length - vad_sample_index >= frame_samples) {
        const int result =
            vadProcess(vad_instance_, fs_hz, &signal[vad_sample_index], frame_samples);
        active_speech_ |= (result == 1);
        vad_sample_index += frame_samples;
      }
    }
  }
}

}  // namespace webrtc
