#include "sek_sdk/src/facilities/stats_events/reporter/report_event_type.h"

#include <cstring>

namespace qovix {
namespace rtc {
namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameNameIgnoringCase(const char* field_name, const std::string& name) {
  if (strlen(field_name) != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (field_name[i] != name[i] && upperAscii(field_name[i]) != upperAscii(name[i])) return false;
  }
  return true;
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
  fields_.clear();
  protobuf_c_message_free_unpacked(message_, nullptr);
}

int ReportEventType::pack(std::string* output) {
  for (auto& entry : fields_) entry.second.store();
  const size_t size = protobuf_c_message_get_packed_size(message_);
  if (size == 0) return 0;
  output->resize(size);
  protobuf_c_message_pack(message_, reinterpret_cast<uint8_t*>(&(*output)[0]));
  return static_cast<int>(size);
}

const ProtobufCFieldDescriptor* ReportEventType::findField(const std::string& name,
                                                           bool repeated) const {
  if (message_ == nullptr || name.empty() || descriptor_.n_fields == 0) return nullptr;
  for (unsigned i = 0; i < descriptor_.n_fields; ++i) {
    const ProtobufCFieldDescriptor& field = descriptor_.fields[i];
    if ((field.label == PROTOBUF_C_LABEL_REPEATED) != repeated) continue;
    // A field of another type with this name does not end the walk: in a
    // valid schema no later field can match, so the answer is null.
    if (sameNameIgnoringCase(field.name, name) && isText(field)) return &field;
  }
  return nullptr;
}

ReportField* ReportEventType::bind(const std::string& name, bool repeated) {
  const ProtobufCFieldDescriptor* field = findField(name, repeated);
  if (field == nullptr) return nullptr;
  auto found = fields_.find(name);
  if (found != fields_.end()) return &found->second;

  char* base = reinterpret_cast<char*>(message_);
  void* member = base + field->offset;
  const bool bytes = field->type == PROTOBUF_C_TYPE_BYTES;
  if (!repeated) {
    if (bytes) {
      return &fields_.emplace(name, ReportField(static_cast<ProtobufCBinaryData*>(member)))
                  .first->second;
    }
    return &fields_.emplace(name, ReportField(static_cast<char**>(member))).first->second;
  }
  auto* count = reinterpret_cast<size_t*>(base + field->quantifier_offset);
  if (bytes) {
    return &fields_.emplace(name, ReportField(count, static_cast<ProtobufCBinaryData**>(member)))
                .first->second;
  }
  return &fields_.emplace(name, ReportField(count, static_cast<char***>(member))).first->second;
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
