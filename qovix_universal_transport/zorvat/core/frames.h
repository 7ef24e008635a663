#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_FRAMES_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_FRAMES_H_

// Frames of a data packet. Every frame starts with a little-endian uint16
// header, (length << 5 | type), the length counting the two header bytes and
// limited by its 11 bits to kMaxFrameLength. All integers are little-endian.
//
//   StreamFrame frame(7);
//   frame.data = BufferSliceList("abc", 3);
//   frame.Serialize(writer);                 // 21 01 07 00 00 00 61 62 63
//
// Readers get a slice from the frame's start to the end of the datagram;
// they never read past the frame's own length and fail cleanly on short or
// inconsistent input. A frame may declare a length larger than its contents
// (the packet reader moves on by the declared length). Writers refuse a frame
// longer than kMaxFrameLength.
// Thread: the connection's thread; plain values.
//
// The ACK frame (type 0) is in ack_frame.h, the CC frame (type 4) in
// cc_frame.h. A PING frame (type 2) is its header alone: 42 00.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/tag_value_map.h"

namespace qovix {
namespace zorvat {

class DataWriter;

enum FrameType : uint8_t {
  kAckFrame = 0,
  kStreamFrame = 1,
  kPingFrame = 2,
  kCloseFrame = 3,
  kCcFrame = 4,
  kCtlFrame = 5,
};

constexpr size_t kFrameHeaderSize = 2;
constexpr size_t kMaxFrameLength = 2047;
constexpr size_t kPingFrameSize = kFrameHeaderSize;

struct FrameHeader {
  uint8_t type = 0;     // Bits 0-4.
  uint16_t length = 0;  // Bits 5-15, the header included.
};

// Reads the header at the start of `frame`; false when fewer than two bytes
// or fewer than the declared length remain, or the length is below 2.
// Inline: every frame reader starts here. ReadFrameHeaderAt reads it from
// the `available` bytes at `bytes` (not read when fewer than two).
inline bool ReadFrameHeaderAt(const uint8_t* bytes, size_t available, FrameHeader* header) {
  if (available < kFrameHeaderSize) return false;
  const auto word = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);  // little-endian
  header->type = static_cast<uint8_t>(word & 0x1F);
  header->length = static_cast<uint16_t>(word >> 5);
  return header->length >= kFrameHeaderSize && header->length <= available;
}
inline bool ReadFrameHeader(const RefBufferSlice& frame, FrameHeader* header) {
  return ReadFrameHeaderAt(frame.data(), frame.length(), header);
}
// Writes (length << 5 | type); false for a length above kMaxFrameLength or
// when the writer has no room.
bool WriteFrameHeader(DataWriter& writer, FrameType type, size_t length);
// The PING frame.
bool WritePingFrame(DataWriter& writer);

// CLOSE (type 3): a stream id (0: the whole connection), a reason code and
// free text.
class CloseFrame {
 public:
  CloseFrame() = default;
  CloseFrame(uint16_t stream_id, uint16_t error_code, std::string detail)
      : stream_id(stream_id), error_code(error_code), detail(std::move(detail)) {}

  size_t SerializedSize() const { return 6 + detail.size(); }
  bool Serialize(DataWriter& writer) const;
  bool Parse(const RefBufferSlice& frame);

  uint16_t stream_id = 0;
  uint16_t error_code = 0;
  std::string detail;
};

// CTL (type 5): stream and flow-control messages of the session.
class ControlFrame {
 public:
  enum Kind : uint8_t { kWindowUpdate = 0, kBlocked = 1, kFinish = 2, kOption = 3 };

  ControlFrame() = default;
  // The payload is `argument` as a VarInt62; an argument of 2^62 or more
  // leaves it empty.
  ControlFrame(uint8_t kind, uint16_t control_id, uint16_t stream_id, uint64_t argument);
  // Kind Option, control id 0, the map's wire form as payload.
  ControlFrame(const TagValueMap& options, uint16_t stream_id);

  size_t SerializedSize() const { return payload.size() + 7; }
  bool Serialize(DataWriter& writer) const;
  bool Parse(const RefBufferSlice& frame);

  // The payload read as one VarInt62; 0 when it cannot be read.
  uint64_t GetArgument() const;
  // The payload parsed as a TagValueMap (the pairs read before a failure).
  TagValueMap GetOptions() const;

  uint8_t kind = 0;
  uint16_t control_id = 0;
  uint32_t stream_id = 0;  // 16 bits on the wire.
  std::vector<uint8_t> payload;
};

// STREAM (type 1): a stream's data, with the stream's parameters and meta
// bytes as optional blocks of at most 255 bytes each.
class StreamFrame {
 public:
  static constexpr uint16_t kHasParams = 1;
  static constexpr uint16_t kHasMeta = 2;
  // Set by the stream writer on the last frame of a write batch; receivers
  // ignore it.
  static constexpr uint16_t kEndOfBatch = 4;
  static constexpr uint16_t kPaddingStreamId = 0xFFFF;
  static constexpr size_t kMaxBlockSize = 255;
  static constexpr size_t kHeadSize = 6;

  // User-provided although every member has its initializer: a defaulted
  // one would have value-initialisation (`StreamFrame()`, a list's
  // `emplace_back()`, as each received STREAM frame is made) zero the whole
  // object before initialising it.
  StreamFrame() {}
  explicit StreamFrame(uint16_t stream_id) : stream_id(stream_id) {}

  // Store a non-empty block and set its flag; an empty block changes
  // nothing. False (nothing stored) for a block above kMaxBlockSize.
  bool SetParams(std::vector<uint8_t> bytes);
  bool SetMeta(std::vector<uint8_t> bytes);
  const std::vector<uint8_t>& params() const { return params_; }
  const std::vector<uint8_t>& meta() const { return meta_; }

  // Head and blocks without the data. Inline: a packet counts every frame
  // it takes or reads.
  size_t HeaderSize() const {
    return kHeadSize + (params_.empty() ? 0 : params_.size() + 1) +
           (meta_.empty() ? 0 : meta_.size() + 1);
  }
  size_t SerializedSize() const { return HeaderSize() + data.total_length(); }
  // The 6-byte head and the blocks.
  bool WriteHeader(DataWriter& writer) const;
  bool Serialize(DataWriter& writer) const;
  // Zero-copy form: appends references to the data slices, then a new
  // buffer with the head and blocks, so that `list` flattens to head,
  // blocks, data. False (nothing appended) for a frame above kMaxFrameLength.
  bool AppendTo(BufferSliceList& list) const;
  // `data` becomes a slice of the datagram's own buffer, no copy.
  bool Parse(const RefBufferSlice& frame) { return ParseIn(frame, 0, frame.length()); }
  // Parse of the frame in the `length` bytes at `offset` of `datagram`
  // (false when they do not lie within it): a packet reader needs no slice
  // of the frame's own, nor the reference taken and dropped for it.
  bool ParseIn(const RefBufferSlice& datagram, uint32_t offset, uint32_t length);

  uint16_t frame_type = kStreamFrame;
  uint16_t stream_id = 0;
  uint16_t flags = 0;
  BufferSliceList data;

 private:
  // The head of HeaderSize() bytes at `out` for a frame of `size` bytes;
  // returns the end.
  uint8_t* StoreHead(uint8_t* out, size_t size) const;

  std::vector<uint8_t> params_;
  std::vector<uint8_t> meta_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_FRAMES_H_
