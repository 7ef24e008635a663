#include "sek_sdk/src/facilities/stats_events/reporter/report_event_type.h"

namespace qovix {
namespace rtc {
namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameNameIgnoringCase(const char* field_name, const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    // A shorter field name ends in a zero, which matches no character of
    // the name.
    if (field_name[i] != name[i] &&
        (field_name[i] == '\0' || upperAscii(field_name[i]) != upperAscii(name[i]))) {
      return false;
    }
  }
  return field_name[name.size()] == '\0';
}

bool isText(const ProtobufCFieldDescriptor& field) {
  return field.type == PROTOBUF_C_TYPE_STRING || field.type == PROTOBUF_C_TYPE_BYTES;
}

}  // namespace

ReportEventType::ReportEventType(const ProtobufCMessageDescriptor& descriptor)
    : descriptor_(descriptor) {
  // malloc'd, because protobuf-c's free_unpacked releases it with free.
  message_ = newReportMessage(descriptor_);
}

ReportEventType::~ReportEventType() {
  // Bindings only point into the message; drop them before it goes.
  bindings_.clear();
  protobuf_c_message_free_unpacked(message_, nullptr);
}

int ReportEventType::pack(std::string* output) {
  // Bindings are stored as if in the byte order of their names: of several
  // spellings of one field, the one sorting last decides its content. Only
  // that one needs storing; the others would be overwritten.
  for (Binding& binding : bindings_) {
    bool overwritten = false;
    if (aliased_) {
      for (const Binding& other : bindings_) {
        if (&other != &binding && other.field.target() == binding.field.target() &&
            other.name > binding.name) {
          overwritten = true;
          break;
        }
      }
    }
    if (!overwritten) binding.field.store();
  }
  const size_t size = protobuf_c_message_get_packed_size(message_);
  if (size == 0) return 0;
  output->resize(size);
  protobuf_c_message_pack(message_, reinterpret_cast<uint8_t*>(&(*output)[0]));
  return static_cast<int>(size);
}

bool ReportEventType::unpack(const uint8_t* data, size_t size) {
  bindings_.clear();
  aliased_ = false;
  ProtobufCMessage* unpacked = protobuf_c_message_unpack(&descriptor_, nullptr, size, data);
  protobuf_c_message_free_unpacked(message_, nullptr);
  message_ = unpacked != nullptr ? unpacked : newReportMessage(descriptor_);
  return unpacked != nullptr;
}

void ReportEventType::reset() {
  bindings_.clear();
  aliased_ = false;
  protobuf_c_message_free_unpacked(message_, nullptr);
  message_ = newReportMessage(descriptor_);
}

const ProtobufCFieldDescriptor* ReportEventType::findField(const std::string& name,
                                                           bool repeated) const {
  // No field name holds a zero byte.
  if (message_ == nullptr || name.empty() || descriptor_.n_fields == 0 ||
      name.find('\0') != std::string::npos) {
    return nullptr;
  }
  auto wanted = [repeated](const ProtobufCFieldDescriptor* field) {
    return (field->label == PROTOBUF_C_LABEL_REPEATED) == repeated && isText(*field);
  };
  // Converters mostly spell names as the schema does: the descriptor's
  // sorted index finds those at once. No message has two field names that
  // differ only in case, so an exact match is the only match.
  if (const ProtobufCFieldDescriptor* exact =
          protobuf_c_message_descriptor_get_field_by_name(&descriptor_, name.c_str())) {
    return wanted(exact) ? exact : nullptr;
  }
  const char first = upperAscii(name[0]);
  for (unsigned i = 0; i < descriptor_.n_fields; ++i) {
    const ProtobufCFieldDescriptor& field = descriptor_.fields[i];
    if (upperAscii(field.name[0]) != first) continue;
    // A field of another kind with this name does not end the walk; as no
    // later field can match, the answer is then null.
    if (sameNameIgnoringCase(field.name, name) && wanted(&field)) return &field;
  }
  return nullptr;
}

ReportField* ReportEventType::bind(const std::string& name, bool repeated) {
  const ProtobufCFieldDescriptor* field = findField(name, repeated);
  if (field == nullptr) return nullptr;
  char* base = reinterpret_cast<char*>(message_);
  void* member = base + field->offset;
  for (Binding& binding : bindings_) {
    if (binding.name == name) return &binding.field;
    if (binding.field.target() == member) aliased_ = true;
  }

  const bool bytes = field->type == PROTOBUF_C_TYPE_BYTES;
  if (!repeated) {
    if (bytes) {
      return &bindings_
                  .emplace_back(
                      Binding{name, ReportField(static_cast<ProtobufCBinaryData*>(member))})
                  .field;
    }
    return &bindings_.emplace_back(Binding{name, ReportField(static_cast<char**>(member))}).field;
  }
  auto* count = reinterpret_cast<size_t*>(base + field->quantifier_offset);
  if (bytes) {
    return &bindings_
                .emplace_back(
                    Binding{name, ReportField(count, static_cast<ProtobufCBinaryData**>(member))})
                .field;
  }
  return &bindings_.emplace_back(Binding{name, ReportField(count, static_cast<char***>(member))})
              .field;
}

std::string* ReportEventType::field(const std::string& name) {
  ReportField* binding = bind(name, false);
  return binding != nullptr ? &binding->value() : nullptr;
}

std::vector<std::string>* ReportEventType::repeatedField(const std::string& name) {
  ReportField* binding = bind(name, true);
  return binding != nullptr ? &binding->values() : nullptr;
}

}  // namespace rtc
}  // namespace qovix
