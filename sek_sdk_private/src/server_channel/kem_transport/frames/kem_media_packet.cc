#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_media_packet.h"

#include <cstring>

#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint16_t kServerType = 1;
constexpr size_t kMaxMessage = 65535;

// Writes into a buffer sized to the message beforehand. On a little-endian
// host each integer is one store of its own bytes.
class Writer {
 public:
  explicit Writer(uint8_t* at) : at_(at) {}
  uint8_t* at() const { return at_; }
  void u8(uint8_t v) { *at_++ = v; }
  void u16(uint16_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(at_, &v, 2);
    at_ += 2;
#else
    *at_++ = static_cast<uint8_t>(v);
    *at_++ = static_cast<uint8_t>(v >> 8);
#endif
  }
  void u32(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(at_, &v, 4);
    at_ += 4;
#else
    for (int shift = 0; shift < 32; shift += 8) *at_++ = static_cast<uint8_t>(v >> shift);
#endif
  }
  void bytes(const std::string& data) { bytes(data.data(), data.size()); }
  void bytes(const void* data, size_t size) {
    if (size != 0) std::memcpy(at_, data, size);
    at_ += size;
  }

 private:
  uint8_t* at_;
};

// Reads within [data, data + size); every read past the end fails and
// leaves ok() false.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  size_t remaining() const { return size_ - at_; }
  uint8_t u8At(size_t offset) const { return data_[offset]; }
  uint16_t u16At(size_t offset) const {
    return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
  }
  uint32_t u32At(size_t offset) const {
    return static_cast<uint32_t>(data_[offset]) | static_cast<uint32_t>(data_[offset + 1]) << 8 |
           static_cast<uint32_t>(data_[offset + 2]) << 16 |
           static_cast<uint32_t>(data_[offset + 3]) << 24;
  }
  bool skip(size_t n) {
    if (!ok_ || size_ - at_ < n) return ok_ = false;
    at_ += n;
    return true;
  }
  uint16_t u16() {
    if (!skip(2)) return 0;
    return u16At(at_ - 2);
  }
  uint32_t u32() {
    if (!skip(4)) return 0;
    return u32At(at_ - 4);
  }
  bool bytes(size_t n, std::string* out) {
    const char* at = take(n);
    if (at == nullptr) return false;
    out->assign(at, n);
    return true;
  }
  // The next n bytes, skipped; null when fewer remain.
  const char* take(size_t n) {
    if (!skip(n)) return nullptr;
    return reinterpret_cast<const char*>(data_ + at_ - n);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

void writeHeader(Writer& w, size_t total, uint16_t uri, uint32_t cid, uint32_t uid) {
  w.u16(static_cast<uint16_t>(total));
  w.u16(kServerType);
  w.u16(uri);
  w.u32(cid);
  w.u32(uid);
}

// The declared length of the message at `data`, or 0 when the slice cannot
// hold it.
size_t declaredLength(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 2) return 0;
  size_t length = static_cast<size_t>(data[0] | data[1] << 8);
  return length <= size ? length : 0;
}

}  // namespace

bool KemMediaPacket::pack(const std::shared_ptr<MediaAudioPacket>& packet, MediaBuffer* out) const {
  if (!packet || out == nullptr) return false;
  const size_t total = messageSize(packet->payload.size());
  if (total == 0) return false;
  // The head is written on the stack, then the buffer is filled with it and
  // the payload: sizing the vector to the message first would zero every
  // byte before the copies write it.
  uint8_t head[kFixedSize + 2];
  writeHead(packet->seq, static_cast<uint16_t>(packet->aux), packet->mark, packet->stamp,
            packet->payload.size(), head);
  const auto* payload = reinterpret_cast<const uint8_t*>(packet->payload.data());
  auto buffer = std::make_shared<std::vector<uint8_t>>();
  buffer->reserve(total);
  buffer->assign(head, head + sizeof(head));
  buffer->insert(buffer->end(), payload, payload + packet->payload.size());
  *out = std::move(buffer);
  return true;
}

size_t KemMediaPacket::messageSize(size_t payload_size) {
  const size_t total = payload_size + kFixedSize + 2;
  return total > kMaxMessage ? 0 : total;
}

void KemMediaPacket::writeHead(uint16_t seq, uint16_t aux, uint8_t mark, uint32_t stamp,
                               size_t payload_size, uint8_t* out) const {
  const size_t total = payload_size + kFixedSize + 2;
  Writer w(out);
  writeHeader(w, total, kUri, cid_, uid_);
  w.u16(seq);
  w.u16(aux);
  w.u16(static_cast<uint16_t>(payload_size + 7));
  w.u8(mark);
  w.u32(stamp);
  w.u16(static_cast<uint16_t>(payload_size));
}

