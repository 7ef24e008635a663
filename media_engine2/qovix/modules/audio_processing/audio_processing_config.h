#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_CONFIG_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_CONFIG_H_

// The plain records through which callers describe streams to the audio
// processing module, configure it and adjust it while it runs.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace webrtc {

// One stream at the module's interface; frames are the samples per channel
// of 10 ms, recomputed whenever the rate is set.
class StreamConfig {
 public:
  explicit StreamConfig(int sample_rate_hz = 0, size_t num_channels = 0, bool has_keyboard = false)
      : num_channels_(num_channels), has_keyboard_(has_keyboard) {
    set_sample_rate_hz(sample_rate_hz);
  }

  void set_sample_rate_hz(int value) {
    sample_rate_hz_ = value;
    num_frames_ = static_cast<size_t>(value > 0 ? value / 100 : 0);
  }
  void set_num_channels(size_t value) { num_channels_ = value; }
  void set_has_keyboard(bool value) { has_keyboard_ = value; }

  int sample_rate_hz() const { return sample_rate_hz_; }
  // Audio channels, the keyboard channel not counted.
  size_t num_channels() const { return num_channels_; }
  bool has_keyboard() const { return has_keyboard_; }
  size_t num_frames() const { return num_frames_; }
  size_t num_samples() const { return num_channels_ * num_frames_; }

  // Frames are derived, so they are not compared.
  bool operator==(const StreamConfig& other) const {
    return sample_rate_hz_ == other.sample_rate_hz_ && num_channels_ == other.num_channels_ &&
           has_keyboard_ == other.has_keyboard_;
  }
  bool operator!=(const StreamConfig& other) const { return !(*this == other); }

 private:
  int sample_rate_hz_ = 0;
  size_t num_channels_ = 0;
  bool has_keyboard_ = false;
  size_t num_frames_ = 0;
};

enum ChannelLayout : int {
  kMono = 0,
  kStereo = 1,
  kMonoAndKeyboard = 2,
  kStereoAndKeyboard = 3,
};

// 1 or 2 for the known layouts, 0 for any other value.
size_t ChannelsFromLayout(ChannelLayout layout);
bool LayoutHasKeyboard(ChannelLayout layout);

// The formats of the module's four streams.
struct ProcessingFormats {
  enum StreamName {
    kInputStream,
    kOutputStream,
    kReverseInputStream,
    kReverseOutputStream,
    kNumStreamNames,
  };

  StreamConfig& input_stream() { return streams[kInputStream]; }
  StreamConfig& output_stream() { return streams[kOutputStream]; }
  StreamConfig& reverse_input_stream() { return streams[kReverseInputStream]; }
  StreamConfig& reverse_output_stream() { return streams[kReverseOutputStream]; }
  const StreamConfig& input_stream() const { return streams[kInputStream]; }
  const StreamConfig& output_stream() const { return streams[kOutputStream]; }
  const StreamConfig& reverse_input_stream() const { return streams[kReverseInputStream]; }
  const StreamConfig& reverse_output_stream() const { return streams[kReverseOutputStream]; }

  bool operator==(const ProcessingFormats& other) const {
    for (int i = 0; i < kNumStreamNames; ++i) {
      if (streams[i] != other.streams[i]) return false;
    }
    return true;
  }
  bool operator!=(const ProcessingFormats& other) const { return !(*this == other); }

  StreamConfig streams[kNumStreamNames];
};

// The module's configuration, copied as a whole.
struct ApmConfig {
  struct EchoCanceller {
    bool enabled = false;
    bool mobile_mode = false;
    bool third_flag = false;  // carried, not acted on
  } echo_canceller;
  struct ResidualEchoDetector {
    bool enabled = true;
  } residual_echo_detector;
  struct HighPassFilter {
    bool enabled = false;
  } high_pass_filter;
  struct PreAmplifier {
    bool enabled = false;
    float fixed_gain_factor = 1.0f;
  } pre_amplifier;
  struct GainController2 {
    bool enabled = false;
    bool adaptive_digital_mode = true;
    float fixed_gain_db = 0.0f;
    // A negative fixed gain (or NaN) is not valid.
    bool Validate() const { return fixed_gain_db >= 0.0f; }
    // "{enabled: true, fixed_gain_dB: 0}" for the error log.
    std::string ToString() const;
  } gain_controller2;
  struct ToneRemover {
    bool enabled = false;
  } tone_remover;
  struct PitchSmoother {
    bool enabled = false;
  } pitch_smoother;
};

