#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_NULL_AUDIO_POLLER_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_NULL_AUDIO_POLLER_H_

#include <cstdint>

#include "media_engine2/webrtc/api/audio_transport.h"
#include "media_engine2/webrtc/rtc_base/message_queue.h"

namespace webrtc {

// Keeps the playout road running when no audio device plays: asks the
// transport for 10 ms of 48 kHz mono every 10 ms. A thread that falls behind
// polls once at once, then keeps 10 ms steps from there.
// Thread: its creating thread owns it and polls there; that thread's message
// queue must exist.
class NullAudioPoller final : public rtc::MessageHandler {
 public:
  explicit NullAudioPoller(AudioTransport* audio_transport);
  // Removes this poller's pending message.
  ~NullAudioPoller() override;

  void OnMessage(rtc::Message* msg) override;

 private:
  void Poll();

  AudioTransport* const audio_transport_;
  rtc::MessageQueue* const queue_;
  int64_t next_poll_ms_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_NULL_AUDIO_POLLER_H_