void KemMediaPacket::packInto(uint16_t seq, uint16_t aux, uint8_t mark, uint32_t stamp,
                              const uint8_t* payload, size_t payload_size, uint8_t* out) const {
  writeHead(seq, aux, mark, stamp, payload_size, out);
  if (payload_size != 0) std::memcpy(out + kFixedSize + 2, payload, payload_size);
}

bool KemMediaPacket::unpack(const uint8_t* data, size_t size, MediaAudioPacketList* list,
                            uint8_t local_flag) {
  if (list == nullptr) return false;
  const size_t length = declaredLength(data, size);
  Reader in(data, length);
  if (!in.skip(kFixedSize)) return false;
  const uint16_t payload_length = in.u16();
  const char* payload = in.take(payload_length);
  // Every read is checked before the packet is made: a malformed message
  // costs no allocation.
  if (payload == nullptr) return false;
  auto packet = std::make_shared<MediaAudioPacket>();
  packet->uid = in.u32At(10);
  packet->seq = in.u16At(14);
  packet->aux = in.u16At(16);
  packet->mark = in.u8At(20);
  packet->stamp = in.u32At(21);
  packet->payload = std::string(payload, payload_length);
  packet->receiveMs = static_cast<int64_t>(commons::tickMs());
  packet->localFlag = local_flag;
  list->packets.push_back(std::move(packet));
  list->seq = in.u16At(14);
  list->length = static_cast<uint16_t>(length);
  list->flag = local_flag;
  return true;
}

bool KemVideoMediaPacket::pack(const MediaVideoPacket& packet, MediaBuffer* out) const {
  if (out == nullptr) return false;
  size_t total = packet.payload.size() + kFixedSize + 2;
  uint32_t flags = packet.flags;
  if (packet.hasExtension) {
    if (packet.extList.size() > 0xFFFF) return false;
    total += 4 + 4 * packet.extList.size();
    flags |= MediaVideoPacket::kFlagExtension;
  }
  if (encrypted_) flags |= MediaVideoPacket::kFlagEncrypted;
  if (total > kMaxMessage) return false;
  auto buffer = std::make_shared<std::vector<uint8_t>>(total);
  Writer w(buffer->data());
  writeHeader(w, total, kUri, cid_, uid_);
  w.u16(static_cast<uint16_t>(packet.seq));
  w.u16(static_cast<uint16_t>(packet.aux));
  w.u32(packet.frameStamp);
  w.u16(packet.framePackets);
  w.u16(packet.frameIndex);
  w.u8(static_cast<uint8_t>(packet.frameKind << 4 | (packet.streamNo & 0x0F)));
  w.u8(packet.frameMode);
  w.u8(packet.streamCode);
  w.u8(packet.tag);
  w.u32(flags);
  if (packet.hasExtension) {
    w.u16(packet.extTag);
    w.u16(static_cast<uint16_t>(packet.extList.size()));
    for (uint32_t entry : packet.extList) w.u32(entry);
  }
  w.u16(static_cast<uint16_t>(packet.payload.size()));
  w.bytes(packet.payload);
  *out = std::move(buffer);
  return true;
}

bool KemVideoMediaPacket::unpack(const uint8_t* data, size_t size, MediaVideoPacket* packet,
                                 uint32_t link_value, int64_t receive_ms, uint8_t local_flags) {
  if (packet == nullptr) return false;
  Reader in(data, declaredLength(data, size));
  if (!in.skip(kFixedSize)) return false;
  packet->uid = in.u32At(10);
  packet->seq = in.u16At(14);
  packet->aux = in.u16At(16);
  packet->frameStamp = in.u32At(18);
  packet->framePackets = in.u16At(22);
  packet->frameIndex = in.u16At(24);
  const uint8_t kind_and_stream = in.u8At(26);
  packet->frameKind = static_cast<uint8_t>(kind_and_stream >> 4);
  packet->streamNo = static_cast<uint8_t>(kind_and_stream & 0x0F);
  packet->frameMode = in.u8At(27);
  packet->streamCode = in.u8At(28);
  packet->tag = in.u8At(29);
  packet->flags = in.u32At(30);
  packet->hasExtension = (packet->flags & MediaVideoPacket::kFlagExtension) != 0;
  packet->extList.clear();
  if (packet->hasExtension) {
    packet->extTag = in.u16();
    const uint16_t count = in.u16();
    // The count is checked against the bytes before anything is reserved.
    if (!in.ok() || static_cast<size_t>(count) * 4 > in.remaining()) return false;
    for (uint16_t i = 0; i < count; ++i) packet->extList.push_back(in.u32());
  }
  const uint16_t payload_length = in.u16();
  if (!in.bytes(payload_length, &packet->payload)) return false;
  packet->payloadLength = payload_length;
  packet->receiveMs = receive_ms;
  packet->linkValue = link_value;
  packet->localFlags = local_flags;
  return true;
}

}  // namespace rtc
}  // namespace qovix
