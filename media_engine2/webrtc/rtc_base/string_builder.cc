#include "media_engine2/webrtc/rtc_base/string_builder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace rtc {

StringBuilder::StringBuilder(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {
  RTC_DCHECK_GE(capacity, 1u);
  buffer_[0] = '\0';
}

StringBuilder& StringBuilder::AppendText(const char* text) {
  return AppendString(std::string_view(text != nullptr ? text : ""));
}

StringBuilder& StringBuilder::AppendString(std::string_view text) {
  const size_t count = std::min(text.size(), capacity_ - size_ - 1);
  memcpy(buffer_ + size_, text.data(), count);
  size_ += count;
  buffer_[size_] = '\0';
  return *this;
}

StringBuilder& StringBuilder::AppendChar(char c) {
  if (capacity_ - size_ >= 2) {
    buffer_[size_++] = c;
    buffer_[size_] = '\0';
  }
  return *this;
}

StringBuilder& StringBuilder::AppendInt(int value) { return AppendFormat("%d", value); }

StringBuilder& StringBuilder::AppendUnsigned(unsigned value) { return AppendFormat("%u", value); }

StringBuilder& StringBuilder::AppendInt64(int64_t value) {
  return AppendFormat("%lld", static_cast<long long>(value));
}

StringBuilder& StringBuilder::AppendFormat(const char* format, ...) {
  const size_t free_space = capacity_ - size_;
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(buffer_ + size_, free_space, format, args);
  va_end(args);
  if (written < 0) {
    buffer_[size_] = '\0';
  } else {
    size_ += std::min(static_cast<size_t>(written), free_space - 1);
  }
  return *this;
}

size_t FormatBounded(char* buffer, size_t capacity, const char* format, ...) {
  RTC_DCHECK_GE(capacity, 1u);
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(buffer, capacity, format, args);
  va_end(args);
  if (written < 0 || static_cast<size_t>(written) >= capacity) {
    buffer[capacity - 1] = '\0';
    return capacity - 1;
  }
  return static_cast<size_t>(written);
}

std::string IntToText(int value) {
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%d", value);
  return buffer;
}

}  // namespace rtc
