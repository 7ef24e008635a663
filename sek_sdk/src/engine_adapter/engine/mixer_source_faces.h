#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_MIXER_SOURCE_FACES_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_MIXER_SOURCE_FACES_H_

// The faces a mixer holds for sources of another shape than its own: one
// per source, made (Face(source)) when the source is added and let go once
// the mixer has let go of it. The mixer's own add and remove are given to
// each call and run with the faces' lock held, which no mix takes.
//
//   MixerSourceFaces<IAudioMixerSource, EngineSourceFace> faces;
//   faces.add(source, [&](EngineSourceFace* face) { return mixer->AddSource(face); });
//   faces.remove(source, [&](EngineSourceFace* face) { mixer->RemoveSource(face); });
//
// Thread: any; the mixer's add and remove answer for their own threads.

#include <cstddef>
#include <map>
#include <memory>
#include <utility>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

template <typename Source, typename Face>
class MixerSourceFaces {
 public:
  // True when `source` is there already or `add` takes its new face; a
  // null source is refused.
  template <typename Add>
  bool add(Source* source, Add&& add) {
    if (source == nullptr) return false;
    commons::MutexLock lock(&mutex_);
    if (faces_.count(source) != 0) return true;
    auto face = std::make_unique<Face>(source);
    if (!add(face.get())) return false;
    faces_.emplace(source, std::move(face));
    return true;
  }
  template <typename Remove>
  void remove(Source* source, Remove&& remove) {
    commons::MutexLock lock(&mutex_);
    auto it = faces_.find(source);
    if (it == faces_.end()) return;
    remove(it->second.get());
    faces_.erase(it);
  }
  // Every face through `remove`: before the mixer, which may mix on, goes.
  template <typename Remove>
  void removeAll(Remove&& remove) {
    commons::MutexLock lock(&mutex_);
    for (auto& entry : faces_) remove(entry.second.get());
    faces_.clear();
  }
  size_t size() const {
    commons::MutexLock lock(&mutex_);
    return faces_.size();
  }

 private:
  mutable commons::Mutex mutex_;
  std::map<Source*, std::unique_ptr<Face>> faces_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_MIXER_SOURCE_FACES_H_
