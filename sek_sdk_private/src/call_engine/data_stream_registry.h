#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_DATA_STREAM_REGISTRY_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_DATA_STREAM_REGISTRY_H_

// The connection's data streams: their numbers, ordinals and sequence
// counters. The connection takes a sequence number for each accepted
// message on the application's thread; the call's sync timer advances the
// reliable streams' counters on the major worker. Both go through the one
// mutex, so a sync never takes a number a message also got.
//
//   DataStreamRegistry registry;
//   uint16_t stream = registry.createStream(/*reliable=*/true, /*ordered=*/true);
//   uint32_t sequence = 0;
//   registry.nextSequence(stream, &sequence);        // any thread
//   for (const StreamSync& sync : registry.advanceReliableStreams()) ...  // the sync timer
//
// Thread: any; every operation locks.

#include <cstdint>
#include <map>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// One reliable stream's sync: its number, the sequence number the sync
// took and its ordinal in the registry.
struct StreamSync {
  uint16_t stream = 0;
  uint32_t sequence = 0;
  uint32_t ordinal = 0;
};

class IDataStreamRegistry {
 public:
  virtual ~IDataStreamRegistry() = default;
  // Adds 1 to the sequence counter of every reliable stream (bit 15) under
  // the registry's lock and answers the new values.
  virtual std::vector<StreamSync> advanceReliableStreams() = 0;
};

class DataStreamRegistry : public IDataStreamRegistry {
 public:
  static constexpr uint16_t kReliableBit = 0x8000;
  static constexpr uint16_t kOrderedBit = 0x4000;
  // Application streams are numbered 1 to 6 within the connection.
  static constexpr uint16_t kMaxStreams = 6;

  // The new stream's number with its flag bits; 0 when all are in use.
  uint16_t createStream(bool reliable, bool ordered);
  // The stream's next sequence number (the first is 1); false for a stream
  // that was never created.
  bool nextSequence(uint16_t stream, uint32_t* sequence);
  std::vector<StreamSync> advanceReliableStreams() override;

 private:
  struct Entry {
    uint32_t ordinal = 0;
    uint32_t sequence = 0;
  };
  commons::Mutex mutex_;
  std::map<uint16_t, Entry> streams_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_DATA_STREAM_REGISTRY_H_
