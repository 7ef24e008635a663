#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_MAKERS_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_MAKERS_H_

// Installs the audio tracks of this folder in the service's track makers,
// keeping every other maker installed: the service's createLocalAudioTrack
// then makes the microphone track, its createCustomAudioTrack over a PCM
// sender the PCM track.
//
//   installAudioTrackMakers();

namespace qovix {
namespace rtc {

void installAudioTrackMakers();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_MAKERS_H_
