#include "media_engine2/webrtc/rtc_base/trace_event.h"

#include <atomic>
#include <cstdint>

namespace rtc {

namespace {
std::atomic<TraceGetCategoryEnabled> g_get_category_enabled{nullptr};
std::atomic<TraceAddEventHook> g_add_event{nullptr};
const unsigned char kDisabled = 0;
}  // namespace

void SetupTraceHooks(TraceGetCategoryEnabled get_category_enabled, TraceAddEventHook add_event) {
  g_get_category_enabled.store(get_category_enabled);
  g_add_event.store(add_event);
}

const unsigned char* TraceCategoryEnabled(const char* category) {
  TraceGetCategoryEnabled hook = g_get_category_enabled.load();
  return hook != nullptr ? hook(category) : &kDisabled;
}

void TraceAddEvent(char phase, const unsigned char* category_enabled, const char* name,
                   unsigned long long id, int num_args, const char** arg_names,
                   const unsigned char* arg_types, const unsigned long long* arg_values,
                   unsigned char flags) {
  TraceAddEventHook hook = g_add_event.load();
  if (hook != nullptr) {
    hook(phase, category_enabled, name, id, num_args, arg_names, arg_types, arg_values, flags);
  }
}

ScopedTraceEvent::ScopedTraceEvent(const char* category, const char* name)
    : category_enabled_(TraceCategoryEnabled(category)), name_(name) {
  if (*category_enabled_ != 0) {
    TraceAddEvent('B', category_enabled_, name_, 0, 0, nullptr, nullptr, nullptr, 0);
  }
}

ScopedTraceEvent::ScopedTraceEvent(const char* category, const char* name, const char* arg_name,
                                   const char* arg_value)
    : category_enabled_(TraceCategoryEnabled(category)), name_(name) {
  if (*category_enabled_ != 0) {
    const char* arg_names[1] = {arg_name};
    const unsigned char arg_types[1] = {kTraceValueTypeString};
    const unsigned long long arg_values[1] = {
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(arg_value))};
    TraceAddEvent('B', category_enabled_, name_, 0, 1, arg_names, arg_types, arg_values, 0);
  }
}

ScopedTraceEvent::ScopedTraceEvent(const char* category, const char* name, const char* arg1_name,
                                   const char* arg1_value, const char* arg2_name,
                                   const char* arg2_value)
    : category_enabled_(TraceCategoryEnabled(category)), name_(name) {
  if (*category_enabled_ != 0) {
    const char* arg_names[2] = {arg1_name, arg2_name};
    const unsigned char arg_types[2] = {kTraceValueTypeString, kTraceValueTypeString};
    const unsigned long long arg_values[2] = {
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(arg1_value)),
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(arg2_value))};
    TraceAddEvent('B', category_enabled_, name_, 0, 2, arg_names, arg_types, arg_values, 0);
  }
}

ScopedTraceEvent::~ScopedTraceEvent() {
  if (*category_enabled_ != 0) {
    TraceAddEvent('E', category_enabled_, name_, 0, 0, nullptr, nullptr, nullptr, 0);
  }
}

}  // namespace rtc
