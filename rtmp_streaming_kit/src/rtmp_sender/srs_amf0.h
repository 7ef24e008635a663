#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_AMF0_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_AMF0_H_

// AMF0 values as RTMP commands and data messages carry them, and their codec
// over an SrsStream.
//
//   std::unique_ptr<SrsAmf0Any> value;
//   int ret = SrsAmf0Any::discovery(&stream, &value);   // kind of the next value
//   if (ret == 0) ret = value->read(&stream);
//   if (ret == 0 && value->isObject()) value->toObject()->ensurePropertyString("code");
//
// Reading is lenient where servers are: an object or ECMA array cut off at
// the end of the data keeps what was read, 00 00 09 where a value is expected
// is an object end, the ECMA array count is kept but never used to read and a
// strict array cut short keeps fewer elements. Containers nest at most
// kAmf0MaxDepth deep, and no declared count sizes an allocation.
// Codes: 2003 read failures (deeper nesting included), 2004 an unsupported
// marker, 2009 write failures. Every failure is logged to the protocol log.
//
// Values are plain objects used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qovix {
namespace rtmp {

class SrsStream;
class SrsAmf0Object;
class SrsAmf0EcmaArray;
class SrsAmf0StrictArray;

constexpr uint8_t kAmf0Number = 0x00;
constexpr uint8_t kAmf0Boolean = 0x01;
constexpr uint8_t kAmf0String = 0x02;
constexpr uint8_t kAmf0Object = 0x03;
constexpr uint8_t kAmf0Null = 0x05;
constexpr uint8_t kAmf0Undefined = 0x06;
constexpr uint8_t kAmf0EcmaArray = 0x08;
constexpr uint8_t kAmf0ObjectEnd = 0x09;
constexpr uint8_t kAmf0StrictArray = 0x0A;
constexpr uint8_t kAmf0Date = 0x0B;

// Containers inside containers: a 16th nested level reads, a 17th fails.
constexpr int kAmf0MaxDepth = 16;

class SrsAmf0Any {
 public:
  explicit SrsAmf0Any(uint8_t kind) : marker(kind) {}
  virtual ~SrsAmf0Any() = default;
  SrsAmf0Any(const SrsAmf0Any&) = delete;
  SrsAmf0Any& operator=(const SrsAmf0Any&) = delete;

  bool isString() const { return marker == kAmf0String; }
  bool isBoolean() const { return marker == kAmf0Boolean; }
  bool isNumber() const { return marker == kAmf0Number; }
  bool isNull() const { return marker == kAmf0Null; }
  bool isUndefined() const { return marker == kAmf0Undefined; }
  bool isObject() const { return marker == kAmf0Object; }
  bool isObjectEof() const { return marker == kAmf0ObjectEnd; }
  bool isEcmaArray() const { return marker == kAmf0EcmaArray; }
  bool isStrictArray() const { return marker == kAmf0StrictArray; }
  bool isDate() const { return marker == kAmf0Date; }
  bool isComplexObject() const {
    return isObject() || isObjectEof() || isEcmaArray() || isStrictArray();
  }

  // Conversions: on a value of another kind they give the empty value
  // (callers test the kind first).
  std::string toStr() const;
  const char* toStrRaw() const;
  bool toBoolean() const;
  double toNumber() const;
  int64_t toDate() const;
  int16_t toDateTimeZone() const;
  SrsAmf0Object* toObject();
  SrsAmf0EcmaArray* toEcmaArray();
  SrsAmf0StrictArray* toStrictArray();
  void setNumber(double value);

  // Encoded size in bytes, marker included.
  virtual int totalSize() = 0;
  // Decodes the value, marker included.
  int read(SrsStream* stream) { return readAt(stream, 0); }
  virtual int write(SrsStream* stream) = 0;
  // Deep copy.
  virtual std::unique_ptr<SrsAmf0Any> copy() = 0;
  // A readable dump for diagnostics, one line per value, nested values
  // indented by four spaces a level:
  //   Object (1 items)
  //       Property 'n' Number 2.0
  std::string humanPrint();

  static std::unique_ptr<SrsAmf0Any> str(const std::string& value = std::string());
  static std::unique_ptr<SrsAmf0Any> boolean(bool value = false);
  static std::unique_ptr<SrsAmf0Any> number(double value = 0);
  static std::unique_ptr<SrsAmf0Any> date(int64_t value = 0, int16_t time_zone = 0);
  static std::unique_ptr<SrsAmf0Any> null();
  static std::unique_ptr<SrsAmf0Any> undefined();
  static std::unique_ptr<SrsAmf0Any> objectEof();
  static std::unique_ptr<SrsAmf0Object> object();
  static std::unique_ptr<SrsAmf0EcmaArray> ecmaArray();
  static std::unique_ptr<SrsAmf0StrictArray> strictArray();

