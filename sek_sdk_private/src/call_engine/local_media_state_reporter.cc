#include "sek_sdk_private/src/call_engine/local_media_state_reporter.h"

#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"

namespace qovix {
namespace rtc {
namespace {

std::string statusText(uint32_t flags, const char* const (&names)[3]) {
  std::string text;
  for (int bit = 0; bit < 3; ++bit)
    if ((flags & (1u << bit)) != 0) text += names[bit];
  return text;
}

// Emits the state signal with the text when reasons appear after none.
void announce(uint32_t old_flags, uint32_t new_flags, const std::string& text,
              Signal<const std::string&>& signal) {
  if (new_flags != 0 && old_flags == 0) signal.emit(text);
}

}  // namespace

LocalMediaStateReporter::LocalMediaStateReporter(CallContext& context) : context_(context) {
  context_.localAudioEnabledSignal.connect(this, [this](bool on) { onLocalAudioEnabled(on); });
  context_.localAudioMuteSignal.connect(this, [this](bool) { updateAudioStatus(); });
  context_.localAudioStatusRefreshSignal.connect(this, [this] { updateAudioStatus(); });
  context_.localVideoEnabledSignal.connect(this, [this](bool on) { onLocalVideoEnabled(on); });
  context_.videoCaptureSignal.connect(this, [this](bool) { updateVideoStatus(); });
  context_.localVideoMuteSignal.connect(this, [this](bool) { updateVideoStatus(); });
  context_.localVideoStatusRefreshSignal.connect(this, [this] { updateVideoStatus(); });
  evaluate();
}

LocalMediaStateReporter::~LocalMediaStateReporter() { disconnectAllSignals(); }

std::string LocalMediaStateReporter::audioStatusText(uint32_t flags) {
  static const char* const kNames[3] = {"Disabled;", "Paused;", "Mute-Self;"};
  return statusText(flags, kNames);
}

std::string LocalMediaStateReporter::videoStatusText(uint32_t flags) {
  static const char* const kNames[3] = {"Disabled;", "No-Capture;", "Mute-Self;"};
  return statusText(flags, kNames);
}

void LocalMediaStateReporter::onLocalAudioEnabled(bool on) {
  if (on != ((sending_ & kSendingAudio) != 0)) {
    sending_ ^= kSendingAudio;
    if (on) {
      context_.localAudioStateSignalC.emit();
    } else {
      context_.localAudioStateSignalB.emit();
    }
  }
  updateAudioStatus();
}

void LocalMediaStateReporter::onLocalVideoEnabled(bool on) {
  if (on != ((sending_ & kSendingVideo) != 0)) {
    sending_ ^= kSendingVideo;
    if (on) {
      context_.localVideoStateSignalC.emit();
    } else {
      context_.localVideoStateSignalB.emit();
    }
  }
  updateVideoStatus();
}

void LocalMediaStateReporter::updateAudioStatus() {
  CallParameters& parameters = context_.parameters();
  ICallManager* manager = context_.getCallManager();
  uint32_t flags = 0;
  if (!parameters.audio.enabled.value()) flags |= kAudioDisabled;
  if (parameters.audio.paused.value()) flags |= kAudioPaused;
  if (manager != nullptr && manager->isLocalAudioOff()) flags |= kAudioMuteSelf;
  uint32_t old = audio_flags_;
  audio_flags_ = flags;
  announce(old, flags, audioStatusText(flags), context_.localAudioStateSignal);
}

void LocalMediaStateReporter::updateVideoStatus() {
  CallParameters& parameters = context_.parameters();
  ICallManager* manager = context_.getCallManager();
  uint32_t flags = 0;
  if (!parameters.video.enabled.value()) flags |= kVideoDisabled;
  if (!parameters.video.capture.value()) flags |= kVideoNoCapture;
  if (manager != nullptr && manager->isLocalVideoOff()) flags |= kVideoMuteSelf;
  uint32_t old = video_flags_;
  video_flags_ = flags;
  announce(old, flags, videoStatusText(flags), context_.localVideoStateSignal);
}

void LocalMediaStateReporter::evaluate() {
  CallParameters& parameters = context_.parameters();
  updateAudioStatus();
  if (parameters.audio.enabled.value() && !parameters.audio.paused.value()) {
    sending_ |= kSendingAudio;
  } else {
    sending_ &= ~kSendingAudio;
  }
  updateVideoStatus();
  if (parameters.video.enabled.value()) {
    sending_ |= kSendingVideo;
  } else {
    sending_ &= ~kSendingVideo;
  }
  int32_t types = parameters.audio.mutePeers.value() ? 0 : 1;
  if (parameters.video.mutePeers.value()) {
    context_.localMediaEventSignal.emit(types);
    return;
  }
  if (parameters.video.setRemoteDefaultVideoStreamType.value() == 1) {
    context_.localMediaEventSignal.emit(types + 2);
    return;
  }
  // Audio with the high video stream is the default and goes unsaid.
  if (types + 4 != 5) context_.localMediaEventSignal.emit(types + 4);
}

}  // namespace rtc
}  // namespace qovix
