#include "media_engine2/webrtc/rtc_base/trace_event.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

struct TraceRecord {
  char phase;
  std::string name;
};

std::vector<TraceRecord>* g_trace_records = nullptr;

const unsigned char kEnabled = 1;

const unsigned char* EnableOnlyWebrtc(const char* category) {
  static const unsigned char kDisabled = 0;
  return strcmp(category, "webrtc") == 0 ? &kEnabled : &kDisabled;
}

void RecordTrace(char phase, const unsigned char*, const char* name, unsigned long long, int,
                 const char**, const unsigned char*, const unsigned long long*, unsigned char) {
  g_trace_records->push_back({phase, name});
}

TEST(TraceEventTest, RecordsNothingWithoutHooks) {
  EXPECT_EQ(*TraceCategoryEnabled("webrtc"), 0);
  { ScopedTraceEvent trace("webrtc", "Idle"); }

  std::vector<TraceRecord> records;
  g_trace_records = &records;
  SetupTraceHooks(&EnableOnlyWebrtc, &RecordTrace);
  { ScopedTraceEvent trace("webrtc", "Span"); }
  { ScopedTraceEvent trace("other", "Ignored"); }
  SetupTraceHooks(nullptr, nullptr);
  { ScopedTraceEvent trace("webrtc", "After"); }
  g_trace_records = nullptr;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].phase, 'B');
  EXPECT_EQ(records[0].name, "Span");
  EXPECT_EQ(records[1].phase, 'E');
}

}  // namespace
}  // namespace rtc
