#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_THREAD_TEST_SUPPORT_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_THREAD_TEST_SUPPORT_H_

// A named message-loop thread, already running, for the thread and invoker
// tests.

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/thread.h"

namespace rtc {

inline std::unique_ptr<Thread> StartedThread(const std::string& name) {
  std::unique_ptr<Thread> thread = Thread::Create();
  thread->SetName(name, nullptr);
  EXPECT_TRUE(thread->Start());
  return thread;
}

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_THREAD_TEST_SUPPORT_H_
