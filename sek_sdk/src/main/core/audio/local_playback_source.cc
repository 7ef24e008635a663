#include "sek_sdk/src/main/core/audio/local_playback_source.h"

#include <cmath>
#include <cstring>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "sek_sdk/src/engine_adapter/base/audio_frame_utils.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/random.h"

namespace qovix {
namespace rtc {

namespace {
// A source id like an SSRC: from the process's random engine, so that two
// sources made in the same second still differ.
int32_t randomSourceId() {
  return static_cast<int32_t>(commons::uniformIntFromEngine(1, 2147483647));
}
}  // namespace

LocalPlaybackSource::LocalPlaybackSource() : id_(randomSourceId()) {
  commons::MutexLock lock(&mutex_);
  spare_.reserve(kMaxQueuedFrames + 2);
  for (int i = 0; i < kDefaultDepth; ++i) queue_.pushBack(placeholder());
}

LocalPlaybackSource::~LocalPlaybackSource() {
  commons::MutexLock lock(&mutex_);
  while (!queue_.empty()) delete queue_.popFront().frame;
  for (webrtc::AudioFrame* frame : spare_) delete frame;
}

LocalPlaybackSource::Entry LocalPlaybackSource::placeholder() {
  Entry entry;
  if (!spare_.empty()) {
    entry.frame = spare_.back();
    spare_.pop_back();
    entry.frame->ResetToDefaults();
  } else {
    entry.frame = new webrtc::AudioFrame();
  }
  entry.frame->sample_rate_hz_ = 0;
  entry.frame->samples_per_channel_ = 0;
  return entry;
}

void LocalPlaybackSource::recycle(webrtc::AudioFrame* frame) {
  // The spare list never holds more than the queue can.
  if (spare_.size() < kMaxQueuedFrames + 2) {
    spare_.push_back(frame);
  } else {
    delete frame;
  }
}

void LocalPlaybackSource::setDepth(int depth) {
  if (depth < 0) depth = 0;
  if (depth > static_cast<int>(kMaxQueuedFrames)) depth = static_cast<int>(kMaxQueuedFrames);
  commons::MutexLock lock(&mutex_);
  while (queue_.size() < static_cast<size_t>(depth)) queue_.pushBack(placeholder());
  while (queue_.size() > static_cast<size_t>(depth)) recycle(queue_.popFront().frame);
  depth_ = depth;
}

void LocalPlaybackSource::onFrame(const webrtc::AudioFrame& frame) {
  commons::MutexLock lock(&mutex_);
  if (preferred_rate_ == 0) preferred_rate_ = frame.sample_rate_hz_;
  Entry entry = placeholder();
  entry.frame->AssignFrom(frame);
  entry.pushMs = static_cast<int64_t>(commons::nowMs());
  if (queue_.full()) recycle(queue_.popFront().frame);
  queue_.pushBack(entry);
}

void LocalPlaybackSource::scaleSamples(int16_t* samples, size_t count, float factor) {
  for (size_t i = 0; i < count; ++i) {
    float product = static_cast<float>(samples[i]) * factor;
    // std::round rounds half away from zero.
    float rounded = std::round(product);
    if (rounded >= 32767.0f) {
      samples[i] = 32767;
    } else if (rounded <= -32768.0f) {
      samples[i] = -32768;
    } else {
      samples[i] = static_cast<int16_t>(rounded);
    }
  }
}

int LocalPlaybackSource::GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) {
  Entry entry;
  {
    commons::MutexLock lock(&mutex_);
    requested_rate_ = sample_rate_hz;
    if (queue_.empty()) {
      frame->SetMuted();
      return kMuted;
    }
    entry = queue_.popFront();
  }
  webrtc::AudioFrame* source = entry.frame;
  bool deliver = source->sample_rate_hz_ > 0 && source->num_channels_ > 0;
  if (deliver) {
    frame->ResetToDefaults();
    frame->timestamp_ = source->timestamp_;
    frame->num_channels_ = source->num_channels_;
    frame->speech_type_ = source->speech_type_;
    frame->vad_activity_ = source->vad_activity_;
    if (source->sample_rate_hz_ != sample_rate_hz) {
      int written =
          resampleAudioFrame(*source, sample_rate_hz, &resampler_, frame->WritableSamples());
      deliver = written > 0;
      if (deliver) {
        frame->sample_rate_hz_ = sample_rate_hz;
        frame->samples_per_channel_ = static_cast<size_t>(written) / source->num_channels_;
      }
    } else {
      frame->sample_rate_hz_ = source->sample_rate_hz_;
      frame->samples_per_channel_ = source->samples_per_channel_;
      if (!source->IsMuted()) {
        std::memcpy(frame->WritableSamples(), source->ReadSamples(),
                    source->samples_per_channel_ * source->num_channels_ * sizeof(int16_t));
      } else {
        frame->WritableSamples();
      }
    }
  }
  const int64_t now = static_cast<int64_t>(commons::nowMs());
  {
    commons::MutexLock lock(&mutex_);
    if (deliver) {
      ++counters_.delivered;
      counters_.delaySumMs += now - entry.pushMs;
      counters_.queueLength = static_cast<int32_t>(queue_.size());
    }
    recycle(source);
  }
  if (!deliver) {
    frame->ResetToDefaults();
    frame->SetMuted();
    return kMuted;
  }
  float factor = volume_.load();
  if (factor != 1.0f) {
    scaleSamples(frame->WritableSamples(), frame->samples_per_channel_ * frame->num_channels_,
                 factor);
  }
  return kNormal;
}

int LocalPlaybackSource::PreferredSampleRate() const {
  commons::MutexLock lock(&mutex_);
  return preferred_rate_ == 0 ? 48000 : preferred_rate_;
}

LocalPlaybackSource::Counters LocalPlaybackSource::counters() {
  commons::MutexLock lock(&mutex_);
  return counters_;
}

size_t LocalPlaybackSource::queued() {
  commons::MutexLock lock(&mutex_);
  return queue_.size();
}

}  // namespace rtc
}  // namespace qovix
