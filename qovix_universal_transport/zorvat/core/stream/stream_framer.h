#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_FRAMER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_FRAMER_H_

// Framers turn a written message into the data slices of a STREAM frame and
// a received frame's data back into the message, and name every frame with a
// 16-bit sequence number. The list's slices go on the wire last to first, so
// a framer appends the payload and then its header.
//
//   DefaultFramer framer;
//   BufferSliceList data;
//   framer.Frame(message, &data);          // wire: u16 sequence, message
//   uint32_t sequence = 0;
//   framer.Sequence(data.slice(data.count() - 1), &sequence);
//
// The media framers (audio, video) send a media-relay packet without its
// first 14 bytes (u16 length, u16 server type, u16 uri, u32 cid, u32 uid) and
// rebuild them on receipt from the stream's meta (cid, uid).
//
// Every reader is bounded by the slice it is given and reports a short slice
// with false, leaving its outputs untouched.
// Thread: the session's thread.

#include <cstdint>
#include <vector>

#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"

namespace qovix {
namespace zorvat {

constexpr uint32_t kStreamSequenceMask = 0xffff;
constexpr uint16_t kKemAudioUri = 25;
constexpr uint16_t kKemVideoUri = 148;
constexpr uint32_t kKemStrippedBytes = 14;

// What a video framer reads from a frame's data.
struct KemVideoInfo {
  uint32_t frame_key = 0;
  uint16_t packet_count = 0;
  uint16_t needed = 0;
  uint16_t packet_index = 0;
  uint32_t type = 0;
};

class StreamFramer {
 public:
  virtual ~StreamFramer() = default;
  virtual uint32_t FramedSize(const RefBufferSlice& payload) const = 0;
  virtual bool Frame(const RefBufferSlice& payload, BufferSliceList* out) = 0;
  virtual bool Unframe(const RefBufferSlice& received, RefBufferSlice* out) const = 0;
  virtual bool Sequence(const RefBufferSlice& slice, uint32_t* out) const = 0;
  virtual uint32_t SequenceMask() const { return kStreamSequenceMask; }
  virtual bool Offset(const RefBufferSlice&, uint64_t*) const { return false; }
  // Unframe and Offset of one received frame (each must succeed).
  virtual bool UnframeWithOffset(const RefBufferSlice& received, RefBufferSlice* out,
                                 uint64_t* offset) const {
    return Unframe(received, out) && Offset(received, offset);
  }
  virtual bool VideoInfo(const RefBufferSlice&, KemVideoInfo*) const { return false; }
  // Bytes the framer adds to a message at most.
  virtual uint32_t Overhead() const = 0;
};

// u16 sequence, then the message.
class DefaultFramer : public StreamFramer {
 public:
  uint32_t FramedSize(const RefBufferSlice& payload) const override { return payload.length() + 2; }
  bool Frame(const RefBufferSlice& payload, BufferSliceList* out) override;
  bool Unframe(const RefBufferSlice& received, RefBufferSlice* out) const override;
  bool Sequence(const RefBufferSlice& slice, uint32_t* out) const override;
  uint32_t Overhead() const override { return 10; }

 protected:
  // Each frame's header is a few bytes: cut from shared blocks, not one
  // allocation per frame. Small blocks: a stream keeps up to two of them
  // while it lives, sending or not.
  static constexpr uint32_t kHeaderBlockBytes = 128;

  uint16_t counter_ = 0;
  uint64_t total_ = 0;
  RefBufferArena headers_{kHeaderBlockBytes};
};

// u16 sequence, VarInt62 stream offset of the first message byte, message.
class OffsetFramer : public DefaultFramer {
 public:
  uint32_t FramedSize(const RefBufferSlice& payload) const override;
  bool Frame(const RefBufferSlice& payload, BufferSliceList* out) override;
  bool Unframe(const RefBufferSlice& received, RefBufferSlice* out) const override;
  bool Offset(const RefBufferSlice& slice, uint64_t* out) const override;
  // One read of the header for both.
  bool UnframeWithOffset(const RefBufferSlice& received, RefBufferSlice* out,
                         uint64_t* offset) const override;
};

// A media-relay packet of uri `uri` without its first 14 bytes.
class KemMediaFramer : public StreamFramer {
 public:
  uint32_t FramedSize(const RefBufferSlice& payload) const override { return payload.length(); }
  bool Frame(const RefBufferSlice& payload, BufferSliceList* out) override;
  bool Unframe(const RefBufferSlice& received, RefBufferSlice* out) const override;
  bool Sequence(const RefBufferSlice& slice, uint32_t* out) const override;
  uint32_t Overhead() const override { return 0; }

 protected:
  KemMediaFramer(uint16_t uri, uint32_t cid, uint32_t uid, uint32_t min_message,
                 uint32_t min_sequence_slice)
      : uri_(uri),
        cid_(cid),
        uid_(uid),
        min_message_(min_message),
        min_sequence_slice_(min_sequence_slice) {}

 private:
  const uint16_t uri_;
  const uint32_t cid_;
  const uint32_t uid_;
  // Frame needs more than min_message_ bytes, Sequence more than
  // min_sequence_slice_.
  const uint32_t min_message_;
  const uint32_t min_sequence_slice_;
};

class KemAudioFramer : public KemMediaFramer {
 public:
  KemAudioFramer(uint32_t cid, uint32_t uid) : KemMediaFramer(kKemAudioUri, cid, uid, 24, 10) {}
};

class KemVideoFramer : public KemMediaFramer {
 public:
  KemVideoFramer(uint32_t cid, uint32_t uid) : KemMediaFramer(kKemVideoUri, cid, uid, 33, 19) {}
  bool VideoInfo(const RefBufferSlice& slice, KemVideoInfo* out) const override;
};

// The 8 meta bytes of a media stream: value 1 and value 2, u32 little-endian
// each. Build resizes `meta` to exactly 8 bytes; Parse needs at least 8 and
// ignores the rest.
bool BuildStreamMeta(uint32_t value1, uint32_t value2, std::vector<uint8_t>* meta);
bool ParseStreamMeta(const std::vector<uint8_t>& meta, uint32_t* value1, uint32_t* value2);

// A slice holding a copy of `n` bytes (empty when n is 0 or memory fails).
RefBufferSlice CopyToSlice(const void* data, uint32_t n);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_FRAMER_H_
