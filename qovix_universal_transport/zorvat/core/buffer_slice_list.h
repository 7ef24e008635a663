#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_BUFFER_SLICE_LIST_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_BUFFER_SLICE_LIST_H_

// The unit in which packets and datagrams travel between the transport, its
// packet writer and its streams: a list of RefBufferSlice views whose bytes
// are the slices taken from the LAST to the FIRST. Appending a slice puts its
// bytes in front of what the list holds, so a writer appends the tail of a
// datagram first and its header last:
//
//   BufferSliceList datagram;
//   datagram.Append(payload);            // bytes: payload
//   datagram.Append(header);             // bytes: header, payload
//   std::vector<uint8_t> wire = datagram.Flatten();
//
// Up to four slices live inline, so a header and a payload need no slice
// allocation. Buffers larger than kMaxRefBufferSliceLength are refused (a
// slice over a whole buffer covers no more than that).
// Thread: one thread; a plain value (the buffers' reference counts are
// atomic).

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/ref_buffer.h"

namespace qovix {
namespace zorvat {

class BufferSliceList {
 public:
  static constexpr uint32_t kInlineSlices = 4;

  BufferSliceList() = default;
  // One slice over the whole buffer; null, or a buffer larger than
  // kMaxRefBufferSliceLength (logged and released), gives an empty list.
  explicit BufferSliceList(RefBuffer* buffer);
  // Copies `n` bytes into a new buffer held by one slice (even for n = 0);
  // more than kMaxRefBufferSliceLength bytes give an empty list (logged).
  BufferSliceList(const void* data, size_t n);
  // Holds `slice`; an empty slice gives an empty list.
  explicit BufferSliceList(RefBufferSlice slice);
  BufferSliceList(const BufferSliceList& other);
  // Moves and destruction are inline: lists move through every frame's
  // send and receive.
  BufferSliceList(BufferSliceList&& other) noexcept { TakeFrom(other); }
  BufferSliceList& operator=(const BufferSliceList& other);
  BufferSliceList& operator=(BufferSliceList&& other) noexcept;
  ~BufferSliceList() {
    if (slices_ != inline_) delete[] slices_;
  }

  // Adds `slice` after the last one, which puts its bytes in front of the
  // list's content. Empty slices are kept too.
  bool Append(RefBufferSlice slice);
  // Drops every slice and holds only `slice` (none when it is empty).
  void Assign(RefBufferSlice slice);
  // As Assign of `from` cut to the `length` bytes after its first `offset`;
  // no reference changes hands when the list already holds a slice of the
  // same buffer (a frame object reused for each packet of a datagram).
  void AssignPart(const RefBufferSlice& from, uint32_t offset, uint32_t length);
  // Grows the slice storage to at least `n`: max(n, the smallest power of
  // two above capacity + 2).
  void Reserve(uint32_t n);
  void Clear();

  // The bytes, from the last slice to the first; one allocation.
  std::vector<uint8_t> Flatten() const;
  // As Flatten into `out`, reusing its storage (no allocation once it is
  // large enough); an empty list leaves `out` empty.
  void FlattenInto(std::vector<uint8_t>* out) const;
  // The same bytes added at the end of `out`.
  void AppendTo(std::vector<uint8_t>* out) const;

  uint32_t total_length() const { return total_length_; }
  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  const RefBufferSlice& slice(uint32_t i) const { return slices_[i]; }
  bool empty() const { return total_length_ == 0; }

 private:
  // Takes `other`'s slices into this list, which holds none.
  void TakeFrom(BufferSliceList& other) {
    if (other.slices_ != other.inline_) {
      if (slices_ != inline_) delete[] slices_;
      slices_ = other.slices_;
      capacity_ = other.capacity_;
      other.slices_ = other.inline_;
      other.capacity_ = kInlineSlices;
    } else {
      for (uint32_t i = 0; i < other.count_; ++i) slices_[i] = std::move(other.slices_[i]);
    }
    count_ = other.count_;
    total_length_ = other.total_length_;
    other.count_ = 0;
    other.total_length_ = 0;
  }
  void RecomputeLength();

  RefBufferSlice inline_[kInlineSlices];
  RefBufferSlice* slices_ = inline_;
  uint32_t count_ = 0;
  uint32_t capacity_ = kInlineSlices;
  uint32_t total_length_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_BUFFER_SLICE_LIST_H_
