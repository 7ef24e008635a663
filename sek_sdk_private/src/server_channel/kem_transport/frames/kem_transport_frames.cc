#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_transport_frames.h"

namespace qovix {
namespace rtc {
namespace {

uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A u16 count at `at` of `elementSize`-byte elements: true when they all
// fit before `end`; `at` moves past them.
bool countFits(const uint8_t* data, size_t end, size_t* at, size_t element_size) {
  if (*at + 2 > end) return true;  // the message reader reports short data
  const size_t count = load16(data + *at);
  *at += 2;
  if (count * element_size > end - *at) return false;
  *at += count * element_size;
  return true;
}

bool countsFit(const uint8_t* data, size_t length, uint16_t uri) {
  size_t at = 6;
  switch (uri) {
    case 134:  // {uid, type, value}: 16 bytes each
      return countFits(data, length, &at, 16);
    case 147:  // cid, uid, word, sync; two u8->u32 maps; two u64; u32->u16 map
      at += 4 + 4 + 2 + 4;
      if (!countFits(data, length, &at, 5) || !countFits(data, length, &at, 5)) return false;
      at += 16;
      return countFits(data, length, &at, 6);
    case 159:  // u8, u32->u8 map
      at += 1;
      return countFits(data, length, &at, 5);
    default:
      return true;
  }
}

}  // namespace

KemDelivery checkKemDelivery(const uint8_t* data, size_t size) {
  KemDelivery delivery;
  if (data == nullptr || size < 6) return delivery;
  delivery.length = load16(data);
  if (delivery.length < 6) return delivery;
  if (delivery.length > size) {
    delivery.verdict = KemDeliveryVerdict::kTruncated;
    return delivery;
  }
  delivery.serverType = load16(data + 2);
  delivery.uri = load16(data + 4);
  delivery.verdict = countsFit(data, delivery.length, delivery.uri)
                         ? KemDeliveryVerdict::kOk
                         : KemDeliveryVerdict::kCountOverrun;
  return delivery;
}

const char* kemDeliveryVerdictText(KemDeliveryVerdict verdict) {
  switch (verdict) {
    case KemDeliveryVerdict::kOk:
      return "ok";
    case KemDeliveryVerdict::kTooShort:
      return "too short";
    case KemDeliveryVerdict::kTruncated:
      return "longer than delivered";
    case KemDeliveryVerdict::kCountOverrun:
      return "count overrun";
  }
  return "?";
}

bool KemStreamValuesNotification::read(commons::Unpacker& in) {
  value = in.getUint8();
  const uint16_t count = in.getUint16();
  if (!in.ok() || static_cast<size_t>(count) * 5 > in.remaining()) return false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint32_t uid = in.getUint32();
    const uint8_t v = in.getUint8();
    values.emplace(uid, v);
  }
  return in.ok();
}

void KemStreamValuesNotification::write(commons::Packer& out) const {
  out.putUint8(value).putMap(values);
}

std::string PeerReceiveReport::write() const {
  commons::Packer out;
  for (uint16_t slot : slots) out.putUint16(slot);
  out.putUint16(static_cast<uint16_t>(entries.size()));
  for (const Entry& entry : entries) {
    out.putUint16(entry.rate).putUint8(entry.kind).putUint8(entry.receivedKind);
    out.putMap(entry.values);
  }
  out.putMap(mapA).putMap(mapB);
  if (entries.size() > 65535 || out.finish() != 0) return std::string();
  return out.packed();
}

bool PeerReceiveReport::read(const std::string& payload) {
  if (payload.size() < kFixedSize) return false;
  commons::Unpacker in(payload.data(), payload.size(), 0);
  const uint16_t total = in.getUint16();
  if (total != payload.size()) return false;
  for (uint16_t& slot : slots) slot = in.getUint16();
  const uint16_t count = in.getUint16();
  if (count > kMaxEntries || static_cast<size_t>(count) * kEntrySize > in.remaining()) return false;
  entries.clear();
  entries.reserve(count);
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    Entry entry;
    entry.rate = in.getUint16();
    entry.kind = in.getUint8();
    entry.receivedKind = in.getUint8();
    const uint16_t values = in.getUint16();
    if (static_cast<size_t>(values) * 3 > in.remaining()) return false;
    for (uint16_t v = 0; v < values && in.ok(); ++v) {
      const uint8_t key = in.getUint8();
      entry.values.emplace(key, in.getUint16());
    }
    entries.push_back(std::move(entry));
  }
  uint16_t a = in.getUint16();
  if (!in.ok() || static_cast<size_t>(a) * 3 > in.remaining()) return false;
  for (uint16_t i = 0; i < a; ++i) {
    const uint8_t key = in.getUint8();
    mapA.emplace(key, in.getUint16());
  }
  uint16_t b = in.getUint16();
  if (!in.ok() || static_cast<size_t>(b) * 9 > in.remaining()) return false;
  for (uint16_t i = 0; i < b; ++i) {
    const uint8_t key = in.getUint8();
    mapB.emplace(key, in.getUint64());
  }
  return in.ok();
}

}  // namespace rtc
}  // namespace qovix
