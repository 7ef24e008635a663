// The cost of the event log's Log on a producer's thread: logging an
// outgoing RTP event (built as the RTP sender builds it) to a log with no
// output, beside posting an empty task to a queue of the same kind. Each
// iteration posts a batch and waits until the queue has run it, so both
// figures cover posting, waking and running.
//
// The bare post's rate moves with the scheduler more than the log's: its
// queue is woken (a pipe write, then an epoll wake-up) by every post that
// finds the queue's list empty, which happened once every 7 to 27 posts
// between runs of one binary (2.9-11.7 M posts a second), while the log wakes
// its queue once per 1024 events. The ratio's swing between runs is mostly
// the peer's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench/ratio_reporter.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_log_events.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"

namespace {

constexpr int kBatch = 5000;

webrtc::RtpPacket mediaPacket() {
  webrtc::RtpPacket packet;
  packet.SetPayloadType(96);
  packet.SetSsrc(0x1234);
  packet.AllocatePayload(1100);
  return packet;
}

void BM_EventLogRtpOut(benchmark::State& state) {
  std::unique_ptr<webrtc::RtcEventLog> log = webrtc::RtcEventLog::Create(0);
  const webrtc::RtpPacket packet = mediaPacket();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) log->Log(std::make_unique<webrtc::LogEventRtpOut>(packet, -1));
    log->StopLogging();  // returns once the queue ran every task before it
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EventLogRtpOut)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

void BM_BarePost(benchmark::State& state) {
  rtc::TaskQueue queue("rtc_event_log");
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) queue.Post([] {});
    rtc::Event done(false, false);
    queue.Post([&done] { done.Set(); });
    done.Wait(rtc::Event::kForever);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BarePost)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double log_rate = reporter.rate("BM_EventLogRtpOut");
  const double post_rate = reporter.rate("BM_BarePost");
  if (log_rate > 0 && post_rate > 0) {
    // Time per event over time per empty task.
    std::printf("ratio event_log_vs_bare_post %.2f goal <= 1.5\n", post_rate / log_rate);
  }
  benchmark::Shutdown();
  return 0;
}
