#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_REF_BUFFER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_REF_BUFFER_H_

// Reference-counted byte buffers and views into them: packets, stream data
// and serialised handshake messages are passed as slices, never copied.
//
//   RefBufferSlice slice(RefBuffer::CreateCopy(bytes, n));   // one reference
//   RefBufferSlice tail = slice;                             // two
//   tail.RemovePrefix(4);
//
// A RefBuffer is one heap block (header and bytes) freed when the last slice
// holding it goes. Only the reference count is atomic: a buffer may be shared
// between threads, and the bytes a slice covers are not written once the
// slice is shared (RefBufferArena writes only bytes no other slice covers).
// Thread: any may hold a RefBuffer; only its reference count is shared.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qovix {
namespace zorvat {

// A slice made from a whole buffer covers at most this many bytes.
constexpr uint32_t kMaxRefBufferSliceLength = 0x400000;  // 4 MiB

class RefBuffer {
 public:
  // A new buffer of `size` bytes (contents undefined) with no reference yet;
  // null when the memory cannot be had.
  static RefBuffer* Create(uint32_t size);
  // A new buffer holding a copy of `size` bytes.
  static RefBuffer* CreateCopy(const void* data, uint32_t size);

  RefBuffer(const RefBuffer&) = delete;
  RefBuffer& operator=(const RefBuffer&) = delete;

  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint32_t size() const { return size_; }
  int32_t ref_count() const { return ref_count_.load(); }

  // A new reference needs no ordering; the drop of the last one orders
  // every use of the bytes before the free.
  void AddRef() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the drop from 1 to 0 frees the buffer.
  void Release() {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) Free();
  }

 private:
  friend class RefBufferSlice;

  explicit RefBuffer(uint32_t size) : size_(size) {}
  void Free();
  ~RefBuffer() = default;

  std::atomic<int32_t> ref_count_{0};
  uint32_t size_;
  // The bytes follow the header in the same block.
};

// A view [begin, end) into a RefBuffer that holds one reference to it for as
// long as it refers to it.
// Thread: one thread; a plain value.
class RefBufferSlice {
 public:
  RefBufferSlice() = default;
  // The whole buffer, capped at kMaxRefBufferSliceLength; null gives an
  // empty slice.
  explicit RefBufferSlice(RefBuffer* buffer);
  // A slice over the whole of a new buffer of `size` bytes (contents
  // undefined, no cap), as Reset(RefBuffer::Create(size)) makes it but
  // without an atomic step: nobody else can see the buffer yet, so its first
  // reference is a plain store. Empty when the memory cannot be had.
  static RefBufferSlice Allocate(uint32_t size);
  RefBufferSlice(const RefBufferSlice& other)
      : buffer_(other.buffer_), begin_(other.begin_), end_(other.end_) {
    if (buffer_ != nullptr) buffer_->AddRef();
  }
  // Moves are inline: slices move through every packet's send and receive.
  RefBufferSlice(RefBufferSlice&& other) noexcept
      : buffer_(other.buffer_), begin_(other.begin_), end_(other.end_) {
    other.buffer_ = nullptr;
    other.begin_ = 0;
    other.end_ = 0;
  }
  // A slice of the buffer already held changes only its bounds. Inline, as
  // Reset: every received frame's data slice is taken through one of them.
  RefBufferSlice& operator=(const RefBufferSlice& other) {
    if (this == &other) return *this;
    if (buffer_ != other.buffer_) {
      // Take the new reference first: `other` may hold the last one to a
      // buffer this slice releases.
      if (other.buffer_ != nullptr) other.buffer_->AddRef();
      if (buffer_ != nullptr) buffer_->Release();
      buffer_ = other.buffer_;
    }
    begin_ = other.begin_;
    end_ = other.end_;
    return *this;
  }
  RefBufferSlice& operator=(RefBufferSlice&& other) noexcept {
    if (this == &other) return *this;
    if (buffer_ != nullptr) buffer_->Release();
    buffer_ = other.buffer_;
    begin_ = other.begin_;
    end_ = other.end_;
    other.buffer_ = nullptr;
    other.begin_ = 0;
    other.end_ = 0;
    return *this;
  }
  ~RefBufferSlice() {
    if (buffer_ != nullptr) buffer_->Release();
  }

  // Drops the old buffer, then holds `buffer` whole (no cap); null empties.
  void Reset(RefBuffer* buffer) {
    if (buffer != nullptr) buffer->AddRef();
    if (buffer_ != nullptr) buffer_->Release();
    buffer_ = buffer;
    begin_ = 0;
    end_ = buffer != nullptr ? buffer->size() : 0;
  }
  // end = min(buffer size, begin + n); answers the byte at end.
  uint8_t* SetLength(uint32_t n) {
    if (buffer_ == nullptr) return nullptr;
    // begin + n past 32 bits keeps the end at begin, as the wire code expects.
    const uint64_t wanted = uint64_t{begin_} + n;
    const uint32_t size = buffer_->size();
    if (wanted > UINT32_MAX) {
      end_ = size < begin_ ? size : begin_;
    } else {
      end_ = wanted < size ? static_cast<uint32_t>(wanted) : size;
    }
    return buffer_->data() + end_;
  }
  // begin = min(end, begin + n); answers the byte at begin.
  uint8_t* RemovePrefix(uint32_t n) {
    const uint64_t wanted = uint64_t{begin_} + n;
    begin_ = wanted < end_ ? static_cast<uint32_t>(wanted) : end_;
    return buffer_ != nullptr ? buffer_->data() + begin_ : nullptr;
  }

  RefBuffer* buffer() const { return buffer_; }
  uint32_t begin() const { return begin_; }
  uint32_t end() const { return end_; }
  uint32_t length() const { return end_ - begin_; }
  bool empty() const { return end_ == begin_; }
  const uint8_t* data() const { return buffer_ != nullptr ? buffer_->data() + begin_ : nullptr; }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(data()), length());
  }

 private:
  RefBuffer* buffer_ = nullptr;
  uint32_t begin_ = 0;
  uint32_t end_ = 0;  // begin_ <= end_ <= buffer size.
};

// Short copies cut from shared blocks, for a sender of many small buffers
// (a stream's frame headers, received datagrams): each copy is a slice of a
// block and holds a reference to it, so copies cost one allocation per block
// instead of one each. A block nobody else holds any more (its reference
// count back at the arena's own) is written again from its start; the arena
// keeps at most two blocks. A held copy keeps its whole block alive.
// Thread: one thread; its copies go where any slice goes.
//
//   RefBufferArena arena(8192);
//   RefBufferSlice copy = arena.Copy(bytes, n);   // empty without memory
class RefBufferArena {
 public:
  // Copies of more than a quarter of `block_size` get a buffer of their own.
  explicit RefBufferArena(uint32_t block_size) : block_size_(block_size) {}
  RefBufferArena(const RefBufferArena&) = delete;
  RefBufferArena& operator=(const RefBufferArena&) = delete;

  // A slice over a copy of the `n` bytes; empty when the memory cannot be
  // had or `n` is above kMaxRefBufferSliceLength.
  RefBufferSlice Copy(const void* data, uint32_t n);
  // The blocks the arena holds (0 to 2), for tests.
  int blocks() const { return (current_.buffer() != nullptr) + (spare_.buffer() != nullptr); }

 private:
  // Makes room for `n` bytes in the current block: rewinds it, swaps in
  // the spare, or starts a new one. False without memory.
  bool MakeRoom(uint32_t n);

  const uint32_t block_size_;
  RefBufferSlice current_;
  RefBufferSlice spare_;
  uint32_t used_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_REF_BUFFER_H_
