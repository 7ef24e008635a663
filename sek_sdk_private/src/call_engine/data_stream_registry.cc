#include "sek_sdk_private/src/call_engine/data_stream_registry.h"

namespace qovix {
namespace rtc {

uint16_t DataStreamRegistry::createStream(bool reliable, bool ordered) {
  commons::MutexLock lock(&mutex_);
  if (streams_.size() >= kMaxStreams) return 0;
  const uint16_t number = static_cast<uint16_t>(streams_.size() + 1);
  uint16_t stream = number;
  if (reliable) stream |= kReliableBit;
  if (ordered) stream |= kOrderedBit;
  Entry entry;
  entry.ordinal = static_cast<uint32_t>(streams_.size());
  streams_[stream] = entry;
  return stream;
}

bool DataStreamRegistry::nextSequence(uint16_t stream, uint32_t* sequence) {
  commons::MutexLock lock(&mutex_);
  auto found = streams_.find(stream);
  if (found == streams_.end() || sequence == nullptr) return false;
  *sequence = ++found->second.sequence;
  return true;
}

std::vector<StreamSync> DataStreamRegistry::advanceReliableStreams() {
  std::vector<StreamSync> syncs;
  commons::MutexLock lock(&mutex_);
  for (auto& entry : streams_) {
    if ((entry.first & kReliableBit) == 0) continue;
    StreamSync sync;
    sync.stream = entry.first;
    sync.sequence = ++entry.second.sequence;
    sync.ordinal = entry.second.ordinal;
    syncs.push_back(sync);
  }
  return syncs;
}

}  // namespace rtc
}  // namespace qovix
