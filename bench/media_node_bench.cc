// The media packet observer wrapper's hand-off against a bare libevent one.
//
// - media_packet_wrapper_vs_event_base_once: 10,000 packets of 100 bytes
//   queued on the wrapper, which copies each and delivers them to an
//   observer on one worker, against the same packets copied and handed to
//   one libevent loop thread with event_base_once, one call per packet
//   (rated per packet offered, each side until the last packet has been
//   delivered).
//
// Each ratio compares medians of five interleaved runs.
#include <event2/event.h>
#include <event2/thread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/main/core/media_packet_observer_wrapper.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace {

constexpr int kPackets = 10000;
constexpr size_t kPacketSize = 100;

// Counts deliveries; done() once the packet numbered `last` arrived.
class LastPacketWait {
 public:
  void arrived(uint32_t number) {
    if (number != kPackets - 1) return;
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    cv_.notify_all();
  }
  void waitAndReset() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return done_; });
    done_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

uint32_t numberOf(const uint8_t* packet) {
  return static_cast<uint32_t>(packet[0]) | (static_cast<uint32_t>(packet[1]) << 8) |
         (static_cast<uint32_t>(packet[2]) << 16);
}

void stamp(uint8_t* packet, uint32_t number) {
  packet[0] = static_cast<uint8_t>(number);
  packet[1] = static_cast<uint8_t>(number >> 8);
  packet[2] = static_cast<uint8_t>(number >> 16);
}

class WaitingObserver : public qovix::rtc::IMediaPacketObserver {
 public:
  bool onMediaPacketReceived(const uint8_t* packet, size_t length,
                             const qovix::media::base::PacketOptions&) override {
    if (length >= 3) wait.arrived(numberOf(packet));
    return true;
  }
  LastPacketWait wait;
};

void BM_WrapperDelivery(benchmark::State& state) {
  qovix::commons::initUtilities();
  auto worker =
      qovix::commons::utilitiesContext()->threadPool->getOrCreateWorker("RemotePipeLineWorker", 0);
  WaitingObserver observer;
  {
    qovix::rtc::MediaPacketObserverWrapper wrapper(worker);
    wrapper.addObserver(&observer);
    uint8_t packet[kPacketSize] = {};
    for (auto _ : state) {
      for (uint32_t i = 0; i < kPackets; ++i) {
        stamp(packet, i);
        wrapper.onMediaPacket(packet, sizeof(packet), 1);
      }
      observer.wait.waitAndReset();
    }
  }
  worker.reset();
  qovix::commons::uninitUtilities();
  state.SetItemsProcessed(state.iterations() * kPackets);
}

struct OnceTask {
  std::string copy;
  LastPacketWait* wait;
};

void deliverOnce(evutil_socket_t, short, void* arg) {
  std::unique_ptr<OnceTask> task(static_cast<OnceTask*>(arg));
  task->wait->arrived(numberOf(reinterpret_cast<const uint8_t*>(task->copy.data())));
}

void BM_EventBaseOnce(benchmark::State& state) {
  evthread_use_pthreads();
  event_base* base = event_base_new();
  std::thread loop([base] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
  LastPacketWait wait;
  uint8_t packet[kPacketSize] = {};
  const timeval now = {0, 0};
  for (auto _ : state) {
    for (uint32_t i = 0; i < kPackets; ++i) {
      stamp(packet, i);
      auto* task =
          new OnceTask{std::string(reinterpret_cast<const char*>(packet), sizeof(packet)), &wait};
      if (event_base_once(base, -1, EV_TIMEOUT, deliverOnce, task, &now) != 0) delete task;
    }
    wait.waitAndReset();
  }
  event_base_loopbreak(base);
  loop.join();
  event_base_free(base);
  state.SetItemsProcessed(state.iterations() * kPackets);
}

BENCHMARK(BM_WrapperDelivery)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EventBaseOnce)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");  // the console reporter leaves a colour reset at the line start
  qovix::bench::printRatios(reporter, {
                                          {"media_packet_wrapper_vs_event_base_once",
                                           "BM_WrapperDelivery", "BM_EventBaseOnce", 0.5},
                                      });
  benchmark::Shutdown();
  return 0;
}
