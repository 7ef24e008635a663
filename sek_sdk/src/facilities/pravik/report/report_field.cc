#include "sek_sdk/src/facilities/pravik/report/report_field.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qovix {
namespace rtc {
namespace {

uint64_t load64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

uint32_t load32(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

// Whether every byte is below 0x80, from the OR of all of them: words read
// whole, the last one overlapping the ones before, so that the short texts
// of reports need no byte-by-byte tail.
bool allAscii(const uint8_t* bytes, size_t size) {
  if (size >= sizeof(uint64_t)) {
    uint64_t any = load64(bytes + size - sizeof(uint64_t));
    for (size_t i = 0; i + sizeof(uint64_t) < size; i += sizeof(uint64_t)) any |= load64(bytes + i);
    return (any & 0x8080808080808080ull) == 0;
  }
  if (size >= sizeof(uint32_t)) {
    return ((load32(bytes) | load32(bytes + size - sizeof(uint32_t))) & 0x80808080u) == 0;
  }
  uint8_t any = 0;
  for (size_t i = 0; i < size; ++i) any |= bytes[i];
  return (any & 0x80) == 0;
}

// isValidUtf8() with its usual answer, for ASCII text, decided here.
bool validUtf8(const std::string& text) {
  return allAscii(reinterpret_cast<const uint8_t*>(text.data()), text.size()) || isValidUtf8(text);
}

// A malloc'd, zero-terminated copy of `text`. The caller checks nothing:
// an allocation failure here is as fatal as in the rest of the process.
char* mallocText(const std::string& text);

// A malloc'd, zero-terminated copy of `text` made valid UTF-8; valid text
// (the usual case) is copied once, without an intermediate string.
char* mallocUtf8Text(const std::string& text) {
  return validUtf8(text) ? mallocText(text) : mallocText(toValidUtf8(text));
}

char* mallocText(const std::string& text) {
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy == nullptr) abort();
  memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

uint8_t* mallocBytes(const std::string& bytes) {
  uint8_t* copy = static_cast<uint8_t*>(malloc(bytes.size()));
  if (copy == nullptr) abort();
  std::copy(bytes.begin(), bytes.end(), copy);
  return copy;
}

void freeText(char* text) {
  if (text != protobuf_c_empty_string) free(text);
}

}  // namespace

ReportField::ReportField(size_t* count_ref, char*** string_array_ref)
    : count_ref_(count_ref), string_array_ref_(string_array_ref) {
  load();
}

ReportField::ReportField(char** string_slot) : string_slot_(string_slot) { load(); }

ReportField::ReportField(ProtobufCBinaryData* binary_field) : binary_field_(binary_field) {
  load();
}

ReportField::ReportField(size_t* count_ref, ProtobufCBinaryData** binary_array_ref)
    : count_ref_(count_ref), binary_array_ref_(binary_array_ref) {
  load();
}

void ReportField::rebind(size_t* count_ref, char*** string_array_ref) {
  unbind();
  count_ref_ = count_ref;
  string_array_ref_ = string_array_ref;
  load();
}

void ReportField::rebind(ProtobufCBinaryData* binary_field) {
  unbind();
  binary_field_ = binary_field;
  load();
}

void ReportField::rebind(size_t* count_ref, ProtobufCBinaryData** binary_array_ref) {
  unbind();
  count_ref_ = count_ref;
  binary_array_ref_ = binary_array_ref;
  load();
}

void ReportField::load() {
  if (string_slot_ != nullptr) {
    if (*string_slot_ != nullptr && **string_slot_ != '\0') value_ = *string_slot_;
  } else if (binary_field_ != nullptr) {
    if (binary_field_->len != 0 && binary_field_->data != nullptr) {
      value_.assign(reinterpret_cast<const char*>(binary_field_->data), binary_field_->len);
    }
  } else if (count_ref_ != nullptr && string_array_ref_ != nullptr) {
    if (*string_array_ref_ == nullptr) return;
    for (size_t i = 0; i < *count_ref_; ++i) {
      const char* text = (*string_array_ref_)[i];
      values_.emplace_back(text != nullptr ? text : "");
    }
  } else if (count_ref_ != nullptr && binary_array_ref_ != nullptr) {
    if (*binary_array_ref_ == nullptr) return;
    for (size_t i = 0; i < *count_ref_; ++i) {
      const ProtobufCBinaryData& entry = (*binary_array_ref_)[i];
      if (entry.len != 0 && entry.data != nullptr) {
        values_.emplace_back(reinterpret_cast<const char*>(entry.data), entry.len);
      } else {
        values_.emplace_back();
      }
    }
  }
}

void ReportField::store() {
  if (count_ref_ != nullptr && string_array_ref_ != nullptr) {
    char** old = *string_array_ref_;
    if (old != nullptr) {
      for (size_t i = 0; i < *count_ref_; ++i) freeText(old[i]);
      free(old);
    }
    *count_ref_ = 0;
    *string_array_ref_ = nullptr;
    if (values_.empty()) return;
    char** array = static_cast<char**>(malloc(values_.size() * sizeof(char*)));
    if (array == nullptr) abort();
    for (size_t i = 0; i < values_.size(); ++i) array[i] = mallocUtf8Text(values_[i]);
    *string_array_ref_ = array;
    *count_ref_ = values_.size();
  } else if (string_slot_ != nullptr) {
    if (*string_slot_ != nullptr) freeText(*string_slot_);
    *string_slot_ = mallocUtf8Text(value_);
  } else if (binary_field_ != nullptr) {
    free(binary_field_->data);
    binary_field_->len = 0;
    binary_field_->data = nullptr;
    if (!value_.empty()) {
      binary_field_->data = mallocBytes(value_);
      binary_field_->len = value_.size();
    }
  } else if (count_ref_ != nullptr && binary_array_ref_ != nullptr) {
    ProtobufCBinaryData* old = *binary_array_ref_;
    if (old != nullptr) {
      for (size_t i = 0; i < *count_ref_; ++i) free(old[i].data);
      free(old);
    }
    *count_ref_ = 0;
    *binary_array_ref_ = nullptr;
    if (values_.empty()) return;
    auto* array =
        static_cast<ProtobufCBinaryData*>(malloc(values_.size() * sizeof(ProtobufCBinaryData)));
    if (array == nullptr) abort();
    for (size_t i = 0; i < values_.size(); ++i) {
      array[i].len = values_[i].size();
      array[i].data = values_[i].empty() ? nullptr : mallocBytes(values_[i]);
    }
    *binary_array_ref_ = array;
    *count_ref_ = values_.size();
  }
}

namespace {

// The working text as the field may hold it: itself when valid UTF-8, else a
// repaired copy kept in `repaired`.
char* attachableText(const std::string& text, std::string* repaired) {
  if (validUtf8(text)) return const_cast<char*>(text.c_str());
  *repaired = toValidUtf8(text);
  return const_cast<char*>(repaired->c_str());
}

}  // namespace

void ReportField::attach() {
  if (count_ref_ != nullptr && string_array_ref_ != nullptr) {
    char** old = *string_array_ref_;
    if (old != nullptr && old != attached_) {
      for (size_t i = 0; i < *count_ref_; ++i) freeText(old[i]);
      free(old);
    }
    *count_ref_ = 0;
    *string_array_ref_ = nullptr;
    attached_ = nullptr;
    if (values_.empty()) return;
    text_array_.resize(values_.size());
    repaired_values_.clear();
    for (size_t i = 0; i < values_.size(); ++i) {
      if (validUtf8(values_[i])) {
        text_array_[i] = const_cast<char*>(values_[i].c_str());
      } else {
        // Room for all before the first, so that no repaired text moves
        // once the array points at it.
        if (repaired_values_.empty()) repaired_values_.reserve(values_.size());
        repaired_values_.push_back(toValidUtf8(values_[i]));
        text_array_[i] = const_cast<char*>(repaired_values_.back().c_str());
      }
    }
    *string_array_ref_ = text_array_.data();
    *count_ref_ = values_.size();
    attached_ = text_array_.data();
  } else if (string_slot_ != nullptr) {
    if (*string_slot_ != nullptr && *string_slot_ != attached_) freeText(*string_slot_);
    *string_slot_ = attachableText(value_, &repaired_);
    attached_ = *string_slot_;
  } else if (binary_field_ != nullptr) {
    if (binary_field_->data != attached_) free(binary_field_->data);
    binary_field_->len = 0;
    binary_field_->data = nullptr;
    attached_ = nullptr;
    if (value_.empty()) return;
    binary_field_->data = reinterpret_cast<uint8_t*>(&value_[0]);
    binary_field_->len = value_.size();
    attached_ = binary_field_->data;
  } else if (count_ref_ != nullptr && binary_array_ref_ != nullptr) {
    ProtobufCBinaryData* old = *binary_array_ref_;
    if (old != nullptr && old != attached_) {
      for (size_t i = 0; i < *count_ref_; ++i) free(old[i].data);
      free(old);
    }
    *count_ref_ = 0;
    *binary_array_ref_ = nullptr;
    attached_ = nullptr;
    if (values_.empty()) return;
    data_array_.resize(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) {
      data_array_[i].len = values_[i].size();
      data_array_[i].data =
          values_[i].empty() ? nullptr : reinterpret_cast<uint8_t*>(&values_[i][0]);
    }
    *binary_array_ref_ = data_array_.data();
    *count_ref_ = values_.size();
    attached_ = data_array_.data();
  }
}

void ReportField::detach() {
  if (attached_ == nullptr) return;
  if (count_ref_ != nullptr && string_array_ref_ != nullptr) {
    if (*string_array_ref_ == attached_) {
      *string_array_ref_ = nullptr;
      *count_ref_ = 0;
    }
  } else if (string_slot_ != nullptr) {
    if (*string_slot_ == attached_) *string_slot_ = const_cast<char*>(protobuf_c_empty_string);
  } else if (binary_field_ != nullptr) {
    if (binary_field_->data == attached_) {
      binary_field_->data = nullptr;
      binary_field_->len = 0;
    }
  } else if (count_ref_ != nullptr && binary_array_ref_ != nullptr) {
    if (*binary_array_ref_ == attached_) {
      *binary_array_ref_ = nullptr;
      *count_ref_ = 0;
    }
  }
  attached_ = nullptr;
}

void CopyStringToBinaryField(  // NOLINT(readability-identifier-naming)
    ProtobufCBinaryData* binary_field, const std::string& text) {
  if (binary_field == nullptr || text.empty()) return;
  free(binary_field->data);
  binary_field->data = mallocBytes(text);
  binary_field->len = text.size();
}

ProtobufCMessage* newReportMessage(const ProtobufCMessageDescriptor& descriptor) {
  auto* message = static_cast<ProtobufCMessage*>(malloc(descriptor.sizeof_message));
  if (message == nullptr) abort();
  protobuf_c_message_init(&descriptor, message);
  return message;
}

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes
// there are ill-formed; `bad` then receives the length of the maximal
// ill-formed subpart (at least 1).
size_t utf8SequenceAt(const uint8_t* bytes, size_t size, size_t i, size_t* bad) {
  const uint8_t lead = bytes[i];
  if (lead < 0x80) return 1;
  size_t need = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  size_t end = i + 1;
  for (size_t k = 0; k < need; ++k, ++end) {
    const uint8_t lo = k == 0 ? low : 0x80;
    const uint8_t hi = k == 0 ? high : 0xBF;
    if (end >= size || bytes[end] < lo || bytes[end] > hi) {
      *bad = end - i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool isValidUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Most report texts are ASCII.
  if (allAscii(bytes, text.size())) return true;
  size_t bad = 0;
  for (size_t i = 0; i < text.size();) {
    // Eight ASCII bytes at a time: most report texts are ASCII.
    uint64_t word;
    if (text.size() - i >= sizeof(word)) {
      std::memcpy(&word, bytes + i, sizeof(word));
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof(word);
        continue;
      }
    }
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t length = utf8SequenceAt(bytes, text.size(), i, &bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string toValidUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::string out;
  out.reserve(text.size() + 2);
  size_t clean_from = 0;  // start of the run of valid bytes not yet copied
  for (size_t i = 0; i < text.size();) {
    size_t bad = 0;
    const size_t length = utf8SequenceAt(bytes, text.size(), i, &bad);
    if (length != 0) {
      i += length;
      continue;
    }
    out.append(text, clean_from, i - clean_from);
    out.append(kReplacement, 3);
    i += bad;
    clean_from = i;
  }
  out.append(text, clean_from, text.size() - clean_from);
  return out;
}

}  // namespace rtc
}  // namespace qovix
