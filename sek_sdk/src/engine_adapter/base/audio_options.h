#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_OPTIONS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_OPTIONS_H_

// The audio settings that can come from more than one place (scenario,
// route, streams, and the "adm_", "apm_", "acm_" and "neteq_" settings of
// the device, processing, coding and jitter-buffer modules), every field
// optional, and the media engine's smaller switch set. Both are kept in
// layers (see options_layers.h); AudioOptions is also the payload of the
// JSON audio-options parameters.

#include <cstdint>
#include <optional>
#include <string>

#include "sek_sdk/src/engine_adapter/base/options_layers.h"

namespace qovix {
namespace commons {
class JsonDocument;
}  // namespace commons

namespace rtc {

// JSON handling of an AudioOptions field.
enum AudioOptionJson : uint32_t {
  kAudioOptionNoJson = 0,
  kAudioOptionJsonIn = 1,   // read by ParseAudioStateJson
  kAudioOptionJsonOut = 2,  // written by renderAudioOptionsJson
  kAudioOptionJsonInOut = 3,
  kAudioOptionJsonBool = 4,  // an int32 field holding 0 or 1, a JSON boolean
};

// X(type, name, json) for every AudioOptions field, in declaration order; the
// name is the field's JSON key.
#define QOVIX_AUDIO_OPTIONS_FIELDS(X)                                                    \
  X(int32_t, audio_scenario, kAudioOptionJsonInOut)                                      \
  X(int32_t, audio_routing, kAudioOptionJsonInOut)                                       \
  X(bool, has_published_stream, kAudioOptionJsonInOut)                                   \
  X(bool, has_subscribed_stream, kAudioOptionJsonInOut)                                  \
  X(int32_t, adm_mix_option_selected, kAudioOptionJsonInOut)                             \
  X(int32_t, adm_input_sample_rate, kAudioOptionJsonInOut)                               \
  X(int32_t, adm_output_sample_rate, kAudioOptionJsonInOut)                              \
  X(bool, adm_stereo_out, kAudioOptionJsonInOut)                                         \
  X(int32_t, adm_force_use_bluetooth_a2dp, kAudioOptionJsonInOut | kAudioOptionJsonBool) \
  X(bool, adm_keep_audio_session, kAudioOptionJsonInOut)                                 \
  X(bool, adm_use_hw_aec, kAudioOptionJsonInOut)                                         \
  X(bool, adm_enable_opensl, kAudioOptionJsonInOut)                                      \
  X(int32_t, adm_audio_layer, kAudioOptionJsonOut)                                       \
  X(bool, adm_enable_record_but_not_publish, kAudioOptionJsonInOut)                      \
  X(int32_t, adm_audio_source, kAudioOptionJsonOut)                                      \
  X(float, adm_playout_bufsize_factor, kAudioOptionJsonOut)                              \
  X(bool, apm_override_lua_enable_aec, kAudioOptionJsonInOut)                            \
  X(bool, apm_override_lua_enable_ns, kAudioOptionJsonInOut)                             \
  X(bool, apm_override_lua_enable_agc, kAudioOptionJsonInOut)                            \
  X(bool, apm_override_lua_enable_md, kAudioOptionJsonInOut)                             \
  X(bool, apm_enable_aec, kAudioOptionJsonInOut)                                         \
  X(bool, apm_enable_ns, kAudioOptionJsonInOut)                                          \
  X(bool, apm_enable_agc, kAudioOptionJsonInOut)                                         \
  X(bool, apm_enable_md, kAudioOptionJsonInOut)                                          \
  X(bool, apm_enable_highpass_filter, kAudioOptionJsonInOut)                             \
  X(bool, apm_enable_tone_remover, kAudioOptionJsonIn)                                   \
  X(bool, apm_enable_pitch_smoother, kAudioOptionJsonIn)                                 \
  X(bool, apm_enable_howling_control, kAudioOptionJsonIn)                                \
  X(int32_t, apm_delay_offset_ms, kAudioOptionJsonInOut)                                 \
  X(int32_t, apm_aec_suppression_level, kAudioOptionJsonInOut)                           \
  X(int32_t, apm_aec_delay_type, kAudioOptionJsonInOut)                                  \
  X(int32_t, apm_aec_nlp_aggressiveness, kAudioOptionJsonInOut)                          \
  X(int32_t, apm_agc_target_level_dbfs, kAudioOptionJsonInOut)                           \
  X(int32_t, apm_agc_compression_gain_db, kAudioOptionJsonInOut)                         \
  X(int32_t, apm_agc_mode, kAudioOptionJsonInOut)                                        \
  X(int32_t, apm_ns_level, kAudioOptionJsonInOut)                                        \
  X(int32_t, acm_bitrate, kAudioOptionJsonInOut)                                         \
  X(int32_t, acm_codec, kAudioOptionJsonInOut)                                           \
  X(bool, acm_dtx, kAudioOptionJsonInOut)                                                \
  X(bool, acm_plc, kAudioOptionJsonInOut)                                                \
  X(int32_t, acm_complex_level, kAudioOptionJsonInOut)                                   \
  X(int32_t, neteq_live_min_delay, kAudioOptionJsonInOut)                                \
  X(int32_t, neteq_jitter_buffer_max_packets, kAudioOptionJsonIn)                        \
  X(bool, neteq_jitter_buffer_fast_accelerate, kAudioOptionJsonIn)                       \
  X(bool, neteq_target_level_optimization, kAudioOptionJsonIn)                           \
  X(int32_t, playout_volume_percent, kAudioOptionNoJson)                                 \
  X(bool, webrtc_enable_aec3, kAudioOptionJsonInOut)                                     \
  X(bool, derived_headset_black_list_device, kAudioOptionNoJson)

#define QOVIX_DECLARE_OPTIONAL_FIELD(type, name, ...) std::optional<type> name;

// Every field optional; an absent field expresses no value.
struct AudioOptions {
  QOVIX_AUDIO_OPTIONS_FIELDS(QOVIX_DECLARE_OPTIONAL_FIELD)
};

// X(type, name) for every AudioOptionSet field, in declaration order.
#define QOVIX_AUDIO_OPTION_SET_FIELDS(X) \
  X(bool, echoCancellation)              \
  X(bool, autoGainControl)               \
  X(bool, noiseSuppression)              \
  X(bool, highpassFilter)                \
  X(bool, typingDetection)               \
  X(bool, comfortNoise)                  \
  X(bool, echoCancellerOption6)          \
  X(bool, echoCancellerOption7)          \
  X(bool, transientSuppression)          \
  X(bool, softwareNoiseSuppression)      \
  X(bool, residualEchoDetector)          \
  X(uint16_t, agcTargetLevel)            \
  X(uint16_t, agcCompressionGain)        \
  X(bool, agcLimiter)

// The media engine's own audio switches.
struct AudioOptionSet {
  QOVIX_AUDIO_OPTION_SET_FIELDS(QOVIX_DECLARE_OPTIONAL_FIELD)
};

// Every field present in `source` is set in `destination`; true.
bool mergeAudioOptions(AudioOptions* destination, const AudioOptions& source);
bool mergeAudioOptionSet(AudioOptionSet* destination, const AudioOptionSet& source);
// The fields of `now` that are absent or different in `before`.
AudioOptions audioOptionsChanges(const AudioOptions& before, const AudioOptions& now);
AudioOptionSet audioOptionSetChanges(const AudioOptionSet& before, const AudioOptionSet& now);
// Field by field, presence and value (floats compared by value).
bool operator==(const AudioOptions& a, const AudioOptions& b);
inline bool operator!=(const AudioOptions& a, const AudioOptions& b) { return !(a == b); }

// The default columns (the values of the defaults layer).
AudioOptions defaultAudioOptions();
AudioOptionSet defaultAudioOptionSet();

// Reads the JSON-in keys of the object in `document` into `options`. Member
// names are matched ignoring letter case, the first match counting. A
// number key is taken from a finite JSON number within the 64-bit range
// (truncated toward zero, low 32 bits kept); a bool key from true or false.
// True when at least one key was taken; keys not taken keep their state.
bool ParseAudioStateJson(  // NOLINT(readability-identifier-naming)
    const commons::JsonDocument& document, AudioOptions* options);
// The present JSON-out fields as the text of a JSON object, in table order.
std::string renderAudioOptionsJson(const AudioOptions& options);

class AudioOptionsLayers : public OptionsLayers<AudioOptions> {
 public:
  AudioOptionsLayers() { initialize(defaultAudioOptions()); }
  AudioOptions changes(const AudioOptions& before, const AudioOptions& now) const override {
    return audioOptionsChanges(before, now);
  }
  bool merge(AudioOptions* destination, const AudioOptions& source) const override {
    return mergeAudioOptions(destination, source);
  }
};

class AudioOptionSetLayers : public OptionsLayers<AudioOptionSet> {
 public:
  AudioOptionSetLayers() { initialize(defaultAudioOptionSet()); }
  AudioOptionSet changes(const AudioOptionSet& before, const AudioOptionSet& now) const override {
    return audioOptionSetChanges(before, now);
  }
  bool merge(AudioOptionSet* destination, const AudioOptionSet& source) const override {
    return mergeAudioOptionSet(destination, source);
  }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_OPTIONS_H_
