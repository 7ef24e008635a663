#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

#include <cstring>

#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"

namespace qovix {
namespace rtc {

namespace {

// Writes what protobuf-c packs into memory sized beforehand. Bytes already
// where they belong (the event packed in place) are not copied again.
struct InPlaceBuffer {
  ProtobufCBuffer base;
  uint8_t* at;
};

void appendInPlace(ProtobufCBuffer* buffer, size_t length, const uint8_t* data) {
  auto* self = reinterpret_cast<InPlaceBuffer*>(buffer);
  if (self->at != data) std::memmove(self->at, data, length);
  self->at += length;
}

}  // namespace

std::string packEnvelope(int32_t id, ReportEventType& event) {
  // The event is packed straight into the envelope's bytes, at the end
  // where its msg goes, and protobuf-c writes the envelope around it: the
  // same bytes as packing the event apart and copying it in.
  const size_t size = event.packedSize();
  Io__Qovix__Pb__Message__Message envelope = IO__QOVIX__PB__MESSAGE__MESSAGE__INIT;
  envelope.id = id;
  envelope.msg.len = size;  // the packed size needs only the length
  std::string output(io__qovix__pb__message__message__get_packed_size(&envelope), '\0');
  if (output.empty()) return output;
  auto* out = reinterpret_cast<uint8_t*>(&output[0]);
  if (size > 0) {
    envelope.msg.data = out + output.size() - size;
    event.packTo(envelope.msg.data);
  }
  InPlaceBuffer buffer{{appendInPlace}, out};
  protobuf_c_message_pack_to_buffer(&envelope.base, &buffer.base);
  return output;
}

std::string packEnvelope(int32_t id, const std::string& packed_message) {
  // The envelope only lives for its pack, so it lies on the stack and its
  // msg points at the packed event instead of holding a copy of it.
  Io__Qovix__Pb__Message__Message envelope = IO__QOVIX__PB__MESSAGE__MESSAGE__INIT;
  envelope.id = id;
  if (!packed_message.empty()) {
    envelope.msg.len = packed_message.size();
    envelope.msg.data = reinterpret_cast<uint8_t*>(const_cast<char*>(packed_message.data()));
  }
  std::string output(io__qovix__pb__message__message__get_packed_size(&envelope), '\0');
  if (!output.empty()) {
    io__qovix__pb__message__message__pack(&envelope, reinterpret_cast<uint8_t*>(&output[0]));
  }
  return output;
}

}  // namespace rtc
}  // namespace qovix
