#include <thread>

#include "gtest/gtest.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

TEST(SignalThreadTest, EmitOffTheOwnerThreadRunsAndLogsOneErrorLine) {
  testing::LogCapture capture;
  Signal<int> signal;
  SignalSubscriber subscriber;
  int sum = 0;
  signal.connect(&subscriber, [&](int value) { sum += value; });
  signal.emit(1);  // the owner: no line
  std::thread other([&] {
    signal.emit(2);
    signal.emit(3);
  });
  other.join();
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(capture.count("emitted off its owner thread"), 1);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
