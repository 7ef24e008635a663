#include "sek_sdk/src/engine_adapter/base/audio_frame_utils.h"

#include <algorithm>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/audio/utility/audio_frame_operations.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

bool initializeResampler(webrtc::PushResampler<int16_t>* resampler, int source_rate,
                         int destination_rate, size_t channels) {
  if (resampler->InitializeIfNeeded(source_rate, destination_rate, channels) == 0) return true;
  commons::log(commons::kLogError, "InitializeIfNeeded (%d, %d, %d) failed.", source_rate,
               destination_rate, static_cast<int>(channels));
  return false;
}

size_t blockSamples(size_t channels, int rate) {
  return rate > 0 ? channels * static_cast<size_t>(rate / 100) : 0;
}

}  // namespace

int audio_format_checker(  // NOLINT(readability-identifier-naming)
    size_t /*samples_per_channel*/, size_t bytes_per_sample, size_t channels, int sample_rate) {
  if (channels != 1 && channels != 2) return kPcmFormatBadChannels;
  if (bytes_per_sample != 2 * channels) return kPcmFormatBadBytesPerSample;
  if (sample_rate < 8000 || sample_rate > 48000 || sample_rate % 100 != 0) {
    return kPcmFormatBadSampleRate;
  }
  return kPcmFormatOk;
}

int resamplePcmBuffer(size_t channels, int source_rate, int destination_rate, const int16_t* source,
                      size_t samples_per_channel, webrtc::PushResampler<int16_t>* resampler,
                      int16_t* destination) {
  if (!initializeResampler(resampler, source_rate, destination_rate, channels))
    return errorResult(kErrFailed);
  return resampler->Resample(source, channels * samples_per_channel, destination,
                             blockSamples(channels, destination_rate));
}

int resampleAudioFrame(const webrtc::AudioFrame& frame, int destination_rate,
                       webrtc::PushResampler<int16_t>* resampler, int16_t* destination) {
  return resamplePcmBuffer(frame.num_channels_, frame.sample_rate_hz_, destination_rate,
                           frame.ReadSamples(), frame.samples_per_channel_, resampler, destination);
}

std::unique_ptr<webrtc::AudioFrame> makeAudioFrameFromPcm(
    const int16_t* source, size_t total_samples, size_t channels, int source_rate, int /*ignored*/,
    size_t target_channels, int destination_rate, webrtc::PushResampler<int16_t>* resampler) {
  auto frame = std::make_unique<webrtc::AudioFrame>();
  if (channels == 0) return frame;
  int written = -1;
  if (initializeResampler(resampler, source_rate, destination_rate, channels)) {
    // The frame's buffer bounds the block: a rate whose block does not fit
    // is refused by the resampler instead of overrunning it.
    const size_t capacity =
        std::min(blockSamples(channels, destination_rate), webrtc::AudioFrame::kMaxDataSizeSamples);
    written = resampler->Resample(source, total_samples - total_samples % channels,
                                  frame->WritableSamples(), capacity);
  }
  frame->timestamp_ = 0;
  frame->samples_per_channel_ = written > 0 ? static_cast<size_t>(written) / channels : 0;
  frame->sample_rate_hz_ = destination_rate;
  frame->speech_type_ = webrtc::AudioFrame::kNormalSpeech;
  frame->vad_activity_ = webrtc::AudioFrame::kVadUnknown;
  frame->num_channels_ = channels;
  if (target_channels == channels) return frame;
  if (target_channels == 2) {
    webrtc::AudioFrameOperations::MonoToStereo(frame.get());
  } else if (target_channels == 1) {
    webrtc::AudioFrameOperations::StereoToMono(frame.get());
  }
  return frame;
}

int convertChannelsInPlace(size_t frames, size_t from, size_t to, int16_t* buffer,
                           size_t capacity) {
  if (from == to || from == 0 || to == 0 || buffer == nullptr) return 0;
  const size_t widest = std::max(from, to);
  if (frames > capacity / widest) return 0;
  if (from < to) {
    std::vector<int16_t> source(from);
    for (size_t i = frames; i-- > 0;) {
      std::copy(buffer + i * from, buffer + i * from + from, source.begin());
      for (size_t j = 0; j < to; ++j) buffer[i * to + j] = source[j % from];
    }
  } else {
    for (size_t i = 0; i < frames; ++i) {
      for (size_t j = 0; j < to; ++j) buffer[i * to + j] = buffer[i * from + j];
    }
    std::fill(buffer + frames * to, buffer + frames * from, 0);
  }
  return static_cast<int>(frames * to) - static_cast<int>(frames * from);
}

int16_t* silenceAudioFrame(webrtc::AudioFrame* frame) {
  frame->SetMuted();
  return frame->WritableSamples();
}

}  // namespace rtc
}  // namespace qovix
