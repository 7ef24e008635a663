#include "sek_sdk_private/src/call_engine/lastmile/lastmile_messages.h"

namespace qovix {
namespace rtc {
namespace {

void putMap(commons::Packer& out, const LastmileMap& map) {
  out.putUint16(static_cast<uint16_t>(map.size()));
  for (const auto& entry : map) out.putUint8(entry.first).putUint32(entry.second);
}

// Of repeated keys the first value stays.
void getMap(commons::Unpacker& in, LastmileMap& map) {
  map.clear();
  const uint16_t count = in.getUint16();
  if (count > kMaxMapEntries) {
    in.fail();
    return;
  }
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    const uint8_t key = in.getUint8();
    const uint32_t value = in.getUint32();
    if (in.ok()) map.emplace(key, value);
  }
}

}  // namespace

void DetectionRequest::marshalBody(commons::Packer& out) const {
  out.putUint32(version).putUint32(downlinkKbps).putUint32(downlinkDurationMs);
  out.putString(ticket).putUint32(uplinkValue).putUint64(sendTimeMs);
}

void DetectionRequest::unmarshalBody(commons::Unpacker& in) {
  in.get(version)
      .get(downlinkKbps)
      .get(downlinkDurationMs)
      .get(ticket)
      .get(uplinkValue)
      .get(sendTimeMs);
}

void DetectionResponse::marshalBody(commons::Packer& out) const {
  out.putUint32(version).putUint32(code).putUint64(unused);
  putMap(out, details);
}

void DetectionResponse::unmarshalBody(commons::Unpacker& in) {
  in.get(version).get(code).get(unused);
  getMap(in, details);
}

LastmileMap DetectionResponse::detailsPassedOn() const {
  LastmileMap out;
  auto it = details.find(0);
  if (it != details.end()) out.emplace(it->first, it->second);
  return out;
}

void DetectionData::marshalBody(commons::Packer& out) const {
  out.putUint32(seq).putUint32(version).putString(padding);
}

void DetectionData::unmarshalBody(commons::Unpacker& in) { in.get(seq).get(version).get(padding); }

void DetectionStat::marshalBody(commons::Packer& out) const {
  out.putUint32(unused).putUint32(version);
  putMap(out, stats);
}

void DetectionStat::unmarshalBody(commons::Unpacker& in) {
  in.get(unused).get(version);
  getMap(in, stats);
}

uint32_t DetectionStat::uplinkKbps() const {
  auto it = stats.find(2);
  return it != stats.end() ? it->second : 0;
}

void DetectionPing::marshalBody(commons::Packer& out) const {
  out.putUint32(seq).putUint64(sendTimeMs).putString(padding);
}

void DetectionPing::unmarshalBody(commons::Unpacker& in) {
  in.get(seq).get(sendTimeMs).get(padding);
}

void DetectionPong::marshalBody(commons::Packer& out) const {
  out.putUint32(seq).putUint64(echoTimeMs).putUint64(serverTimeMs).putString(padding);
}

void DetectionPong::unmarshalBody(commons::Unpacker& in) {
  in.get(seq).get(echoTimeMs).get(serverTimeMs).get(padding);
}

}  // namespace rtc
}  // namespace qovix
