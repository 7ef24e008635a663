#include "media_engine2/webrtc/audio/null_audio_poller.h"

#include <algorithm>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/thread.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

namespace {
constexpr int64_t kPollDelayMs = 10;
constexpr size_t kNumChannels = 1;
constexpr uint32_t kSamplesPerSecond = 48000;
constexpr size_t kNumSamples = kSamplesPerSecond / 100;
}  // namespace

NullAudioPoller::NullAudioPoller(AudioTransport* audio_transport)
    : audio_transport_(audio_transport),
      queue_(rtc::Thread::Current()),
      next_poll_ms_(rtc::ClockNowMillis() + kPollDelayMs) {
  RTC_CHECK(queue_ != nullptr) << "NullAudioPoller needs a thread with a message queue";
  Poll();
}

NullAudioPoller::~NullAudioPoller() { queue_->Clear(this); }

void NullAudioPoller::OnMessage(rtc::Message*) { Poll(); }

void NullAudioPoller::Poll() {
  int16_t buffer[kNumSamples * kNumChannels];
  size_t samples_out = 0;
  int64_t elapsed_time_ms = -1;
  int64_t ntp_time_ms = -1;
  audio_transport_->NeedMorePlayData(kNumSamples, sizeof(int16_t), kNumChannels, kSamplesPerSecond,
                                     buffer, samples_out, &elapsed_time_ms, &ntp_time_ms);
  next_poll_ms_ = std::max(next_poll_ms_, rtc::ClockNowMillis());
  queue_->PostAt(RTC_FROM_HERE, next_poll_ms_, this);
  next_poll_ms_ += kPollDelayMs;
}

}  // namespace webrtc
