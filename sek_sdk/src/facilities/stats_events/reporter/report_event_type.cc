#include "sek_sdk/src/facilities/stats_events/reporter/report_event_type.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace qovix {
namespace rtc {
namespace {

// Field number 0 is no field, yet the runtime takes it in a tag of more than
// one byte and keeps it as an unknown field, which it writes back in the one
// byte form it refuses: such a message would save into a file that no longer
// loads. Sub-messages are searched too.
bool holdsFieldZero(const ProtobufCMessage* message) {
  for (unsigned i = 0; i < message->n_unknown_fields; ++i) {
    if (message->unknown_fields[i].tag == 0) return true;
  }
  const auto* base = reinterpret_cast<const char*>(message);
  const ProtobufCMessageDescriptor* descriptor = message->descriptor;
  for (unsigned i = 0; i < descriptor->n_fields; ++i) {
    const ProtobufCFieldDescriptor& field = descriptor->fields[i];
    if (field.type != PROTOBUF_C_TYPE_MESSAGE) continue;
    if ((field.flags & PROTOBUF_C_FIELD_FLAG_ONEOF) != 0 &&
        *reinterpret_cast<const uint32_t*>(base + field.quantifier_offset) != field.id) {
      continue;
    }
    if (field.label == PROTOBUF_C_LABEL_REPEATED) {
      const size_t count = *reinterpret_cast<const size_t*>(base + field.quantifier_offset);
      auto* const* items = *reinterpret_cast<ProtobufCMessage* const* const*>(base + field.offset);
      for (size_t j = 0; j < count; ++j) {
        if (holdsFieldZero(items[j])) return true;
      }
    } else {
      const auto* sub = *reinterpret_cast<const ProtobufCMessage* const*>(base + field.offset);
      if (sub != nullptr && holdsFieldZero(sub)) return true;
    }
  }
  return false;
}

// Bindings per block: most events fill fewer text fields.
constexpr size_t kBlockRoom = 16;
// Spare blocks kept per thread, and the room of a working text kept with a
// spare binding: a thread converts one event at a time, with texts of tens
// of bytes.
constexpr size_t kSpareBlocks = 4;
constexpr size_t kSpareTextRoom = 1024;

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameNameIgnoringCase(const char* field_name, std::string_view name) {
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
int compareFieldName(const char* field_name, std::string_view name) {
  for (size_t i = 0;; ++i) {
    const auto a = static_cast<unsigned char>(field_name[i]);
    if (i == name.size()) return a == 0 ? 0 : 1;
    const auto b = static_cast<unsigned char>(name[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return -1;  // the field name ended where the name has a zero
  }
}

// Exact spellings found before, per thread: a converter asks for the same
// few names of each event it converts, so most look-ups end here after
// one hash and one comparison instead of a binary search. An entry is only
// a guess, checked against the field's name.
struct FoundName {
  const ProtobufCMessageDescriptor* descriptor = nullptr;
  uint64_t hash = 0;
  unsigned index = 0;
  size_t length = 0;  // of the field's name
  bool exact = true;  // spelt as the field is; else it differs in case
};
constexpr size_t kFoundNameSlots = 256;  // a power of two

FoundName& foundNameSlot(const ProtobufCMessageDescriptor* descriptor, uint64_t hash) {
  thread_local FoundName slots[kFoundNameSlots];
  const uint64_t mixed = hash ^ (reinterpret_cast<uintptr_t>(descriptor) >> 4);
  return slots[(mixed ^ (mixed >> 29)) & (kFoundNameSlots - 1)];
}

// Only a guess needs it: the length and the first and last eight bytes,
// which tell apart the names of one message, in a few instructions.
uint64_t nameHash(std::string_view name) {
  uint64_t head = 0;
  uint64_t tail = 0;
  const size_t size = name.size();
  if (size >= sizeof(head)) {
    std::memcpy(&head, name.data(), sizeof(head));
    std::memcpy(&tail, name.data() + size - sizeof(tail), sizeof(tail));
  } else if (size >= sizeof(uint32_t)) {
    // Most names are short: two overlapping halves hold all their bytes.
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, name.data(), sizeof(low));
    std::memcpy(&high, name.data() + size - sizeof(high), sizeof(high));
    head = uint64_t{low} | uint64_t{high} << 32;
  } else if (size > 0) {
    head = uint64_t{static_cast<unsigned char>(name[0])} |
           uint64_t{static_cast<unsigned char>(name[size / 2])} << 8 |
           uint64_t{static_cast<unsigned char>(name[size - 1])} << 16;
  }
  const uint64_t hash =
      (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ name.size();
  return hash ^ (hash >> 32);
}

// The memory of the last message freed on this thread, kept for the next
// event's: converting is a steady stream of events, one at a time.
struct SpareMessage {
  SpareMessage() = default;
  SpareMessage(const SpareMessage&) = delete;
  SpareMessage& operator=(const SpareMessage&) = delete;
  ~SpareMessage() { free(memory); }
  void* memory = nullptr;
  size_t size = 0;
};

SpareMessage& spareMessage() {
  thread_local SpareMessage spare;
  return spare;
}

// free_unpacked through this frees everything but the message itself.
void* allocateWithMalloc(void* /*kept*/, size_t size) { return malloc(size); }
void freeAllButKept(void* kept, void* pointer) {
  if (pointer != kept) free(pointer);
}

// memcmp(a, b, size) == 0 for the short sizes of field names, without a call:
// eight bytes at a time, the last eight overlapping the ones before.
bool sameBytes(const char* a, const char* b, size_t size) {
  if (size < sizeof(uint64_t)) {
    if (size >= sizeof(uint32_t)) {
      uint32_t u;
      uint32_t v;
      uint32_t w;
      uint32_t z;
      std::memcpy(&u, a, sizeof(u));
      std::memcpy(&v, b, sizeof(v));
      std::memcpy(&w, a + size - sizeof(w), sizeof(w));
      std::memcpy(&z, b + size - sizeof(z), sizeof(z));
      return ((u ^ v) | (w ^ z)) == 0;
    }
    for (size_t i = 0; i < size; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  uint64_t x;
  uint64_t y;
  for (size_t i = 0; i + sizeof(x) < size; i += sizeof(x)) {
    std::memcpy(&x, a + i, sizeof(x));
    std::memcpy(&y, b + i, sizeof(y));
    if (x != y) return false;
  }
  std::memcpy(&x, a + size - sizeof(x), sizeof(x));
  std::memcpy(&y, b + size - sizeof(y), sizeof(y));
  return x == y;
}

// The members through which a message of one type can hold memory of its
// own, as protobuf-c's free_unpacked sees them: a member holds memory when it
// is neither null nor its field's default. Made once per type and thread.
struct OwnedMembers {
  struct Member {
    size_t offset;         // of the pointer in the message
    const void* default_;  // the pointer that owns nothing besides null
  };
  const ProtobufCMessageDescriptor* descriptor = nullptr;
  // A oneof is left to free_unpacked: which member is live depends on its case.
  bool has_oneof = false;
  std::vector<Member> members;
};
constexpr size_t kOwnedMemberSlots = 64;  // a power of two

const OwnedMembers& ownedMembers(const ProtobufCMessageDescriptor& descriptor) {
  thread_local OwnedMembers slots[kOwnedMemberSlots];
  const auto key = reinterpret_cast<uintptr_t>(&descriptor);
  OwnedMembers& slot = slots[((key >> 4) ^ (key >> 10)) & (kOwnedMemberSlots - 1)];
  if (slot.descriptor == &descriptor) return slot;
  slot.descriptor = &descriptor;
  slot.has_oneof = false;
  slot.members.clear();
  for (unsigned i = 0; i < descriptor.n_fields; ++i) {
    const ProtobufCFieldDescriptor& field = descriptor.fields[i];
    if ((field.flags & PROTOBUF_C_FIELD_FLAG_ONEOF) != 0) slot.has_oneof = true;
    if (field.label == PROTOBUF_C_LABEL_REPEATED) {
      slot.members.push_back({field.offset, nullptr});
    } else if (field.type == PROTOBUF_C_TYPE_STRING || field.type == PROTOBUF_C_TYPE_MESSAGE) {
      slot.members.push_back({field.offset, field.default_value});
    } else if (field.type == PROTOBUF_C_TYPE_BYTES) {
      const auto* fallback = static_cast<const ProtobufCBinaryData*>(field.default_value);
      slot.members.push_back({field.offset + offsetof(ProtobufCBinaryData, data),
                              fallback != nullptr ? fallback->data : nullptr});
    }
  }
  return slot;
}

// Whether free_unpacked would free nothing but the message itself; the walk
// over the few pointer members is much shorter than its walk over every
// field.
bool holdsOnlyItself(const ProtobufCMessage* message) {
  if (message->n_unknown_fields != 0 || message->unknown_fields != nullptr) return false;
  const OwnedMembers& owned = ownedMembers(*message->descriptor);
  if (owned.has_oneof) return false;
  const char* base = reinterpret_cast<const char*>(message);
  for (const OwnedMembers::Member& member : owned.members) {
    const void* pointer;
    std::memcpy(&pointer, base + member.offset, sizeof(pointer));
    if (pointer != nullptr && pointer != member.default_) return false;
  }
  return true;
}

bool isText(const ProtobufCFieldDescriptor& field) {
  return field.type == PROTOBUF_C_TYPE_STRING || field.type == PROTOBUF_C_TYPE_BYTES;
}

}  // namespace

ReportEventType::ReportEventType(const ProtobufCMessageDescriptor& descriptor)
    : descriptor_(descriptor), first_block_(takeSpareBlock()) {
  SpareMessage& spare = spareMessage();
  if (spare.memory != nullptr && spare.size >= descriptor_.sizeof_message) {
    message_ = static_cast<ProtobufCMessage*>(spare.memory);
    spare.memory = nullptr;
    spare.size = 0;
    protobuf_c_message_init(&descriptor_, message_);
  } else {
    // malloc'd, because protobuf-c's free_unpacked releases it with free.
    message_ = newReportMessage(descriptor_);
  }
}

ReportEventType::~ReportEventType() {
  dropBindings();
  SpareMessage& spare = spareMessage();
  // Most events hold nothing once their texts are taken back: their
  // message is kept or freed without free_unpacked's walk.
  const bool only_itself = holdsOnlyItself(message_);
  if (spare.size < descriptor_.sizeof_message) {
    if (!only_itself) {
      ProtobufCAllocator keep_message{allocateWithMalloc, freeAllButKept, message_};
      protobuf_c_message_free_unpacked(message_, &keep_message);
    }
    free(spare.memory);
    spare.memory = message_;
    spare.size = descriptor_.sizeof_message;
  } else if (only_itself) {
    free(message_);
  } else {
    protobuf_c_message_free_unpacked(message_, nullptr);
  }
  giveBackBlock(std::move(first_block_));
  for (Block& block : more_blocks_) giveBackBlock(std::move(block));
}

std::vector<ReportEventType::Block>& ReportEventType::sparePool() {
  thread_local std::vector<Block> spares;
  return spares;
}

ReportEventType::Block ReportEventType::takeSpareBlock() {
  std::vector<Block>& spares = sparePool();
  if (spares.empty()) return Block();
  Block block = std::move(spares.back());
  spares.pop_back();
  return block;
}

void ReportEventType::giveBackBlock(Block&& block) {
  std::vector<Block>& spares = sparePool();
  if (block.bindings.capacity() == 0 || spares.size() >= kSpareBlocks) return;
  // Every binding of the block has been through dropBindings(), which let
  // go of an outsized working text.
  block.used = 0;
  spares.push_back(std::move(block));
}

void ReportEventType::dropBindings() {
  // The message's texts point at the bindings' own: they are taken back
  // before free_unpacked, which frees only what is the message's. The
  // bindings become spares, which are only rebound, never read: an
  // outsized working text is let go of in the same pass.
  forEachBinding([](Binding& binding) {
    binding.field.detach();
    std::string& text = binding.field.value();
    if (text.capacity() > kSpareTextRoom) std::string().swap(text);
  });
  first_block_.used = 0;
  for (Block& block : more_blocks_) block.used = 0;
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
  // attach() leaves alone what the binding itself put in; only another
  // spelling's text must be taken back first, or it would be freed.
  if (aliased_) forEachBinding([](Binding& binding) { binding.field.detach(); });
  forEachBinding([this](Binding& binding) {
    bool overwritten = false;
    if (aliased_) {
      forEachBinding([&](const Binding& other) {
        if (&other != &binding && other.target == binding.target && other.name() > binding.name()) {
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
  if (unpacked != nullptr && holdsFieldZero(unpacked)) {
    protobuf_c_message_free_unpacked(unpacked, nullptr);
    unpacked = nullptr;
  }
  protobuf_c_message_free_unpacked(message_, nullptr);
  message_ = unpacked != nullptr ? unpacked : newReportMessage(descriptor_);
  return unpacked != nullptr;
}

void ReportEventType::reset() {
  dropBindings();
  protobuf_c_message_free_unpacked(message_, nullptr);
  message_ = newReportMessage(descriptor_);
}

const ProtobufCFieldDescriptor* ReportEventType::findField(std::string_view name, bool repeated,
                                                           bool* exact) const {
  *exact = false;
  if (message_ == nullptr || name.empty() || descriptor_.n_fields == 0) return nullptr;
  auto wanted = [repeated](const ProtobufCFieldDescriptor* field) {
    return (field->label == PROTOBUF_C_LABEL_REPEATED) == repeated && isText(*field);
  };
  const uint64_t hash = nameHash(name);
  FoundName& found = foundNameSlot(&descriptor_, hash);
  // A field name of the same length holds no zero byte, so a byte-wise
  // comparison of that length decides, and never reads past the name.
  if (found.descriptor == &descriptor_ && found.hash == hash && found.length == name.size() &&
      found.index < descriptor_.n_fields) {
    const ProtobufCFieldDescriptor& field = descriptor_.fields[found.index];
    if (found.exact ? sameBytes(field.name, name.data(), name.size())
                    : sameNameIgnoringCase(field.name, name)) {
      *exact = found.exact;
      return wanted(&field) ? &field : nullptr;
    }
  }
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
    if (order == 0) {
      *exact = true;
      found = {&descriptor_, hash, descriptor_.fields_sorted_by_name[middle], name.size(), true};
      return wanted(&field) ? &field : nullptr;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // No field name holds a zero byte (and the walk below must not meet one).
  if (name.find('\0') != std::string_view::npos) return nullptr;
  const char first = upperAscii(name[0]);
  for (unsigned i = 0; i < descriptor_.n_fields; ++i) {
    const ProtobufCFieldDescriptor& field = descriptor_.fields[i];
    if (upperAscii(field.name[0]) != first) continue;
    // A field of another kind with this name does not end the walk; as no
    // later field can match, the answer is then null.
    if (sameNameIgnoringCase(field.name, name) && wanted(&field)) {
      // Converters spell some names in other case: remembered as well.
      found = {&descriptor_, hash, i, name.size(), false};
      return &field;
    }
  }
  return nullptr;
}

ReportField* ReportEventType::bind(std::string_view name, bool repeated) {
  bool exact = false;
  const ProtobufCFieldDescriptor* field = findField(name, repeated, &exact);
  if (field == nullptr) return nullptr;
  const char* field_name = exact ? field->name : nullptr;
  char* base = reinterpret_cast<char*>(message_);
  void* member = base + field->offset;
  // Most fields are asked for once: a field not bound yet needs no walk.
  const auto index = static_cast<size_t>(field - descriptor_.fields);
  const uint64_t bit = index < 64 ? uint64_t{1} << index : 0;
  if (bit == 0 || (bound_fields_ & bit) != 0) {
    ReportField* found = nullptr;
    forEachBinding([&](Binding& binding) {
      if (found == nullptr && binding.target == member) {
        if (binding.name() == name) {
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
    if (bytes) return addBinding(field_name, name, static_cast<ProtobufCBinaryData*>(member));
    return addBinding(field_name, name, static_cast<char**>(member));
  }
  auto* count = reinterpret_cast<size_t*>(base + field->quantifier_offset);
  if (bytes) return addBinding(field_name, name, count, static_cast<ProtobufCBinaryData**>(member));
  return addBinding(field_name, name, count, static_cast<char***>(member));
}

template <typename... Args>
ReportField* ReportEventType::addBinding(const char* field_name, std::string_view name,
                                         Args... field_args) {
  // Blocks fill in order: the first one with room takes the binding.
  Block* block = &first_block_;
  for (size_t i = 0; block->used == kBlockRoom; ++i) {
    if (i == more_blocks_.size()) more_blocks_.push_back(takeSpareBlock());
    block = &more_blocks_[i];
  }
  if (block->bindings.capacity() == 0) block->bindings.reserve(kBlockRoom);
  Binding* binding;
  if (block->used < block->bindings.size()) {
    binding = &block->bindings[block->used];
    binding->rebind(field_name, name, field_args...);
  } else {
    binding = &block->bindings.emplace_back(field_name, name, field_args...);
  }
  ++block->used;
  return &binding->field;
}

std::string* ReportEventType::field(std::string_view name) {
  ReportField* binding = bind(name, false);
  return binding != nullptr ? &binding->value() : nullptr;
}

std::vector<std::string>* ReportEventType::repeatedField(std::string_view name) {
  ReportField* binding = bind(name, true);
  return binding != nullptr ? &binding->values() : nullptr;
}

}  // namespace rtc
}  // namespace qovix
