#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_MAKERS_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_MAKERS_H_

// Installs the audio tracks of this folder in the service's track makers,
// keeping every other maker installed: the service's createLocalAudioTrack
// then makes the microphone track, its createCustomAudioTrack over a PCM
// sender the PCM track, over an encoded-frame sender without mixing the
// encoded-frame track, with mixing the frame track (when `decoders` is
// given: the frame tracks decode through what it makes) and over a
// media-packet sender the packet track.
//
//   installAudioTrackMakers([] { return makeAudioFrameDecoder(factory); });

#include <functional>
#include <memory>

#include "sek_sdk/src/engine_adapter/base/audio_track_inputs.h"

namespace qovix {
namespace rtc {

using AudioFrameDecoderMaker = std::function<std::unique_ptr<IAudioFrameDecoder>()>;

void installAudioTrackMakers(const AudioFrameDecoderMaker& decoders = nullptr);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_MAKERS_H_
