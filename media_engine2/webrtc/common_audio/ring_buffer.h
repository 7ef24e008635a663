#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RING_BUFFER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RING_BUFFER_H_

// A single-reader, single-writer ring of fixed-size elements. Reads of a
// contiguous region can hand out a pointer into the ring instead of copying,
// and the read position can move backwards to re-read data.
//
//   RingBuffer* ring = RingBufferCreate(256, sizeof(float));
//   RingBufferWrite(ring, samples, 80);
//   float scratch[64];
//   void* view = nullptr;
//   size_t got = RingBufferRead(ring, &view, scratch, 64);  // view: ring or scratch
//   RingBufferFree(ring);
//
// No locking: the owner serialises access (one thread at a time).

#include <cstddef>

namespace webrtc {

enum class RingWrap { kSameWrap = 0, kDifferentWrap = 1 };

struct RingBuffer {
  size_t read_pos = 0;
  size_t write_pos = 0;
  size_t element_count = 0;
  size_t element_size = 0;
  RingWrap rw_wrap = RingWrap::kSameWrap;  // kDifferentWrap: the writer is one lap ahead
  char* data = nullptr;                    // element_count * element_size bytes, owned
};

// Null when either argument is 0, the size overflows, or memory is short.
RingBuffer* RingBufferCreate(size_t element_count, size_t element_size);
void RingBufferInit(RingBuffer* self);
void RingBufferFree(RingBuffer* self);

// Reads up to `element_count` elements. A contiguous region is handed out as
// *data_ptr pointing into the ring (nothing copied); a wrapped one is copied
// into `data` and *data_ptr points at `data`. Without data_ptr the elements
// are always copied into `data`. Returns the number read; 0 (and *data_ptr
// null) when nothing is readable or on null arguments.
size_t RingBufferRead(RingBuffer* self, void** data_ptr, void* data, size_t element_count);
// Returns the number written, limited by the free space.
size_t RingBufferWrite(RingBuffer* self, const void* data, size_t element_count);
// Moves the read position (backwards when negative) within what can be read
// or re-read; returns the count actually moved.
int RingBufferMoveReadPtr(RingBuffer* self, int element_count);
size_t RingBufferAvailableRead(const RingBuffer* self);
size_t RingBufferAvailableWrite(const RingBuffer* self);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RING_BUFFER_H_
