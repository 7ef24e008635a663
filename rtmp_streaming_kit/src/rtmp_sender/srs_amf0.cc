#include "rtmp_streaming_kit/src/rtmp_sender/srs_amf0.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

namespace qovix {
namespace rtmp {

using _srs_internal::SrsAmf0Boolean;
using _srs_internal::SrsAmf0Date;
using _srs_internal::SrsAmf0Marker;
using _srs_internal::SrsAmf0Number;
using _srs_internal::SrsAmf0String;
using _srs_internal::SrsUnSortedHashtable;

namespace {

constexpr int kUtf8MaxLength = 0xFFFF;

// The marker byte of a value of kind `name`: 2003 when absent or different.
int readMarker(SrsStream* stream, uint8_t required, const char* name) {
  if (!stream->require(1)) {
    srsError("amf0 read %s marker failed. ret=%d", name, kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  const uint8_t marker = static_cast<uint8_t>(stream->readInt8());
  if (marker != required) {
    srsError("amf0 check %s marker failed. marker=%#x, required=%#x, ret=%d", name, marker,
             required, kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  return kSrsSuccess;
}

int writeMarker(SrsStream* stream, uint8_t marker, const char* name) {
  if (!stream->require(1)) {
    srsError("amf0 write %s marker failed. ret=%d", name, kSrsErrorAmf0Encode);
    return kSrsErrorAmf0Encode;
  }
  stream->writeInt8(static_cast<int8_t>(marker));
  return kSrsSuccess;
}

bool atObjectEnd(SrsStream* stream) {
  if (!stream->require(3)) return false;
  const char* p = stream->data() + stream->pos();
  return p[0] == 0 && p[1] == 0 && p[2] == kAmf0ObjectEnd;
}

int readObjectEof(SrsStream* stream) {
  if (!stream->require(2)) {
    srsError("amf0 read object eof value failed. ret=%d", kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  const int16_t zero = stream->readInt16();
  if (zero != 0) {
    srsError("amf0 read object eof value check failed. must be 0x00, actual is %#x, ret=%d", zero,
             kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  if (!stream->require(1)) {
    srsError("amf0 read object eof marker failed. ret=%d", kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  const uint8_t marker = static_cast<uint8_t>(stream->readInt8());
  if (marker != kAmf0ObjectEnd) {
    srsError("amf0 check object eof marker failed. marker=%#x, required=%#x, ret=%d", marker,
             kAmf0ObjectEnd, kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  return kSrsSuccess;
}

int writeObjectEof(SrsStream* stream) {
  if (!stream->require(2)) {
    srsError("amf0 write object eof value failed. ret=%d", kSrsErrorAmf0Encode);
    return kSrsErrorAmf0Encode;
  }
  stream->writeInt16(0);
  if (!stream->require(1)) {
    srsError("amf0 write object eof marker failed. ret=%d", kSrsErrorAmf0Encode);
    return kSrsErrorAmf0Encode;
  }
  stream->writeInt8(kAmf0ObjectEnd);
  return kSrsSuccess;
}

// A container one level deeper than `depth`: refused past the nesting cap.
int enterContainer(int depth, const char* name) {
  if (depth < kAmf0MaxDepth) return kSrsSuccess;
  srsError("amf0 %s nested deeper than %d. ret=%d", name, kAmf0MaxDepth, kSrsErrorAmf0Decode);
  return kSrsErrorAmf0Decode;
}

// Properties up to the object end; a stream that ends first ends the read
// with what was read. `name` is "object" or "ecma_array".
int readProperties(SrsStream* stream, int depth, SrsUnSortedHashtable* properties,
                   const char* name) {
  while (!stream->empty()) {
    if (atObjectEnd(stream)) {
      const int ret = readObjectEof(stream);
      if (ret != kSrsSuccess) srsError("amf0 %s read eof failed. ret=%d", name, ret);
      return ret;
    }
    std::string key;
    int ret = srsAmf0ReadUtf8(stream, &key);
    if (ret != kSrsSuccess) {
      srsError("amf0 %s read property name failed. ret=%d", name, ret);
      return ret;
    }
    std::unique_ptr<SrsAmf0Any> value;
    ret = readAmf0Element(stream, depth + 1, &value);
    if (ret != kSrsSuccess) {
      srsError("amf0 %s read property_value failed. name=%s, ret=%d", name, key.c_str(), ret);
      return ret;
    }
    properties->set(key, std::move(value));
  }
  return kSrsSuccess;
}

int writeProperties(SrsStream* stream, const SrsUnSortedHashtable& properties, const char* name) {
  for (int i = 0; i < properties.count(); ++i) {
    int ret = srsAmf0WriteUtf8(stream, properties.keyAt(i));
    if (ret != kSrsSuccess) {
      srsError("write %s property name failed. ret=%d", name, ret);
      return ret;
    }
    ret = properties.valueAt(i)->write(stream);
    if (ret != kSrsSuccess) {
      srsError("write %s property value failed. ret=%d", name, ret);
      return ret;
    }
  }
  const int ret = writeObjectEof(stream);
  if (ret != kSrsSuccess) srsError("write %s eof failed. ret=%d", name, ret);
  return ret;
}

int propertiesSize(const SrsUnSortedHashtable& properties) {
  int size = 0;
  for (int i = 0; i < properties.count(); ++i) {
    size += 2 + static_cast<int>(properties.keyAt(i).size()) + properties.valueAt(i)->totalSize();
  }
  return size;
}

int writeCount(SrsStream* stream, int32_t count, const char* name) {
  if (!stream->require(4)) {
    srsError("amf0 write %s count failed. ret=%d", name, kSrsErrorAmf0Encode);
    return kSrsErrorAmf0Encode;
  }
  stream->writeInt32(count);
  return kSrsSuccess;
}

int readCount(SrsStream* stream, int32_t* count, const char* name) {
  if (!stream->require(4)) {
    srsError("amf0 read %s count failed. ret=%d", name, kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  *count = stream->readInt32();
  return kSrsSuccess;
}

void printValue(SrsAmf0Any* value, int level, std::string* out);

// One entry of a container: indentation, its label, then the value.
void printEntry(SrsAmf0Any* value, int level, const std::string& label, std::string* out) {
  out->append(4 * (static_cast<size_t>(level) + 1), ' ');
  out->append(label);
  printValue(value, value->isComplexObject() ? level + 1 : 0, out);
}

void printValue(SrsAmf0Any* value, int level, std::string* out) {
  char text[64];
  if (value->isBoolean()) {
    out->append(value->toBoolean() ? "Boolean true\n" : "Boolean false\n");
  } else if (value->isNumber()) {
    snprintf(text, sizeof(text), "Number %.1f\n", value->toNumber());
    out->append(text);
  } else if (value->isString()) {
    out->append("String " + value->toStr() + "\n");
  } else if (value->isDate()) {
    snprintf(text, sizeof(text), "Date %" PRIx64 "/%x\n", static_cast<uint64_t>(value->toDate()),
             static_cast<unsigned>(static_cast<uint16_t>(value->toDateTimeZone())));
    out->append(text);
  } else if (value->isNull()) {
    out->append("Null\n");
  } else if (SrsAmf0EcmaArray* ecma = value->toEcmaArray()) {
    out->append("EcmaArray (" + std::to_string(ecma->count()) + " items)\n");
    for (int i = 0; i < ecma->count(); ++i) {
      printEntry(ecma->valueAt(i), level, "Elem '" + ecma->keyAt(i) + "' ", out);
    }
  } else if (SrsAmf0StrictArray* strict = value->toStrictArray()) {
    out->append("StrictArray (" + std::to_string(strict->count()) + " items)\n");
    for (int i = 0; i < strict->count(); ++i) printEntry(strict->at(i), level, "Elem ", out);
  } else if (SrsAmf0Object* object = value->toObject()) {
    out->append("Object (" + std::to_string(object->count()) + " items)\n");
    for (int i = 0; i < object->count(); ++i) {
      printEntry(object->valueAt(i), level, "Property '" + object->keyAt(i) + "' ", out);
    }
  } else {
    out->append("Unknown\n");
  }
}

}  // namespace

std::string SrsAmf0Any::humanPrint() {
  std::string text;
  printValue(this, 0, &text);
  return text;
}

// ---- conversions and creators

std::string SrsAmf0Any::toStr() const {
  return isString() ? static_cast<const SrsAmf0String*>(this)->value : std::string();
}
const char* SrsAmf0Any::toStrRaw() const {
  return isString() ? static_cast<const SrsAmf0String*>(this)->value.c_str() : "";
}
bool SrsAmf0Any::toBoolean() const {
  return isBoolean() && static_cast<const SrsAmf0Boolean*>(this)->value;
}
double SrsAmf0Any::toNumber() const {
  return isNumber() ? static_cast<const SrsAmf0Number*>(this)->value : 0;
}
int64_t SrsAmf0Any::toDate() const {
  return isDate() ? static_cast<const SrsAmf0Date*>(this)->date : 0;
}
int16_t SrsAmf0Any::toDateTimeZone() const {
  return isDate() ? static_cast<const SrsAmf0Date*>(this)->timeZone : 0;
}
SrsAmf0Object* SrsAmf0Any::toObject() {
  return isObject() ? static_cast<SrsAmf0Object*>(this) : nullptr;
}
SrsAmf0EcmaArray* SrsAmf0Any::toEcmaArray() {
  return isEcmaArray() ? static_cast<SrsAmf0EcmaArray*>(this) : nullptr;
}
SrsAmf0StrictArray* SrsAmf0Any::toStrictArray() {
  return isStrictArray() ? static_cast<SrsAmf0StrictArray*>(this) : nullptr;
}
void SrsAmf0Any::setNumber(double value) {
  if (isNumber()) static_cast<SrsAmf0Number*>(this)->value = value;
}

std::unique_ptr<SrsAmf0Any> SrsAmf0Any::str(const std::string& value) {
  auto any = std::make_unique<SrsAmf0String>();
  any->value = value;
  return any;
}
std::unique_ptr<SrsAmf0Any> SrsAmf0Any::boolean(bool value) {
  auto any = std::make_unique<SrsAmf0Boolean>();
  any->value = value;
  return any;
}
std::unique_ptr<SrsAmf0Any> SrsAmf0Any::number(double value) {
  auto any = std::make_unique<SrsAmf0Number>();
  any->value = value;
  return any;
}
std::unique_ptr<SrsAmf0Any> SrsAmf0Any::date(int64_t value, int16_t time_zone) {
  auto any = std::make_unique<SrsAmf0Date>();
  any->date = value;
  any->timeZone = time_zone;
  return any;
}
std::unique_ptr<SrsAmf0Any> SrsAmf0Any::null() {
  return std::make_unique<SrsAmf0Marker>(kAmf0Null);
}
std::unique_ptr<SrsAmf0Any> SrsAmf0Any::undefined() {
  return std::make_unique<SrsAmf0Marker>(kAmf0Undefined);
}
std::unique_ptr<SrsAmf0Any> SrsAmf0Any::objectEof() {
  return std::make_unique<SrsAmf0Marker>(kAmf0ObjectEnd);
}
std::unique_ptr<SrsAmf0Object> SrsAmf0Any::object() { return std::make_unique<SrsAmf0Object>(); }
std::unique_ptr<SrsAmf0EcmaArray> SrsAmf0Any::ecmaArray() {
  return std::make_unique<SrsAmf0EcmaArray>();
}
std::unique_ptr<SrsAmf0StrictArray> SrsAmf0Any::strictArray() {
  return std::make_unique<SrsAmf0StrictArray>();
}

int SrsAmf0Any::discovery(SrsStream* stream, std::unique_ptr<SrsAmf0Any>* value) {
  if (atObjectEnd(stream)) {
    *value = objectEof();
    return kSrsSuccess;
  }
  if (!stream->require(1)) {
    srsError("amf0 read any marker failed. ret=%d", kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  const uint8_t marker = static_cast<uint8_t>(stream->data()[stream->pos()]);
  switch (marker) {
    case kAmf0Number:
      *value = number();
      break;
    case kAmf0Boolean:
      *value = boolean();
      break;
    case kAmf0String:
      *value = str();
      break;
    case kAmf0Object:
      *value = object();
      break;
    case kAmf0Null:
      *value = null();
      break;
    case kAmf0Undefined:
      *value = undefined();
      break;
    case kAmf0EcmaArray:
      *value = ecmaArray();
      break;
    case kAmf0ObjectEnd:
      *value = objectEof();
      break;
    case kAmf0StrictArray:
      *value = strictArray();
      break;
    case kAmf0Date:
      *value = date();
      break;
    default:
      srsError("invalid amf0 message type. marker=%#x, ret=%d", marker, kSrsErrorAmf0Invalid);
      return kSrsErrorAmf0Invalid;
  }
  return kSrsSuccess;
}

int readAmf0Element(SrsStream* stream, int depth, std::unique_ptr<SrsAmf0Any>* value) {
  std::unique_ptr<SrsAmf0Any> any;
  int ret = SrsAmf0Any::discovery(stream, &any);
  if (ret != kSrsSuccess) {
    srsError("amf0 discovery any elem failed. ret=%d", ret);
    return ret;
  }
  ret = any->readAt(stream, depth);
  if (ret != kSrsSuccess) {
    srsError("amf0 parse elem failed. ret=%d", ret);
    return ret;
  }
  *value = std::move(any);
  return kSrsSuccess;
}

// ---- codec functions

int srsAmf0ReadUtf8(SrsStream* stream, std::string* value) {
  if (!stream->require(2)) {
    srsError("amf0 read string length failed. ret=%d", kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  const int length = static_cast<uint16_t>(stream->readInt16());
  if (length == 0) {
    value->clear();
    return kSrsSuccess;
  }
  if (!stream->require(length)) {
    srsError("amf0 read string data failed. ret=%d", kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  *value = stream->readString(length);
  return kSrsSuccess;
}

int srsAmf0WriteUtf8(SrsStream* stream, const std::string& value) {
  // The 16-bit length cannot hold a longer text; it is refused, not cut.
  if (value.size() > kUtf8MaxLength || !stream->require(2)) {
    srsError("amf0 write string length failed. ret=%d", kSrsErrorAmf0Encode);
    return kSrsErrorAmf0Encode;
  }
  stream->writeInt16(static_cast<int16_t>(value.size()));
  if (value.empty()) return kSrsSuccess;
  if (!stream->require(static_cast<int>(value.size()))) {
    srsError("amf0 write string data failed. ret=%d", kSrsErrorAmf0Encode);
    return kSrsErrorAmf0Encode;
  }
  stream->writeString(value);
  return kSrsSuccess;
}

int srsAmf0ReadString(SrsStream* stream, std::string* value) {
  const int ret = readMarker(stream, kAmf0String, "string");
  return ret != kSrsSuccess ? ret : srsAmf0ReadUtf8(stream, value);
}

int srsAmf0WriteString(SrsStream* stream, const std::string& value) {
  const int ret = writeMarker(stream, kAmf0String, "string");
  return ret != kSrsSuccess ? ret : srsAmf0WriteUtf8(stream, value);
}

int srsAmf0ReadBoolean(SrsStream* stream, bool* value) {
  const int ret = readMarker(stream, kAmf0Boolean, "bool");
  if (ret != kSrsSuccess) return ret;
  if (!stream->require(1)) {
    srsError("amf0 read bool value failed. ret=%d", kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  *value = stream->readInt8() != 0;
  return kSrsSuccess;
}

int srsAmf0WriteBoolean(SrsStream* stream, bool value) {
  const int ret = writeMarker(stream, kAmf0Boolean, "bool");
  if (ret != kSrsSuccess) return ret;
  if (!stream->require(1)) {
    srsError("amf0 write bool value failed. ret=%d", kSrsErrorAmf0Encode);
    return kSrsErrorAmf0Encode;
  }
  stream->writeInt8(value ? 1 : 0);
  return kSrsSuccess;
}

int srsAmf0ReadNumber(SrsStream* stream, double* value) {
  const int ret = readMarker(stream, kAmf0Number, "number");
  if (ret != kSrsSuccess) return ret;
  if (!stream->require(8)) {
    srsError("amf0 read number value failed. ret=%d", kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  const int64_t bits = stream->readInt64();
  memcpy(value, &bits, sizeof(*value));
  return kSrsSuccess;
}

int srsAmf0WriteNumber(SrsStream* stream, double value) {
  const int ret = writeMarker(stream, kAmf0Number, "number");
  if (ret != kSrsSuccess) return ret;
  if (!stream->require(8)) {
    srsError("amf0 write number value failed. ret=%d", kSrsErrorAmf0Encode);
    return kSrsErrorAmf0Encode;
  }
  int64_t bits = 0;
  memcpy(&bits, &value, sizeof(bits));
  stream->writeInt64(bits);
  return kSrsSuccess;
}

int srsAmf0ReadNull(SrsStream* stream) { return readMarker(stream, kAmf0Null, "null"); }
int srsAmf0WriteNull(SrsStream* stream) { return writeMarker(stream, kAmf0Null, "null"); }
int srsAmf0ReadUndefined(SrsStream* stream) {
  return readMarker(stream, kAmf0Undefined, "undefined");
}
int srsAmf0WriteUndefined(SrsStream* stream) {
  return writeMarker(stream, kAmf0Undefined, "undefined");
}

// ---- scalar values

namespace _srs_internal {  // NOLINT(readability-identifier-naming)

int SrsAmf0String::totalSize() { return 3 + static_cast<int>(value.size()); }
int SrsAmf0String::readAt(SrsStream* stream, int) { return srsAmf0ReadString(stream, &value); }
int SrsAmf0String::write(SrsStream* stream) { return srsAmf0WriteString(stream, value); }
// The whole byte string is copied, zero bytes included.
std::unique_ptr<SrsAmf0Any> SrsAmf0String::copy() { return str(value); }

int SrsAmf0Boolean::readAt(SrsStream* stream, int) { return srsAmf0ReadBoolean(stream, &value); }
int SrsAmf0Boolean::write(SrsStream* stream) { return srsAmf0WriteBoolean(stream, value); }
std::unique_ptr<SrsAmf0Any> SrsAmf0Boolean::copy() { return boolean(value); }

int SrsAmf0Number::readAt(SrsStream* stream, int) { return srsAmf0ReadNumber(stream, &value); }
int SrsAmf0Number::write(SrsStream* stream) { return srsAmf0WriteNumber(stream, value); }
std::unique_ptr<SrsAmf0Any> SrsAmf0Number::copy() { return number(value); }

int SrsAmf0Date::readAt(SrsStream* stream, int) {
  const int ret = readMarker(stream, kAmf0Date, "date");
  if (ret != kSrsSuccess) return ret;
  if (!stream->require(8)) {
    srsError("amf0 read date failed. ret=%d", kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  date = stream->readInt64();
  if (!stream->require(2)) {
    srsError("amf0 read time zone failed. ret=%d", kSrsErrorAmf0Decode);
    return kSrsErrorAmf0Decode;
  }
  timeZone = stream->readInt16();
  return kSrsSuccess;
}

int SrsAmf0Date::write(SrsStream* stream) {
  const int ret = writeMarker(stream, kAmf0Date, "date");
  if (ret != kSrsSuccess) return ret;
  if (!stream->require(8)) {
    srsError("amf0 write date failed. ret=%d", kSrsErrorAmf0Encode);
    return kSrsErrorAmf0Encode;
  }
  stream->writeInt64(date);
  if (!stream->require(2)) {
    srsError("amf0 write time zone failed. ret=%d", kSrsErrorAmf0Encode);
    return kSrsErrorAmf0Encode;
  }
  stream->writeInt16(timeZone);
  return kSrsSuccess;
}

std::unique_ptr<SrsAmf0Any> SrsAmf0Date::copy() { return SrsAmf0Any::date(date, timeZone); }

int SrsAmf0Marker::totalSize() { return isObjectEof() ? 3 : 1; }

int SrsAmf0Marker::readAt(SrsStream* stream, int) {
  if (isObjectEof()) return readObjectEof(stream);
  return isNull() ? srsAmf0ReadNull(stream) : srsAmf0ReadUndefined(stream);
}

int SrsAmf0Marker::write(SrsStream* stream) {
  if (isObjectEof()) return writeObjectEof(stream);
  return isNull() ? srsAmf0WriteNull(stream) : srsAmf0WriteUndefined(stream);
}

std::unique_ptr<SrsAmf0Any> SrsAmf0Marker::copy() {
  return std::make_unique<SrsAmf0Marker>(marker);
}

// ---- property list

void SrsUnSortedHashtable::set(const std::string& key, std::unique_ptr<SrsAmf0Any> value) {
  for (auto it = properties_.begin(); it != properties_.end(); ++it) {
    if (it->first == key) {
      properties_.erase(it);
      break;
    }
  }
  if (value) properties_.emplace_back(key, std::move(value));
}

SrsAmf0Any* SrsUnSortedHashtable::getProperty(const std::string& key) const {
  for (const auto& property : properties_) {
    if (property.first == key) return property.second.get();
  }
  return nullptr;
}

SrsAmf0Any* SrsUnSortedHashtable::ensurePropertyString(const std::string& key) const {
  SrsAmf0Any* value = getProperty(key);
  return value != nullptr && value->isString() ? value : nullptr;
}

SrsAmf0Any* SrsUnSortedHashtable::ensurePropertyNumber(const std::string& key) const {
  SrsAmf0Any* value = getProperty(key);
  return value != nullptr && value->isNumber() ? value : nullptr;
}

void SrsUnSortedHashtable::remove(const std::string& key) {
  for (auto it = properties_.begin(); it != properties_.end();) {
    it = it->first == key ? properties_.erase(it) : it + 1;
  }
}

void SrsUnSortedHashtable::copy(const SrsUnSortedHashtable& source) {
  for (const auto& property : source.properties_) set(property.first, property.second->copy());
}

}  // namespace _srs_internal

// ---- containers

int SrsAmf0Object::totalSize() { return 1 + propertiesSize(properties_) + 3; }

int SrsAmf0Object::readAt(SrsStream* stream, int depth) {
  int ret = readMarker(stream, kAmf0Object, "object");
  if (ret == kSrsSuccess) ret = enterContainer(depth, "object");
  return ret != kSrsSuccess ? ret : readProperties(stream, depth, &properties_, "object");
}

int SrsAmf0Object::write(SrsStream* stream) {
  const int ret = writeMarker(stream, kAmf0Object, "object");
  return ret != kSrsSuccess ? ret : writeProperties(stream, properties_, "object");
}

std::unique_ptr<SrsAmf0Any> SrsAmf0Object::copy() {
  auto other = object();
  other->properties_.copy(properties_);
  return other;
}

int SrsAmf0EcmaArray::totalSize() { return 1 + 4 + propertiesSize(properties_) + 3; }

int SrsAmf0EcmaArray::readAt(SrsStream* stream, int depth) {
  int ret = readMarker(stream, kAmf0EcmaArray, "ecma_array");
  if (ret == kSrsSuccess) ret = enterContainer(depth, "ecma_array");
  if (ret == kSrsSuccess) ret = readCount(stream, &declaredCount, "ecma_array");
  return ret != kSrsSuccess ? ret : readProperties(stream, depth, &properties_, "ecma_array");
}

int SrsAmf0EcmaArray::write(SrsStream* stream) {
  int ret = writeMarker(stream, kAmf0EcmaArray, "ecma_array");
  if (ret == kSrsSuccess) ret = writeCount(stream, declaredCount, "ecma_array");
  return ret != kSrsSuccess ? ret : writeProperties(stream, properties_, "ecma_array");
}

std::unique_ptr<SrsAmf0Any> SrsAmf0EcmaArray::copy() {
  auto other = ecmaArray();
  other->properties_.copy(properties_);
  other->declaredCount = declaredCount;
  return other;
}

void SrsAmf0StrictArray::clear() {
  elements_.clear();
  declaredCount = 0;
}

void SrsAmf0StrictArray::append(std::unique_ptr<SrsAmf0Any> value) {
  elements_.push_back(std::move(value));
  declaredCount = count();
}

int SrsAmf0StrictArray::totalSize() {
  int size = 1 + 4;
  for (const auto& element : elements_) size += element->totalSize();
  return size;
}

int SrsAmf0StrictArray::readAt(SrsStream* stream, int depth) {
  int ret = readMarker(stream, kAmf0StrictArray, "strict_array");
  if (ret == kSrsSuccess) ret = enterContainer(depth, "strict_array");
  if (ret == kSrsSuccess) ret = readCount(stream, &declaredCount, "strict_array");
  if (ret != kSrsSuccess) return ret;
  // The count bounds the loop only: the data, not the count, decides how
  // many elements exist.
  while (count() < declaredCount && !stream->empty()) {
    std::unique_ptr<SrsAmf0Any> element;
    ret = readAmf0Element(stream, depth + 1, &element);
    if (ret != kSrsSuccess) {
      srsError("amf0 strict_array read value failed. ret=%d", ret);
      return ret;
    }
    elements_.push_back(std::move(element));
  }
  return kSrsSuccess;
}

int SrsAmf0StrictArray::write(SrsStream* stream) {
  int ret = writeMarker(stream, kAmf0StrictArray, "strict_array");
  // The count written is the number of elements written: an array read short
  // declares more than it holds, and that count would make a reader take the
  // values after the array as its elements.
  if (ret == kSrsSuccess) ret = writeCount(stream, count(), "strict_array");
  for (size_t i = 0; ret == kSrsSuccess && i < elements_.size(); ++i) {
    ret = elements_[i]->write(stream);
    if (ret != kSrsSuccess) srsError("write strict_array property value failed. ret=%d", ret);
  }
  return ret;
}

std::unique_ptr<SrsAmf0Any> SrsAmf0StrictArray::copy() {
  auto other = strictArray();
  for (const auto& element : elements_) other->append(element->copy());
  other->declaredCount = declaredCount;
  return other;
}

}  // namespace rtmp
}  // namespace qovix
