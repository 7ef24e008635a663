#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_TRACE_EVENT_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_TRACE_EVENT_H_

#include <cstdint>

namespace rtc {

// Trace points. The process-wide hooks stay empty unless a tracer installs
// itself; without hooks every category reads as disabled and nothing is
// recorded.
using TraceGetCategoryEnabled = const unsigned char* (*)(const char* name);
using TraceAddEventHook = void (*)(char phase, const unsigned char* category_enabled,
                                   const char* name, unsigned long long id, int num_args,
                                   const char** arg_names, const unsigned char* arg_types,
                                   const unsigned long long* arg_values, unsigned char flags);

// Installs (or, with nulls, removes) the tracer's hooks.
void SetupTraceHooks(TraceGetCategoryEnabled get_category_enabled, TraceAddEventHook add_event);

// Pointer to the category's enabled byte (a zero byte without a tracer).
const unsigned char* TraceCategoryEnabled(const char* category);
void TraceAddEvent(char phase, const unsigned char* category_enabled, const char* name,
                   unsigned long long id, int num_args, const char** arg_names,
                   const unsigned char* arg_types, const unsigned long long* arg_values,
                   unsigned char flags);

// Type code of a string argument value (the value is a const char*).
constexpr unsigned char kTraceValueTypeString = 6;

// Emits a begin event now and the matching end event when it goes out of
// scope, when the category is enabled.
class ScopedTraceEvent {
 public:
  ScopedTraceEvent(const char* category, const char* name);
  // The begin event carries one string argument; the text must outlive the
  // call.
  ScopedTraceEvent(const char* category, const char* name, const char* arg_name,
                   const char* arg_value);
  // The begin event carries two string arguments; the texts must outlive the
  // call (static texts, as source locations are).
  ScopedTraceEvent(const char* category, const char* name, const char* arg1_name,
                   const char* arg1_value, const char* arg2_name, const char* arg2_value);
  ~ScopedTraceEvent();
  ScopedTraceEvent(const ScopedTraceEvent&) = delete;
  ScopedTraceEvent& operator=(const ScopedTraceEvent&) = delete;

 private:
  const unsigned char* category_enabled_;
  const char* name_;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_TRACE_EVENT_H_
