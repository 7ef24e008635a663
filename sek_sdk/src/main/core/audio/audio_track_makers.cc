#include "sek_sdk/src/main/core/audio/audio_track_makers.h"

#include <utility>

#include "sek_sdk/src/main/core/audio/audio_local_track_recorder.h"
#include "sek_sdk/src/main/core/audio/audio_pcm_track.h"
#include "sek_sdk/src/main/core/service_track_makers.h"

namespace qovix {
namespace rtc {

void installAudioTrackMakers() {
  ServiceTrackMakers makers = serviceTrackMakers();
  makers.recorderAudioTrack = [] {
    return qovix_refptr<ILocalAudioTrack>(
        new ::rtc::RefCountedObject<LocalAudioTrackRecorderImpl>());
  };
  makers.pcmAudioTrack = [](const qovix_refptr<IAudioPcmDataSender>& sender) {
    return qovix_refptr<ILocalAudioTrack>(new ::rtc::RefCountedObject<LocalAudioPcmTrack>(sender));
  };
  setServiceTrackMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
