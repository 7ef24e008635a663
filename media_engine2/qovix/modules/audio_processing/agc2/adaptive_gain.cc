#include "media_engine2/qovix/modules/audio_processing/agc2/adaptive_gain.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr int kHistogramPeriodFrames = 100;
// Levels of speech this far below full scale get the full gain.
constexpr float kFullGainBelowDbfs = -31.0f;

std::atomic<metrics::RtcHistogram*> g_gain_histogram{nullptr};
std::atomic<metrics::RtcHistogram*> g_noise_histogram{nullptr};

bool dumping(const ApmDataDumper* dumper) {
  return dumper != nullptr && ApmDataDumper::dumpingEnabled();
}

// Truncation towards zero that stays defined for any float.
int truncateToInt(float value, int low, int high) {
  if (!(value > static_cast<float>(low))) return low;
  if (value >= static_cast<float>(high)) return high;
  return static_cast<int>(value);
}

}  // namespace

Agc2DigitalGainAdjuster::Agc2DigitalGainAdjuster(ApmDataDumper* dumper)
    : applier_(false, std::pow(10.0f, kInitialGainDb / 20.0f)), dumper_(dumper) {}

void Agc2DigitalGainAdjuster::process(float speech_level_dbfs, float noise_level_dbfs,
                                      const VoiceResult& voice, const FloatFrameView& frame) {
  if (++frames_since_histogram_ == kHistogramPeriodFrames) {
    frames_since_histogram_ = 0;
    // Out-of-range samples land in the histograms' edge buckets anyway;
    // clamping first keeps the conversion defined.
    metrics::HistogramAddCounts(&g_gain_histogram, "WebRTC.Audio.Agc2.DigitalGainApplied", 0, 30,
                                31, truncateToInt(applied_gain_db_, -1000, 1000));
    metrics::HistogramAddCounts(&g_noise_histogram, "WebRTC.Audio.Agc2.EstimatedNoiseLevel", 0, 100,
                                101, truncateToInt(noise_level_dbfs, -1000, 1000));
  }
  const float input_level = std::min(speech_level_dbfs, 0.0f);
  float wanted_gain = 0.0f;
  if (input_level < kFullGainBelowDbfs) {
    wanted_gain = kMaxGainDb;
  } else if (input_level < -kHeadroomDb) {
    wanted_gain = -kHeadroomDb - input_level;
  }
  const float noise_headroom = kMaxNoiseDbfs - noise_level_dbfs;
  if (dumping(dumper_)) dumper_->dumpRaw("agc2_noise_headroom_db", noise_headroom);
  const float limited_gain = std::min(wanted_gain, std::max(noise_headroom, 0.0f));

  may_increase_ = voice.speech_probability > kAgc2SpeechThreshold;
  float change = limited_gain - applied_gain_db_;
  if (dumping(dumper_)) dumper_->dumpRaw("agc2_want_to_change_by_db", change);
  if (!may_increase_) change = std::min(change, 0.0f);
  change = std::min(kMaxChangeDb, std::max(-kMaxChangeDb, change));
  if (dumping(dumper_)) dumper_->dumpRaw("agc2_will_change_by_db", change);
  if (change != 0.0f) applier_.setTarget(std::pow(10.0f, (applied_gain_db_ + change) / 20.0f));
  applier_.apply(frame);
  applied_gain_db_ += change;
  if (dumping(dumper_)) dumper_->dumpRaw("agc2_applied_gain_db", applied_gain_db_);
}

Agc2AdaptiveGain::Agc2AdaptiveGain(ApmDataDumper* dumper)
    : Agc2AdaptiveGain(dumper, standInVadModel()) {}

Agc2AdaptiveGain::Agc2AdaptiveGain(ApmDataDumper* dumper, const VadModelData& model)
    : speech_level_(dumper),
      voice_detector_(model),
      gain_adjuster_(dumper),
      dumper_(dumper),
      noise_floor_(dumper) {}

void Agc2AdaptiveGain::process(const FloatFrameView& frame) {
  bool usable = agc2AcceptsFrame(frame);
  for (size_t ch = 0; usable && ch < frame.num_channels; ++ch) {
    for (size_t i = 0; i < frame.samples_per_channel; ++i) {
      if (!std::isfinite(frame.channels[ch][i])) {
        usable = false;
        break;
      }
    }
  }
  if (!usable) {
    if (!refusal_logged_) {
      refusal_logged_ = true;
      RTC_LOG(LS_WARNING) << "Adaptive digital gain skips a frame of " << frame.num_channels
                          << " channels of " << frame.samples_per_channel
                          << " samples: not 10 ms at 8, 16, 32 or 48 kHz, or not finite";
    }
    return;
  }
  last_voice_ = voice_detector_.measure(frame);
  if (dumping(dumper_)) {
    dumper_->dumpRaw("agc2_vad_probability", last_voice_.speech_probability);
    dumper_->dumpRaw("agc2_vad_rms_dbfs", last_voice_.speech_rms_dbfs);
    dumper_->dumpRaw("agc2_vad_peak_dbfs", last_voice_.speech_peak_dbfs);
  }
  speech_level_.update(last_voice_);
  const float speech_level = speech_level_.level();
  const float noise_level = noise_floor_.levelFor(frame);
  if (dumping(dumper_)) dumper_->dumpRaw("agc2_noise_estimate_dbfs", noise_level);
  gain_adjuster_.process(speech_level, noise_level, last_voice_, frame);
}

void Agc2AdaptiveGain::reset() { speech_level_.reset(); }

}  // namespace webrtc
