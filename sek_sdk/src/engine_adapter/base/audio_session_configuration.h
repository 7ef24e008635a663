#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_SESSION_CONFIGURATION_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_SESSION_CONFIGURATION_H_

// The device's audio session (speaker and Bluetooth routing, chat mode,
// sample rate, buffer duration, channel counts), every field optional, and
// its layers (see options_layers.h).

#include <cstdint>
#include <optional>

#include "sek_sdk/src/engine_adapter/base/options_layers.h"

namespace qovix {
namespace rtc {

#define QOVIX_AUDIO_SESSION_CONFIGURATION_FIELDS(X) \
  X(bool, playbackAndRecord)                        \
  X(bool, chatMode)                                 \
  X(bool, defaultToSpeaker)                         \
  X(bool, overrideSpeaker)                          \
  X(bool, allowMixWithOthers)                       \
  X(bool, allowBluetooth)                           \
  X(bool, allowBluetoothA2DP)                       \
  X(double, sampleRate)                             \
  X(double, ioBufferDuration)                       \
  X(int32_t, inputNumberOfChannels)                 \
  X(int32_t, outputNumberOfChannels)

#define QOVIX_DECLARE_SESSION_FIELD(type, name) std::optional<type> name;

struct AudioSessionConfiguration {
  QOVIX_AUDIO_SESSION_CONFIGURATION_FIELDS(QOVIX_DECLARE_SESSION_FIELD)
};

// Only the fields present in `source` are copied; true.
bool mergeAudioSessionConfiguration(AudioSessionConfiguration* destination,
                                    const AudioSessionConfiguration& source);
// The fields present in `now` and absent or different in `before` (a NaN
// always counts as different).
AudioSessionConfiguration audioSessionConfigurationChanges(const AudioSessionConfiguration& before,
                                                           const AudioSessionConfiguration& now);
bool operator==(const AudioSessionConfiguration& a, const AudioSessionConfiguration& b);
// True when no field is present.
bool isEmpty(const AudioSessionConfiguration& configuration);

// Every layer starts empty (no defaults).
class AudioSessionConfigurationLayers : public OptionsLayers<AudioSessionConfiguration> {
 public:
  AudioSessionConfigurationLayers() { initialize(AudioSessionConfiguration()); }
  AudioSessionConfiguration changes(const AudioSessionConfiguration& before,
                                    const AudioSessionConfiguration& now) const override {
    return audioSessionConfigurationChanges(before, now);
  }
  bool merge(AudioSessionConfiguration* destination,
             const AudioSessionConfiguration& source) const override {
    return mergeAudioSessionConfiguration(destination, source);
  }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_SESSION_CONFIGURATION_H_
