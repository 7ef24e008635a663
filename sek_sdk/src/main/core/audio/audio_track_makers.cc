#include "sek_sdk/src/main/core/audio/audio_track_makers.h"

#include <utility>

#include "sek_sdk/src/main/core/audio/audio_local_track_encoded_frame.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_frame.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_packet.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_recorder.h"
#include "sek_sdk/src/main/core/audio/audio_pcm_track.h"
#include "sek_sdk/src/main/core/service_track_makers.h"

namespace qovix {
namespace rtc {

void installAudioTrackMakers(const AudioFrameDecoderMaker& decoders) {
  ServiceTrackMakers makers = serviceTrackMakers();
  makers.recorderAudioTrack = [] {
    return qovix_refptr<ILocalAudioTrack>(
        new ::rtc::RefCountedObject<LocalAudioTrackRecorderImpl>());
  };
  makers.pcmAudioTrack = [](const qovix_refptr<IAudioPcmDataSender>& sender) {
    return qovix_refptr<ILocalAudioTrack>(new ::rtc::RefCountedObject<LocalAudioPcmTrack>(sender));
  };
  makers.encodedFrameAudioTrack = [](const qovix_refptr<IAudioEncodedFrameSender>& sender) {
    return qovix_refptr<ILocalAudioTrack>(
        new ::rtc::RefCountedObject<LocalAudioTrackEncodedFrameImpl>(sender));
  };
  if (decoders) {
    makers.frameAudioTrack = [decoders](const qovix_refptr<IMediaNodeFactory>& factory,
                                        const qovix_refptr<IAudioEncodedFrameSender>& sender) {
      return qovix_refptr<ILocalAudioTrack>(
          new ::rtc::RefCountedObject<LocalAudioTrackFrameImpl>(factory, sender, decoders()));
    };
  }
  makers.packetAudioTrack = [](const qovix_refptr<IMediaPacketSender>& sender) {
    return qovix_refptr<ILocalAudioTrack>(
        new ::rtc::RefCountedObject<LocalAudioTrackPacketImpl>(sender));
  };
  setServiceTrackMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
