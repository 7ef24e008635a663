#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

#include <cstring>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"

namespace qovix {
namespace rtmp {

int SrsStream::initialize(char* bytes, int size) {
  if (bytes == nullptr) {
    srsError("stream param bytes must not be NULL. ret=%d", kSrsErrorStreamInit);
    return kSrsErrorStreamInit;
  }
  if (size <= 0) {
    srsError("stream param size must be positive. ret=%d", kSrsErrorStreamInit);
    return kSrsErrorStreamInit;
  }
  bytes_ = bytes;
  size_ = size;
  pos_ = 0;
  overrun_ = false;
  return kSrsSuccess;
}

bool SrsStream::require(int n) {
  if (bytes_ == nullptr || n < 0) return false;
  return n <= size_ - pos_ && (n > 0 || pos_ < size_);
}

bool SrsStream::fits(int n) {
  if (n >= 0 && n <= size_ - pos_ && (n == 0 || bytes_ != nullptr)) return true;
  overrun_ = true;
  return false;
}

void SrsStream::skip(int n) {
  const int64_t target = static_cast<int64_t>(pos_) + n;
  if (target < 0 || target > size_) {
    overrun_ = true;
    return;
  }
  pos_ = static_cast<int>(target);
}

uint64_t SrsStream::readBigEndian(int n) {
  if (!fits(n)) return 0;
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | static_cast<uint8_t>(bytes_[pos_ + i]);
  pos_ += n;
  return value;
}

void SrsStream::writeBigEndian(uint64_t value, int n) {
  if (!fits(n)) return;
  for (int i = n - 1; i >= 0; --i) {
    bytes_[pos_ + i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  pos_ += n;
}

int8_t SrsStream::readInt8() { return static_cast<int8_t>(readBigEndian(1)); }
int16_t SrsStream::readInt16() { return static_cast<int16_t>(readBigEndian(2)); }
int32_t SrsStream::readInt24() { return static_cast<int32_t>(readBigEndian(3)); }
int32_t SrsStream::readInt32() { return static_cast<int32_t>(readBigEndian(4)); }
int64_t SrsStream::readInt64() { return static_cast<int64_t>(readBigEndian(8)); }

std::string SrsStream::readString(int len) {
  if (!fits(len)) return std::string();
  std::string value(bytes_ + pos_, static_cast<size_t>(len));
  pos_ += len;
  return value;
}

void SrsStream::readBytes(char* destination, int n) {
  if (!fits(n)) return;
  if (n > 0) memcpy(destination, bytes_ + pos_, static_cast<size_t>(n));
  pos_ += n;
}

void SrsStream::writeInt8(int8_t value) { writeBigEndian(static_cast<uint8_t>(value), 1); }
void SrsStream::writeInt16(int16_t value) { writeBigEndian(static_cast<uint16_t>(value), 2); }
void SrsStream::writeInt32(int32_t value) { writeBigEndian(static_cast<uint32_t>(value), 4); }
void SrsStream::writeInt24(int32_t value) {
  writeBigEndian(static_cast<uint32_t>(value) & 0xFFFFFFu, 3);
}
void SrsStream::writeInt64(int64_t value) { writeBigEndian(static_cast<uint64_t>(value), 8); }

void SrsStream::writeString(const std::string& value) {
  if (value.size() > static_cast<size_t>(INT32_MAX)) {
    overrun_ = true;
    return;
  }
  writeBytes(value.data(), static_cast<int>(value.size()));
}

void SrsStream::writeBytes(const char* source, int n) {
  if (!fits(n)) return;
  if (n > 0) memcpy(bytes_ + pos_, source, static_cast<size_t>(n));
  pos_ += n;
}

}  // namespace rtmp
}  // namespace qovix
