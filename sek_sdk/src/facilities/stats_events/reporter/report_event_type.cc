#include "sek_sdk/src/facilities/stats_events/reporter/report_event_type.h"

#include <algorithm>
#include <cstdint>

namespace qovix {
namespace rtc {
namespace {

// Bindings per block: most events fill fewer text fields.
constexpr size_t kBlockRoom = 16;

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

// Answers as strcmp(field_name, name) would, for a `name` that may hold zero
// bytes (it then matches no field name); never reads past the field name.
int compareFieldName(const char* field_name, const std::string& name) {
  for (size_t i = 0;; ++i) {
    const auto a = static_cast<unsigned char>(field_name[i]);
    if (i == name.size()) return a == 0 ? 0 : 1;
    const auto b = static_cast<unsigned char>(name[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return -1;  // the field name ended where the name has a zero
  }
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
  dropBindings();
  protobuf_c_message_free_unpacked(message_, nullptr);
}

void ReportEventType::dropBindings() {
  // The message's texts point at the bindings' own: they are taken back
  // before free_unpacked, which frees only what is the message's.
  forEachBinding([](Binding& binding) { binding.field.detach(); });
  first_block_.clear();
  more_blocks_.clear();
  aliased_ = false;
  bound_fields_ = 0;
}

int ReportEventType::pack(std::string* output) {
  const size_t size = packedSize();
  if (size == 0) return 0;
  output->resize(size);
  packTo(reinterpret_cast<uint8_t*>(&(*output)[0]));
  return static_cast<int>(size);
}

void ReportEventType::packTo(uint8_t* out) const { protobuf_c_message_pack(message_, out); }

size_t ReportEventType::packedSize() {
  // The message's text fields point at the bindings' working copies rather
  // than at copies of them: packing is all the texts are needed for.
  // Bindings are attached as if in the byte order of their names: of
  // several spellings of one field, the one sorting last decides its
  // content. Only that one is attached; the others would be overwritten.
  forEachBinding([](Binding& binding) { binding.field.detach(); });
  forEachBinding([this](Binding& binding) {
    bool overwritten = false;
    if (aliased_) {
      forEachBinding([&](const Binding& other) {
        if (&other != &binding && other.target == binding.target && other.name > binding.name) {
          overwritten = true;
        }
      });
    }
    if (!overwritten) binding.field.attach();
  });
  return protobuf_c_message_get_packed_size(message_);
}

bool ReportEventType::unpack(const uint8_t* data, size_t size) {
  dropBindings();
  ProtobufCMessage* unpacked = protobuf_c_message_unpack(&descriptor_, nullptr, size, data);
  protobuf_c_message_free_unpacked(message_, nullptr);
  message_ = unpacked != nullptr ? unpacked : newReportMessage(descriptor_);
  return unpacked != nullptr;
}

void ReportEventType::reset() {
  dropBindings();
  protobuf_c_message_free_unpacked(message_, nullptr);
  message_ = newReportMessage(descriptor_);
}

const ProtobufCFieldDescriptor* ReportEventType::findField(const std::string& name,
                                                           bool repeated) const {
  if (message_ == nullptr || name.empty() || descriptor_.n_fields == 0) return nullptr;
  auto wanted = [repeated](const ProtobufCFieldDescriptor* field) {
    return (field->label == PROTOBUF_C_LABEL_REPEATED) == repeated && isText(*field);
  };
  // Converters mostly spell names as the schema does: the descriptor's
  // sorted index finds those at once. No message has two field names that
  // differ only in case, so an exact match is the only match.
  unsigned low = 0;
  unsigned high = descriptor_.n_fields;
  while (low < high) {
    const unsigned middle = low + (high - low) / 2;
    const ProtobufCFieldDescriptor& field =
        descriptor_.fields[descriptor_.fields_sorted_by_name[middle]];
    const int order = compareFieldName(field.name, name);
    if (order == 0) return wanted(&field) ? &field : nullptr;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // No field name holds a zero byte (and the walk below must not meet one).
  if (name.find('\0') != std::string::npos) return nullptr;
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
  // Most fields are asked for once: a field not bound yet needs no walk.
  const auto index = static_cast<size_t>(field - descriptor_.fields);
  const uint64_t bit = index < 64 ? uint64_t{1} << index : 0;
  if (bit == 0 || (bound_fields_ & bit) != 0) {
    ReportField* found = nullptr;
    forEachBinding([&](Binding& binding) {
      if (found == nullptr && binding.target == member) {
        if (binding.name == name) {
          found = &binding.field;
        } else {
          aliased_ = true;
        }
      }
    });
    if (found != nullptr) return found;
  }
  bound_fields_ |= bit;

  const bool bytes = field->type == PROTOBUF_C_TYPE_BYTES;
  if (!repeated) {
    if (bytes) return addBinding(name, static_cast<ProtobufCBinaryData*>(member));
    return addBinding(name, static_cast<char**>(member));
  }
  auto* count = reinterpret_cast<size_t*>(base + field->quantifier_offset);
  if (bytes) return addBinding(name, count, static_cast<ProtobufCBinaryData**>(member));
  return addBinding(name, count, static_cast<char***>(member));
}

template <typename... Args>
ReportField* ReportEventType::addBinding(const std::string& name, Args... field_args) {
  std::vector<Binding>* block = more_blocks_.empty() ? &first_block_ : &more_blocks_.back();
  if (block->size() == block->capacity()) {
    if (block->capacity() == 0) {
      block->reserve(std::min<size_t>(descriptor_.n_fields, kBlockRoom));
    } else {
      block = &more_blocks_.emplace_back();
      block->reserve(kBlockRoom);
    }
  }
  return &block->emplace_back(name, field_args...).field;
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
