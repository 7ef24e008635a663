#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LOCAL_MEDIA_STATE_REPORTER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LOCAL_MEDIA_STATE_REPORTER_H_

// Follows the local audio and video sending state of one call and tells the
// report hooks, through the call context's signals, why local media does not
// go out ("Disabled;", "Paused;" / "No-Capture;", "Mute-Self;"), when
// sending starts (signal C) or stops (signal B), and, once at creation, which
// remote streams the client receives when that is not the default.
//
//   LocalMediaStateReporter reporter(context);   // made at every call begin
//
// Only the first reason found after a clear state is announced: further
// reasons while some are already set stay silent.
//
// Thread: the major worker.

#include <cstdint>
#include <string>

#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {

class CallContext;

class LocalMediaStateReporter : public SignalSubscriber {
 public:
  enum AudioFlag : uint32_t { kAudioDisabled = 1, kAudioPaused = 2, kAudioMuteSelf = 4 };
  enum VideoFlag : uint32_t { kVideoDisabled = 1, kVideoNoCapture = 2, kVideoMuteSelf = 4 };
  enum SendingBit : uint32_t { kSendingAudio = 1, kSendingVideo = 2 };

  explicit LocalMediaStateReporter(CallContext& context);
  ~LocalMediaStateReporter() override;
  LocalMediaStateReporter(const LocalMediaStateReporter&) = delete;
  LocalMediaStateReporter& operator=(const LocalMediaStateReporter&) = delete;

  void onLocalAudioEnabled(bool on);
  void onLocalVideoEnabled(bool on);
  void updateAudioStatus();
  void updateVideoStatus();

  uint32_t sendingBits() const { return sending_; }
  uint32_t audioFlags() const { return audio_flags_; }
  uint32_t videoFlags() const { return video_flags_; }
  // The texts of the flags, in bit order.
  static std::string audioStatusText(uint32_t flags);
  static std::string videoStatusText(uint32_t flags);

 private:
  void evaluate();

  CallContext& context_;
  uint32_t sending_ = 0;
  uint32_t audio_flags_ = 0;
  uint32_t video_flags_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LOCAL_MEDIA_STATE_REPORTER_H_
