#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_STRING_BUILDER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_STRING_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtc {

// Builds a text in a caller-provided array without allocating. The text is
// always zero-terminated; what does not fit is cut off silently.
class StringBuilder {
 public:
  // `capacity` must be at least 1.
  StringBuilder(char* buffer, size_t capacity);
  StringBuilder(const StringBuilder&) = delete;
  StringBuilder& operator=(const StringBuilder&) = delete;

  StringBuilder& AppendText(const char* text);
  StringBuilder& AppendString(std::string_view text);
  StringBuilder& AppendChar(char c);
  StringBuilder& AppendInt(int value);
  StringBuilder& AppendUnsigned(unsigned value);
  StringBuilder& AppendInt64(int64_t value);
  StringBuilder& AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const char* str() const { return buffer_; }
  size_t size() const { return size_; }

 private:
  char* const buffer_;
  const size_t capacity_;
  size_t size_ = 0;
};

// vsnprintf into `buffer`; answers the characters stored (capacity - 1 when
// the text was cut).
size_t FormatBounded(char* buffer, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Decimal text of `value`.
std::string IntToText(int value);

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_STRING_BUILDER_H_
