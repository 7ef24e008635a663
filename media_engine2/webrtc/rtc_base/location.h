#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_LOCATION_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_LOCATION_H_

#include <string>

namespace rtc {

// Where a message was posted from: a function name and a "file:line" text,
// both static texts.
class SourceLocation {
 public:
  SourceLocation() = default;
  SourceLocation(const char* function_name, const char* file_and_line)
      : function_name_(function_name), file_and_line_(file_and_line) {}

  const char* function_name() const { return function_name_; }
  const char* file_and_line() const { return file_and_line_; }
  // "function@file:line", cut to 255 characters.
  std::string toString() const;

 private:
  const char* function_name_ = "Unknown";
  const char* file_and_line_ = "Unknown";
};

}  // namespace rtc

#define RTC_LOCATION_STRINGIZE_(x) #x
#define RTC_LOCATION_STRINGIZE(x) RTC_LOCATION_STRINGIZE_(x)
// The location of the line where it is written.
#define RTC_FROM_HERE \
  ::rtc::SourceLocation(__FUNCTION__, __FILE__ ":" RTC_LOCATION_STRINGIZE(__LINE__))

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_LOCATION_H_