  // Makes an empty value of the kind that comes next, consuming nothing.
  // 2003 with no byte left, 2004 for an unsupported marker.
  static int discovery(SrsStream* stream, std::unique_ptr<SrsAmf0Any>* value);

  uint8_t marker;

 protected:
  friend class SrsAmf0Object;
  friend class SrsAmf0EcmaArray;
  friend class SrsAmf0StrictArray;
  friend int readAmf0Element(SrsStream*, int, std::unique_ptr<SrsAmf0Any>*);
  // `depth` counts the containers around this value.
  virtual int readAt(SrsStream* stream, int depth) = 0;
};

namespace _srs_internal {  // NOLINT(readability-identifier-naming)

class SrsAmf0String : public SrsAmf0Any {
 public:
  SrsAmf0String() : SrsAmf0Any(kAmf0String) {}
  int totalSize() override;
  int write(SrsStream* stream) override;
  std::unique_ptr<SrsAmf0Any> copy() override;
  std::string value;  // any bytes

 protected:
  int readAt(SrsStream* stream, int depth) override;
};

class SrsAmf0Boolean : public SrsAmf0Any {
 public:
  SrsAmf0Boolean() : SrsAmf0Any(kAmf0Boolean) {}
  int totalSize() override { return 2; }
  int write(SrsStream* stream) override;
  std::unique_ptr<SrsAmf0Any> copy() override;
  bool value = false;

 protected:
  int readAt(SrsStream* stream, int depth) override;
};

class SrsAmf0Number : public SrsAmf0Any {
 public:
  SrsAmf0Number() : SrsAmf0Any(kAmf0Number) {}
  int totalSize() override { return 9; }
  int write(SrsStream* stream) override;
  std::unique_ptr<SrsAmf0Any> copy() override;
  double value = 0;

 protected:
  int readAt(SrsStream* stream, int depth) override;
};

class SrsAmf0Date : public SrsAmf0Any {
 public:
  SrsAmf0Date() : SrsAmf0Any(kAmf0Date) {}
  int totalSize() override { return 11; }
  int write(SrsStream* stream) override;
  std::unique_ptr<SrsAmf0Any> copy() override;
  int64_t date = 0;  // the 8 date bytes as a big-endian integer, never a double
  int16_t timeZone = 0;

 protected:
  int readAt(SrsStream* stream, int depth) override;
};

// Null, undefined and object end: a kind and nothing else.
class SrsAmf0Marker : public SrsAmf0Any {
 public:
  using SrsAmf0Any::SrsAmf0Any;
  int totalSize() override;
  int write(SrsStream* stream) override;
  std::unique_ptr<SrsAmf0Any> copy() override;

 protected:
  int readAt(SrsStream* stream, int depth) override;
};

// An object's properties in the order they were set; keys compare by bytes.
class SrsUnSortedHashtable {
 public:
  int count() const { return static_cast<int>(properties_.size()); }
  void clear() { properties_.clear(); }
  std::string keyAt(int index) const { return properties_[index].first; }
  const char* keyRawAt(int index) const { return properties_[index].first.c_str(); }
  SrsAmf0Any* valueAt(int index) const { return properties_[index].second.get(); }
  // Removes an entry with the key, then appends (key, value) when a value is
  // given: setting a key again moves it to the end.
  void set(const std::string& key, std::unique_ptr<SrsAmf0Any> value);
  SrsAmf0Any* getProperty(const std::string& key) const;
  SrsAmf0Any* ensurePropertyString(const std::string& key) const;
  SrsAmf0Any* ensurePropertyNumber(const std::string& key) const;
  void remove(const std::string& key);
  void copy(const SrsUnSortedHashtable& source);

 private:
  std::vector<std::pair<std::string, std::unique_ptr<SrsAmf0Any>>> properties_;
};

}  // namespace _srs_internal

class SrsAmf0Object : public SrsAmf0Any {
 public:
  SrsAmf0Object() : SrsAmf0Any(kAmf0Object) {}
  int totalSize() override;
  int write(SrsStream* stream) override;
  std::unique_ptr<SrsAmf0Any> copy() override;

