#include "sek_sdk_private/src/qos_messages/qos_messages.h"

namespace qovix {
namespace rtc {

using commons::Packer;
using commons::Unpacker;

Unpacker& unpackShortVector(Unpacker& in, std::vector<uint16_t>& out) {
  uint16_t count = in.getUint16();
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    uint16_t value = in.getUint16();
    if (in.ok()) out.push_back(value);
  }
  return in;
}

void QosUserEntry::marshal(Packer& out) const {
  out.putUint32(uid).putUint16(value1).putUint16(value2).putUint64(value3);
  for (uint16_t stat : stats) out.putUint16(stat);
  out.putVector(list);
  out.putUint8(lost400).putUint8(lost800).putUint8(lost5000).putUint16(rtt).putUint16(value4);
}

void QosUserEntry::unmarshal(Unpacker& in) {
  in.get(uid).get(value1).get(value2).get(value3);
  for (uint16_t& stat : stats) in.get(stat);
  unpackShortVector(in, list);
  in.get(lost400).get(lost800).get(lost5000).get(rtt).get(value4);
}

void SpeakerLossReport::marshalBody(Packer& out) const {
  out.putUint32(value1).putUint32(value2).put(entry);
}

void SpeakerLossReport::unmarshalBody(Unpacker& in) { in.get(value1).get(value2).get(entry); }

void PeerQosMessage::marshalBody(Packer& out) const {
  size_t count = hasQuality ? static_cast<size_t>(kFieldCount) : kShortFormFields;
  for (size_t i = 0; i < count; ++i) out.putUint32(fields[i]);
}

void PeerQosMessage::unmarshalBody(Unpacker& in) {
  for (size_t i = 0; i < kShortFormFields; ++i) in.get(fields[i]);
  // The reader covers exactly one message, so its size is the length field.
  hasQuality = in.size() > kShortFormMaxLength;
  if (hasQuality) {
    in.get(fields[kDQuality]).get(fields[kUQuality]);
  } else {
    fields[kDQuality] = 0;
    fields[kUQuality] = 0;
  }
}

void ProbeMessage::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putString(payload);
}

void ProbeMessage::unmarshalBody(Unpacker& in) { in.get(cid).get(uid).get(payload); }

}  // namespace rtc
}  // namespace qovix
