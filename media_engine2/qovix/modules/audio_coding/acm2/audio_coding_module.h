#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_AUDIO_CODING_MODULE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_AUDIO_CODING_MODULE_H_

// The per-channel audio codec layer. For now this holds the module's
// configuration, from which the receive half (AcmReceiver) builds its NetEq.

#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"
#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

class AudioCodingModule {
 public:
  struct Config {
    // The post-decode voice-activity detector starts on; the rest of the
    // NetEq configuration keeps its defaults until the channel sets it.
    Config() { neteq_config.enable_post_decode_vad = true; }
    explicit Config(const rtc::scoped_refptr<AudioDecoderFactory>& factory) : Config() {
      decoder_factory = factory;
    }

    NetEq::Config neteq_config;
    Clock* clock = RealTimeClock();
    rtc::scoped_refptr<AudioDecoderFactory> decoder_factory;
  };
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_AUDIO_CODING_MODULE_H_
