#include "sek_sdk/src/engine_adapter/audio_engine/audio_observer_list.h"

namespace qovix {
namespace rtc {

void makeObserverList(std::unique_ptr<AudioObserverList>* out) {
  if (out != nullptr) *out = std::make_unique<AudioObserverList>();
}

void addAudioObserver(AudioObserverList* list, IAudioObserver* observer) {
  if (list != nullptr && observer != nullptr) list->add(observer);
}

void removeAudioObserver(AudioObserverList* list, IAudioObserver* observer) {
  if (list != nullptr) list->remove(observer);
}

void notifyAudioRoutingError(AudioObserverList* list, int code) {
  if (list == nullptr) return;
  list->notifyAll([code](IAudioObserver* observer) { observer->onAudioRoutingError(code); });
}

void notifyAudioRoutingChanged(AudioObserverList* list, int routing) {
  if (list == nullptr) return;
  list->notifyAll(
      [routing](IAudioObserver* observer) { observer->onAudioRoutingChanged(routing); });
}

}  // namespace rtc
}  // namespace qovix
