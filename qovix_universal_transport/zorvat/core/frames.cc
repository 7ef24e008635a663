#include "qovix_universal_transport/zorvat/core/frames.h"

#include <cstring>
#include <utility>

#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"

namespace qovix {
namespace zorvat {

bool WriteFrameHeader(DataWriter& writer, FrameType type, size_t length) {
  if (length > kMaxFrameLength) return false;
  return writer.WriteUInt16(static_cast<uint16_t>(length << 5 | type));
}

bool WritePingFrame(DataWriter& writer) {
  return WriteFrameHeader(writer, kPingFrame, kPingFrameSize);
}

namespace {

// A reader over the frame's own bytes (header included), after checking
// that the declared length is there and at least `fixed` bytes long.
bool OpenFrame(const RefBufferSlice& frame, size_t fixed, FrameHeader* header, DataReader* reader) {
  if (!ReadFrameHeader(frame, header) || header->length < fixed) return false;
  *reader = DataReader(frame.data(), header->length);
  return reader->Seek(kFrameHeaderSize);
}

}  // namespace

bool CloseFrame::Serialize(DataWriter& writer) const {
  const size_t size = SerializedSize();
  if (size > kMaxFrameLength || writer.remaining() < size) return false;
  return WriteFrameHeader(writer, kCloseFrame, size) && writer.WriteUInt16(stream_id) &&
         writer.WriteUInt16(error_code) && writer.WriteBytesOrEmpty(detail.data(), detail.size());
}

bool CloseFrame::Parse(const RefBufferSlice& frame) {
  FrameHeader header;
  DataReader reader(frame.data(), 0);
  if (!OpenFrame(frame, 6, &header, &reader)) return false;
  if (!reader.ReadUInt16(stream_id) || !reader.ReadUInt16(error_code)) return false;
  detail.assign(reinterpret_cast<const char*>(frame.data()) + 6, header.length - 6u);
  return true;
}

ControlFrame::ControlFrame(uint8_t kind, uint16_t control_id, uint16_t stream_id, uint64_t argument)
    : kind(kind), control_id(control_id), stream_id(stream_id) {
  const size_t size = VarInt62Length(argument);
  payload.resize(size);
  DataWriter writer(size, payload.data());
  if (!writer.WriteVarInt62(argument)) payload.clear();
}

ControlFrame::ControlFrame(const TagValueMap& options, uint16_t stream_id)
    : kind(kOption), control_id(0), stream_id(stream_id), payload(options.Serialize()) {}

bool ControlFrame::Serialize(DataWriter& writer) const {
  const size_t size = SerializedSize();
  if (size > kMaxFrameLength || writer.remaining() < size) return false;
  return WriteFrameHeader(writer, kCtlFrame, size) && writer.WriteUInt8(kind) &&
         writer.WriteUInt16(control_id) && writer.WriteUInt16(static_cast<uint16_t>(stream_id)) &&
         writer.WriteBytesOrEmpty(payload.data(), payload.size());
}

bool ControlFrame::Parse(const RefBufferSlice& frame) {
  FrameHeader header;
  DataReader reader(frame.data(), 0);
  if (!OpenFrame(frame, 7, &header, &reader)) return false;
  uint16_t stream = 0;
  if (!reader.ReadUInt8(kind) || !reader.ReadUInt16(control_id) || !reader.ReadUInt16(stream)) {
    return false;
  }
  stream_id = stream;
  payload.assign(frame.data() + 7, frame.data() + header.length);
  return true;
}

uint64_t ControlFrame::GetArgument() const {
  DataReader reader(payload.data(), payload.size());
  uint64_t value = 0;
  return reader.ReadVarInt62(value) ? value : 0;
}

TagValueMap ControlFrame::GetOptions() const {
  TagValueMap options;
  options.Parse(payload);
  return options;
}

namespace {

// Stores a non-empty block and sets its flag bit.
bool SetBlock(std::vector<uint8_t> bytes, std::vector<uint8_t>* block, uint16_t bit,
              uint16_t* flags) {
  if (bytes.size() > StreamFrame::kMaxBlockSize) return false;
  if (bytes.empty()) return true;
  *block = std::move(bytes);
  *flags |= bit;
  return true;
}

// A non-empty block as its u8 length and bytes, at `out` whose room was
// checked for the whole head.
uint8_t* StoreBlock(uint8_t* out, const std::vector<uint8_t>& block) {
  if (block.empty()) return out;
  *out++ = static_cast<uint8_t>(block.size());
  memcpy(out, block.data(), block.size());
  return out + block.size();
}

// A u8 length at `*at` and that many bytes, all inside the frame's
// `length` bytes; `*at` moves past them.
bool ReadBlock(const uint8_t* frame, size_t length, size_t* at, std::vector<uint8_t>* block) {
  if (*at >= length) return false;
  const size_t n = frame[*at];
  if (length - *at - 1 < n) return false;
  block->assign(frame + *at + 1, frame + *at + 1 + n);
  *at += 1 + n;
  return true;
}

}  // namespace

bool StreamFrame::SetParams(std::vector<uint8_t> bytes) {
  return SetBlock(std::move(bytes), &params_, kHasParams, &flags);
}

bool StreamFrame::SetMeta(std::vector<uint8_t> bytes) {
  return SetBlock(std::move(bytes), &meta_, kHasMeta, &flags);
}

// Inline in both writers of this file.
inline uint8_t* StreamFrame::StoreHead(uint8_t* out, size_t size) const {
  // The block bits follow the blocks written, whatever a parsed frame said:
  // a bit set over an empty block would make a reader take data for a block.
  const uint16_t wire_flags =
      static_cast<uint16_t>((flags & ~(kHasParams | kHasMeta)) |
                            (params_.empty() ? 0 : kHasParams) | (meta_.empty() ? 0 : kHasMeta));
  out = StoreLittleEndian(out, static_cast<uint16_t>(size << 5 | kStreamFrame));
  out = StoreLittleEndian(out, stream_id);
  out = StoreLittleEndian(out, wire_flags);
  return StoreBlock(StoreBlock(out, params_), meta_);
}

bool StreamFrame::WriteHeader(DataWriter& writer) const {
  const size_t head_size = HeaderSize();
  const size_t size = head_size + data.total_length();
  if (size > kMaxFrameLength) return false;
  // The room of the whole head is checked once, then filled field by field.
  uint8_t* out = writer.Reserve(head_size);
  if (out == nullptr) return false;
  StoreHead(out, size);
  return true;
}

bool StreamFrame::Serialize(DataWriter& writer) const {
  const size_t size = SerializedSize();
  if (size > kMaxFrameLength) return false;
  // As WriteHeader, with the room of the data checked in the same step.
  uint8_t* out = writer.Reserve(size);
  if (out == nullptr) return false;
  out = StoreHead(out, size);
  for (uint32_t i = data.count(); i-- > 0;) {
    const RefBufferSlice& slice = data.slice(i);
    if (slice.length() == 0) continue;
    memcpy(out, slice.data(), slice.length());
    out += slice.length();
  }
  return true;
}

bool StreamFrame::AppendTo(BufferSliceList& list) const {
  if (SerializedSize() > kMaxFrameLength) return false;
  const size_t head_size = HeaderSize();
  RefBuffer* head = RefBuffer::Create(static_cast<uint32_t>(head_size));
  if (head == nullptr) return false;
  RefBufferSlice head_slice(head);
  DataWriter writer(head_size, head->data());
  if (!WriteHeader(writer)) return false;
  for (uint32_t i = 0; i < data.count(); ++i) list.Append(data.slice(i));
  list.Append(std::move(head_slice));
  return true;
}

bool StreamFrame::ParseIn(const RefBufferSlice& datagram, uint32_t offset, uint32_t length) {
  if (offset > datagram.length() || length > datagram.length() - offset) return false;
  FrameHeader header;
  const uint8_t* bytes = datagram.data() != nullptr ? datagram.data() + offset : nullptr;
  if (!ReadFrameHeaderAt(bytes, length, &header) || header.length < kHeadSize) return false;
  // The head lies within the length checked above: plain loads.
  stream_id = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
  flags = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  frame_type = static_cast<uint16_t>(header.length << 5 | header.type);
  params_.clear();
  meta_.clear();
  size_t at = kHeadSize;
  if ((flags & kHasParams) != 0 && !ReadBlock(bytes, header.length, &at, &params_)) return false;
  if ((flags & kHasMeta) != 0 && !ReadBlock(bytes, header.length, &at, &meta_)) return false;
  data.AssignPart(datagram, offset + static_cast<uint32_t>(at),
                  static_cast<uint32_t>(header.length - at));
  return true;
}

}  // namespace zorvat
}  // namespace qovix
