#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_OBSERVER_LIST_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_OBSERVER_LIST_H_

// Lists of the observers of the platform's audio routing reports, with
// counted registrations: an observer added twice stays until it is removed
// twice, and a removal of null empties the list. The device module wrapper
// keeps one: the audio device managers subscribe to it and the platform's
// routing reports are handed to it.
//
//   std::unique_ptr<AudioObserverList> list;
//   makeObserverList(&list);
//   addAudioObserver(list.get(), &observer);
//   notifyAudioRoutingChanged(list.get(), route);  // observer.onAudioRoutingChanged(route)
//
// Thread: any. Observers are called on the notifying thread, outside the
// list's lock, and may add or remove observers from inside their call.

#include <memory>

#include "sek_sdk/src/utils/observer/observer_list.h"

namespace qovix {
namespace rtc {

class IAudioObserver {
 public:
  virtual void onAudioRoutingError(int code) = 0;
  virtual void onAudioRoutingChanged(int routing) = 0;

 protected:
  virtual ~IAudioObserver() = default;
};

using AudioObserverList = commons::ObserverList<IAudioObserver>;

// Stores a new empty list in `*out` (nothing for a null `out`).
void makeObserverList(std::unique_ptr<AudioObserverList>* out);
// A null list or observer is ignored.
void addAudioObserver(AudioObserverList* list, IAudioObserver* observer);
// One registration less; a null observer removes every one.
void removeAudioObserver(AudioObserverList* list, IAudioObserver* observer);
void notifyAudioRoutingError(AudioObserverList* list, int code);
void notifyAudioRoutingChanged(AudioObserverList* list, int routing);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_OBSERVER_LIST_H_