  void clear() { properties_.clear(); }
  int count() const { return properties_.count(); }
  std::string keyAt(int index) const { return properties_.keyAt(index); }
  const char* keyRawAt(int index) const { return properties_.keyRawAt(index); }
  SrsAmf0Any* valueAt(int index) const { return properties_.valueAt(index); }
  void set(const std::string& key, std::unique_ptr<SrsAmf0Any> value) {
    properties_.set(key, std::move(value));
  }
  SrsAmf0Any* getProperty(const std::string& key) const { return properties_.getProperty(key); }
  SrsAmf0Any* ensurePropertyString(const std::string& key) const {
    return properties_.ensurePropertyString(key);
  }
  SrsAmf0Any* ensurePropertyNumber(const std::string& key) const {
    return properties_.ensurePropertyNumber(key);
  }
  void remove(const std::string& key) { properties_.remove(key); }

 protected:
  int readAt(SrsStream* stream, int depth) override;

 private:
  _srs_internal::SrsUnSortedHashtable properties_;
};

class SrsAmf0EcmaArray : public SrsAmf0Any {
 public:
  SrsAmf0EcmaArray() : SrsAmf0Any(kAmf0EcmaArray) {}
  int totalSize() override;
  int write(SrsStream* stream) override;
  std::unique_ptr<SrsAmf0Any> copy() override;

  void clear() { properties_.clear(); }
  int count() const { return properties_.count(); }
  std::string keyAt(int index) const { return properties_.keyAt(index); }
  const char* keyRawAt(int index) const { return properties_.keyRawAt(index); }
  SrsAmf0Any* valueAt(int index) const { return properties_.valueAt(index); }
  void set(const std::string& key, std::unique_ptr<SrsAmf0Any> value) {
    properties_.set(key, std::move(value));
  }
  SrsAmf0Any* getProperty(const std::string& key) const { return properties_.getProperty(key); }
  SrsAmf0Any* ensurePropertyString(const std::string& key) const {
    return properties_.ensurePropertyString(key);
  }
  SrsAmf0Any* ensurePropertyNumber(const std::string& key) const {
    return properties_.ensurePropertyNumber(key);
  }

  int32_t declaredCount = 0;  // the count field as read, written back as is

 protected:
  int readAt(SrsStream* stream, int depth) override;

 private:
  _srs_internal::SrsUnSortedHashtable properties_;
};

class SrsAmf0StrictArray : public SrsAmf0Any {
 public:
  SrsAmf0StrictArray() : SrsAmf0Any(kAmf0StrictArray) {}
  int totalSize() override;
  int write(SrsStream* stream) override;
  std::unique_ptr<SrsAmf0Any> copy() override;

  // Removes the elements; `declaredCount` follows (0).
  void clear();
  int count() const { return static_cast<int>(elements_.size()); }
  SrsAmf0Any* at(int index) const { return elements_[index].get(); }
  // Adds at the end; `declaredCount` becomes the number of elements.
  void append(std::unique_ptr<SrsAmf0Any> value);

  // The count field as read or set by append; writing uses the number of
  // elements instead, so what is written reads back the same.
  int32_t declaredCount = 0;

 protected:
  int readAt(SrsStream* stream, int depth) override;

 private:
  std::vector<std::unique_ptr<SrsAmf0Any>> elements_;
};

// A value of any kind: discovery, then read, with `depth` containers around.
int readAmf0Element(SrsStream* stream, int depth, std::unique_ptr<SrsAmf0Any>* value);

// Marker-less UTF-8 form: 16-bit length and bytes.
int srsAmf0ReadUtf8(SrsStream* stream, std::string* value);
int srsAmf0WriteUtf8(SrsStream* stream, const std::string& value);
int srsAmf0ReadString(SrsStream* stream, std::string* value);
int srsAmf0WriteString(SrsStream* stream, const std::string& value);
int srsAmf0ReadBoolean(SrsStream* stream, bool* value);
int srsAmf0WriteBoolean(SrsStream* stream, bool value);
int srsAmf0ReadNumber(SrsStream* stream, double* value);
int srsAmf0WriteNumber(SrsStream* stream, double value);
int srsAmf0ReadNull(SrsStream* stream);
int srsAmf0WriteNull(SrsStream* stream);
int srsAmf0ReadUndefined(SrsStream* stream);
int srsAmf0WriteUndefined(SrsStream* stream);

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_AMF0_H_
