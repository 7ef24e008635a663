#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_VOLUME_CALLBACKS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_VOLUME_CALLBACKS_H_

// The microphone volume as the gain control manager sees it: the level the
// application last reported (GetMicVolume) and the level it is to apply
// (SetMicVolume), 0..255.

namespace webrtc {

class VolumeCallbacks {
 public:
  virtual ~VolumeCallbacks() = default;
  virtual void SetMicVolume(int volume) = 0;
  virtual int GetMicVolume() = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_VOLUME_CALLBACKS_H_
