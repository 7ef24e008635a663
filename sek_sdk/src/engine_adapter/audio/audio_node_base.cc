#include "sek_sdk/src/engine_adapter/audio/audio_node_base.h"

#include <vector>

namespace qovix {
namespace rtc {

namespace {

std::vector<AudioNodeBase*> nodesOf(const commons::CountedSet& set) {
  std::vector<AudioNodeBase*> nodes;
  for (const auto& kv : set.counts()) {
    nodes.push_back(static_cast<AudioNodeBase*>(const_cast<void*>(kv.first)));
  }
  return nodes;
}

void removeAll(commons::CountedSet* set, const void* node) {
  while (set->contains(node)) set->remove(node);
}

}  // namespace

void AudioNodeBase::link(AudioNodeBase* to) {
  if (to == nullptr || to == this) return;
  {
    commons::MutexLock lock(&down_mutex_);
    downstream_.add(to);
  }
  commons::MutexLock lock(&to->up_mutex_);
  to->upstream_.add(this);
}

bool AudioNodeBase::linkedTo(const AudioNodeBase* to) const {
  commons::MutexLock lock(&down_mutex_);
  return downstream_.contains(to);
}

bool AudioNodeBase::linkedFrom(const AudioNodeBase* from) const {
  commons::MutexLock lock(&up_mutex_);
  return upstream_.contains(from);
}

void AudioNodeBase::beginDestruction() {
  closing_.store(true);
  observers_.notifyAll([this](IAudioNodeObserver* observer) { observer->onNodeDestroyed(this); });
}

AudioNodeBase::~AudioNodeBase() {
  std::vector<AudioNodeBase*> down;
  std::vector<AudioNodeBase*> up;
  {
    commons::MutexLock lock(&down_mutex_);
    down = nodesOf(downstream_);
    downstream_.remove(nullptr);
  }
  {
    commons::MutexLock lock(&up_mutex_);
    up = nodesOf(upstream_);
    upstream_.remove(nullptr);
  }
  // Each side is taken under the other node's own lock only, so two nodes
  // going at once cannot deadlock on each other.
  for (AudioNodeBase* node : down) {
    commons::MutexLock lock(&node->up_mutex_);
    removeAll(&node->upstream_, this);
  }
  for (AudioNodeBase* node : up) {
    commons::MutexLock lock(&node->down_mutex_);
    removeAll(&node->downstream_, this);
  }
}

}  // namespace rtc
}  // namespace qovix
