#include "sek_sdk/src/facilities/stats_events/reporter/report_field_table.h"

namespace qovix {
namespace rtc {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameNameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lowerAscii(*a) != lowerAscii(*b)) return false;
  }
  return *a == *b;
}

bool holdsText(const ProtobufCFieldDescriptor& field) {
  return field.type == PROTOBUF_C_TYPE_STRING || field.type == PROTOBUF_C_TYPE_BYTES;
}

template <typename T>
void store(void* at, int64_t value) {
  *static_cast<T*>(at) = static_cast<T>(value);
}

}  // namespace

bool writeReportNumber(ProtobufCMessage* message, const ProtobufCFieldDescriptor& field,
                       int64_t value) {
  if (message == nullptr || field.label == PROTOBUF_C_LABEL_REPEATED) return false;
  void* at = reinterpret_cast<char*>(message) + field.offset;
  switch (field.type) {
    case PROTOBUF_C_TYPE_INT32:
    case PROTOBUF_C_TYPE_SINT32:
    case PROTOBUF_C_TYPE_SFIXED32:
    case PROTOBUF_C_TYPE_ENUM:
      store<int32_t>(at, value);
      return true;
    case PROTOBUF_C_TYPE_UINT32:
    case PROTOBUF_C_TYPE_FIXED32:
      store<uint32_t>(at, value);
      return true;
    case PROTOBUF_C_TYPE_INT64:
    case PROTOBUF_C_TYPE_SINT64:
    case PROTOBUF_C_TYPE_SFIXED64:
      store<int64_t>(at, value);
      return true;
    case PROTOBUF_C_TYPE_UINT64:
    case PROTOBUF_C_TYPE_FIXED64:
      store<uint64_t>(at, value);
      return true;
    case PROTOBUF_C_TYPE_BOOL:
      store<protobuf_c_boolean>(at, value);
      return true;
    case PROTOBUF_C_TYPE_FLOAT:
      store<float>(at, value);
      return true;
    case PROTOBUF_C_TYPE_DOUBLE:
      store<double>(at, value);
      return true;
    case PROTOBUF_C_TYPE_STRING:
    case PROTOBUF_C_TYPE_BYTES:
    case PROTOBUF_C_TYPE_MESSAGE:
      break;
  }
  return false;
}

const ProtobufCFieldDescriptor* findReportField(const ProtobufCMessageDescriptor& message,
                                                const char* name, bool text, bool repeated) {
  for (unsigned i = 0; i < message.n_fields; ++i) {
    const ProtobufCFieldDescriptor& field = message.fields[i];
    if (!sameNameIgnoringCase(field.name, name)) continue;
    const bool is_repeated = field.label == PROTOBUF_C_LABEL_REPEATED;
    const bool is_number = !holdsText(field) && field.type != PROTOBUF_C_TYPE_MESSAGE;
    if (is_repeated != repeated || (text ? !holdsText(field) : !is_number)) return nullptr;
    return &field;
  }
  return nullptr;
}

}  // namespace rtc
}  // namespace qovix