// Keyed option records: each type names its id in kId.
struct KeyedOption {
  virtual ~KeyedOption() = default;
};

// Id 6: the desktop echo canceller's extended filter (stored and reported).
struct ExtendedFilter : KeyedOption {
  static constexpr int kId = 6;
  ExtendedFilter() = default;
  explicit ExtendedFilter(bool enabled) : enabled(enabled) {}
  bool enabled = false;
};

// Id 7: the desktop echo canceller's delay-agnostic mode (stored and
// reported).
struct DelayAgnostic : KeyedOption {
  static constexpr int kId = 7;
  DelayAgnostic() = default;
  explicit DelayAgnostic(bool enabled) : enabled(enabled) {}
  bool enabled = false;
};

// Id 13: the desktop echo canceller's refined adaptive filter (named in the
// experiments description).
struct RefinedAdaptiveFilter : KeyedOption {
  static constexpr int kId = 13;
  RefinedAdaptiveFilter() = default;
  explicit RefinedAdaptiveFilter(bool enabled) : enabled(enabled) {}
  bool enabled = false;
};

// Id 8: the gain control manager.
struct ExperimentalAgc : KeyedOption {
  static constexpr int kId = 8;
  ExperimentalAgc() = default;
  explicit ExperimentalAgc(bool enabled) : enabled(enabled) {}
  bool enabled = true;
  int startup_min_volume = 85;
  int clipped_level_min = 170;
  bool enabled_agc2_level_estimator = false;  // not read by the module
  bool digital_adaptive_disabled = false;     // not read by the module
};

// Id 9: the transient suppressor.
struct ExperimentalNs : KeyedOption {
  static constexpr int kId = 9;
  ExperimentalNs() = default;
  explicit ExperimentalNs(bool enabled) : enabled(enabled) {}
  bool enabled = false;
};

// Id 11: counted among the submodule states only.
struct Intelligibility : KeyedOption {
  static constexpr int kId = 11;
  Intelligibility() = default;
  explicit Intelligibility(bool enabled) : enabled(enabled) {}
  bool enabled = false;
};

// Owns its records.
// Thread: one at a time.
class KeyedOptionMap {
 public:
  KeyedOptionMap() = default;
  KeyedOptionMap(const KeyedOptionMap&) = delete;
  KeyedOptionMap& operator=(const KeyedOptionMap&) = delete;

  // Stores `option` under T::kId, replacing (and destroying) an earlier one.
  template <typename T>
  void Set(std::unique_ptr<T> option) {
    options_[T::kId] = std::move(option);
  }

  // The record stored under T::kId, or the process-wide default record.
  template <typename T>
  const T& Get() const {
    auto it = options_.find(T::kId);
    if (it != options_.end() && it->second != nullptr) {
      const T* option = dynamic_cast<const T*>(it->second.get());
      if (option != nullptr) return *option;
    }
    static const T* const kDefault = new T();  // never destroyed
    return *kDefault;
  }

 private:
  std::map<int, std::unique_ptr<KeyedOption>> options_;
};

// A change for the running module, queued to the capture or render side.
struct RuntimeSetting {
  enum Type : int32_t {
    kNotSpecified = 0,
    kCapturePreGain = 1,
    kCaptureCompressionGain = 2,  // removed, no effect
    kCaptureFixedPostGain = 3,    // removed, no effect
    kPlayoutVolumeChange = 4,     // removed, no effect
    kCustomRenderProcessing = 5,
    kPlayoutAudioDeviceChange = 6,  // removed, no effect
    kEchoCancellerAuxFlag = 7,
  };

  enum class Queue { kNone, kCapture, kRender, kBoth };

  static RuntimeSetting CreateFloat(Type type, float value);
  static RuntimeSetting CreateInt(Type type, int32_t value);
  static RuntimeSetting CreateBool(Type type, bool value);

  // Which queue a setting of `type` goes to; none for type 0 and for
  // unknown types.
  static Queue QueueOf(int32_t type);

  float float_value() const;
  int32_t int_value() const { return static_cast<int32_t>(value); }
  // The low byte.
  bool bool_value() const { return (value & 0xFF) != 0; }

  int32_t type = kNotSpecified;
  uint32_t value = 0;  // float, int or bool bits, by type
  uint32_t extra = 0;  // carried unchanged
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_CONFIG_H_
