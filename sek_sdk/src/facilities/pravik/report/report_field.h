#ifndef SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_FIELD_H_
#define SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_FIELD_H_

// Binds one string or bytes field of a protobuf-c report message to the SDK's
// own strings. The binding copies the field's content when it is made; the
// caller edits that copy and store() writes it back into the message in
// protobuf-c's memory form. Everything store() writes is allocated with
// malloc, so the message's free_unpacked (default allocator) frees it.
//
// Texts stored into string fields are made valid UTF-8 first (every bad
// sequence becomes U+FFFD): a proto3 parser refuses a whole message whose
// string field is not UTF-8. Bytes fields are stored as they are.

#include <protobuf-c/protobuf-c.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace qovix {
namespace rtc {

class ReportField {
 public:
  // Repeated string field: its count and its array of texts.
  ReportField(size_t* count_ref, char*** string_array_ref);
  // Single string field: its text pointer.
  explicit ReportField(char** string_slot);
  // Single bytes field.
  explicit ReportField(ProtobufCBinaryData* binary_field);
  // Repeated bytes field: its count and its array of byte blocks.
  ReportField(size_t* count_ref, ProtobufCBinaryData** binary_array_ref);

  // The message is not touched.
  ~ReportField() = default;
  ReportField(ReportField&&) = default;
  ReportField& operator=(ReportField&&) = default;
  ReportField(const ReportField&) = delete;
  ReportField& operator=(const ReportField&) = delete;

  // Bind to another field as the matching constructor does, keeping the
  // room of the working copies (spare bindings are refilled so). Nothing is
  // detached first.
  void rebind(size_t* count_ref, char*** string_array_ref);
  void rebind(char** string_slot) {
    // The most common rebinding: inline, with its load() done here.
    unbind();
    string_slot_ = string_slot;
    if (*string_slot_ != nullptr && **string_slot_ != '\0') value_ = *string_slot_;
  }
  void rebind(ProtobufCBinaryData* binary_field);
  void rebind(size_t* count_ref, ProtobufCBinaryData** binary_array_ref);

  // Replaces the bound field's content with fresh copies of the working
  // copy, freeing what the field held before.
  void store();

  // Points the bound field at the working copy instead of storing a copy of
  // it: nothing is allocated for valid UTF-8 (other text is repaired into a
  // copy of the binding's own). What the field held before is freed as
  // store() frees it, unless it is this binding's own. Until detach(), the
  // message must not be freed by free_unpacked, and its text fields are only
  // valid while the working copy is left as it is.
  void attach();
  // Gives the field back its default when it still holds what attach() put
  // there; anything else in it is left alone.
  void detach();

  bool repeated() const { return count_ref_ != nullptr; }
  // The message member this binding writes (one per field).
  const void* target() const {
    if (string_array_ref_ != nullptr) return string_array_ref_;
    if (string_slot_ != nullptr) return string_slot_;
    if (binary_field_ != nullptr) return binary_field_;
    return binary_array_ref_;
  }
  // Working copy of a single field.
  std::string& value() { return value_; }
  // Working copy of a repeated field.
  std::vector<std::string>& values() { return values_; }

 private:
  // Forgets the bound field and empties the working copies.
  void unbind() {
    count_ref_ = nullptr;
    string_array_ref_ = nullptr;
    string_slot_ = nullptr;
    binary_field_ = nullptr;
    binary_array_ref_ = nullptr;
    value_.clear();
    values_.clear();
    attached_ = nullptr;
    repaired_.clear();
    repaired_values_.clear();
  }
  // Copies the bound field's content into the working copies.
  void load();

  size_t* count_ref_ = nullptr;
  char*** string_array_ref_ = nullptr;
  char** string_slot_ = nullptr;
  ProtobufCBinaryData* binary_field_ = nullptr;
  ProtobufCBinaryData** binary_array_ref_ = nullptr;
  std::vector<std::string> values_;
  std::string value_;
  // What attach() put into the field (its text, array or data), or null.
  const void* attached_ = nullptr;
  // Texts that had to be repaired, and the arrays attach() hands the field.
  std::string repaired_;
  std::vector<std::string> repaired_values_;
  std::vector<char*> text_array_;
  std::vector<ProtobufCBinaryData> data_array_;
};

// Sets a bytes field to a malloc'd copy of `text`, freeing the data it held
// before. An empty text leaves the field as it is.
// (Its name predates the lowerCamelCase convention; callers know it so.)
void CopyStringToBinaryField(  // NOLINT(readability-identifier-naming)
    ProtobufCBinaryData* binary_field, const std::string& text);

// A malloc'd message of `descriptor` holding its defaults. Once linked into a
// message it belongs to that message, whose free_unpacked frees it.
ProtobufCMessage* newReportMessage(const ProtobufCMessageDescriptor& descriptor);

// Appends a new message of `descriptor` to a repeated message field (its
// count and array) and returns it for filling.
template <typename M>
M* appendReportMessage(size_t* count, M*** array, const ProtobufCMessageDescriptor& descriptor) {
  void* grown = realloc(static_cast<void*>(*array), (*count + 1) * sizeof(M*));
  if (grown == nullptr) abort();
  *array = static_cast<M**>(grown);
  M* item = reinterpret_cast<M*>(newReportMessage(descriptor));
  (*array)[(*count)++] = item;
  return item;
}

// Whether `text` is well-formed UTF-8.
bool isValidUtf8(const std::string& text);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD (one
// replacement per maximal ill-formed subpart).
std::string toValidUtf8(const std::string& text);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_FIELD_H_
