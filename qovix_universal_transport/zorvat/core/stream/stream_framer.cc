#include "qovix_universal_transport/zorvat/core/stream/stream_framer.h"

#include <cstring>

#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr uint16_t kKemServerType = 1;

bool ReadSequence(const RefBufferSlice& slice, uint32_t min_exclusive, uint32_t* out) {
  if (out == nullptr || slice.length() <= min_exclusive || slice.length() < 2) return false;
  const uint8_t* bytes = slice.data();
  *out = static_cast<uint32_t>(bytes[0] | bytes[1] << 8);
  return true;
}

}  // namespace

RefBufferSlice CopyToSlice(const void* data, uint32_t n) {
  RefBuffer* buffer = RefBuffer::Create(n);
  if (buffer == nullptr) return RefBufferSlice();
  if (n > 0) memcpy(buffer->data(), data, n);
  RefBufferSlice slice;
  slice.Reset(buffer);
  return slice;
}

bool DefaultFramer::Frame(const RefBufferSlice& payload, BufferSliceList* out) {
  if (out == nullptr) return false;
  uint8_t header[2];
  StoreLittleEndian<uint16_t>(header, counter_);
  RefBufferSlice head = headers_.Copy(header, sizeof(header));
  if (head.empty()) return false;
  out->Append(payload);
  out->Append(std::move(head));
  ++counter_;
  total_ += payload.length();
  return true;
}

bool DefaultFramer::Unframe(const RefBufferSlice& received, RefBufferSlice* out) const {
  if (out == nullptr || received.length() < 2) return false;
  *out = received;
  out->RemovePrefix(2);
  return true;
}

bool DefaultFramer::Sequence(const RefBufferSlice& slice, uint32_t* out) const {
  return ReadSequence(slice, 0, out);
}

uint32_t OffsetFramer::FramedSize(const RefBufferSlice& payload) const {
  return payload.length() + 2 + static_cast<uint32_t>(VarInt62Length(total_));
}

bool OffsetFramer::Frame(const RefBufferSlice& payload, BufferSliceList* out) {
  if (out == nullptr || total_ > kVarInt62MaxValue) return false;
  uint8_t header[10];
  DataWriter writer(sizeof(header), header);
  if (!writer.WriteUInt16(counter_) || !writer.WriteVarInt62(total_)) return false;
  RefBufferSlice head = headers_.Copy(header, static_cast<uint32_t>(writer.length()));
  if (head.empty()) return false;
  out->Append(payload);
  out->Append(std::move(head));
  ++counter_;
  total_ += payload.length();
  return true;
}

bool OffsetFramer::Unframe(const RefBufferSlice& received, RefBufferSlice* out) const {
  uint64_t offset = 0;
  return UnframeWithOffset(received, out, &offset);
}

bool OffsetFramer::UnframeWithOffset(const RefBufferSlice& received, RefBufferSlice* out,
                                     uint64_t* offset) const {
  if (out == nullptr || offset == nullptr) return false;
  DataReader reader(received.data(), received.length());
  uint64_t value = 0;
  if (!reader.Seek(2) || !reader.ReadVarInt62(value)) return false;
  *out = received;
  out->RemovePrefix(static_cast<uint32_t>(reader.position()));
  *offset = value;
  return true;
}

bool OffsetFramer::Offset(const RefBufferSlice& slice, uint64_t* out) const {
  if (out == nullptr) return false;
  DataReader reader(slice.data(), slice.length());
  uint64_t offset = 0;
  if (!reader.Seek(2) || !reader.ReadVarInt62(offset)) return false;
  *out = offset;
  return true;
}

bool KemMediaFramer::Frame(const RefBufferSlice& payload, BufferSliceList* out) {
  if (out == nullptr || payload.length() <= min_message_) return false;
  RefBufferSlice body = payload;
  body.RemovePrefix(kKemStrippedBytes);
  out->Append(std::move(body));
  return true;
}

bool KemMediaFramer::Unframe(const RefBufferSlice& received, RefBufferSlice* out) const {
  if (out == nullptr) return false;
  // The media-relay framing of the packet the sender stripped; its length
  // word is set below to cover the body too.
  commons::Packer header(kKemStrippedBytes);
  header.putUint16(kKemServerType).putUint16(uri_).putUint32(cid_).putUint32(uid_);
  if (header.finish() != 0 || header.length() != kKemStrippedBytes) return false;
  const uint32_t total = received.length() + kKemStrippedBytes;
  RefBuffer* buffer = RefBuffer::Create(total);
  if (buffer == nullptr) return false;
  memcpy(buffer->data(), header.data(), kKemStrippedBytes);
  StoreLittleEndian<uint16_t>(buffer->data(), static_cast<uint16_t>(total));
  if (received.length() > 0) {
    memcpy(buffer->data() + kKemStrippedBytes, received.data(), received.length());
  }
  out->Reset(buffer);
  return true;
}

bool KemMediaFramer::Sequence(const RefBufferSlice& slice, uint32_t* out) const {
  return ReadSequence(slice, min_sequence_slice_, out);
}

bool KemVideoFramer::VideoInfo(const RefBufferSlice& slice, KemVideoInfo* out) const {
  if (out == nullptr || slice.length() < 20) return false;
  DataReader reader(slice.data(), slice.length());
  uint32_t key = 0;
  uint16_t count = 0;
  uint16_t index = 0;
  uint32_t flags = 0;
  if (!reader.Seek(4) || !reader.ReadUInt32(key) || !reader.ReadUInt16(count) ||
      !reader.ReadUInt16(index) || !reader.Seek(4) || !reader.ReadUInt32(flags)) {
    return false;
  }
  out->frame_key = key;
  out->packet_count = count;
  out->packet_index = index;
  out->type = (flags >> 3) & 7;
  // Redundant packets of type 2 are not needed to rebuild the frame; a
  // count above the frame's packets leaves nothing needed rather than a
  // wrapped number.
  uint32_t redundant = out->type == 2 ? (flags >> 8) : 0;
  out->needed = redundant >= count ? 0 : static_cast<uint16_t>(count - redundant);
  return true;
}

bool BuildStreamMeta(uint32_t value1, uint32_t value2, std::vector<uint8_t>* meta) {
  if (meta == nullptr) return false;
  meta->assign(8, 0);
  DataWriter writer(meta->size(), meta->data());
  return writer.WriteUInt32(value1) && writer.WriteUInt32(value2);
}

bool ParseStreamMeta(const std::vector<uint8_t>& meta, uint32_t* value1, uint32_t* value2) {
  if (value1 == nullptr || value2 == nullptr) return false;
  DataReader reader(meta.data(), meta.size());
  uint32_t a = 0;
  uint32_t b = 0;
  if (!reader.ReadUInt32(a) || !reader.ReadUInt32(b)) return false;
  *value1 = a;
  *value2 = b;
  return true;
}

}  // namespace zorvat
}  // namespace qovix
