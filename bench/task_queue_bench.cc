// Posting throughput of the media engine's event-loop task queue beside a
// plain mutex-and-condition-variable queue with one worker thread. Each
// iteration posts a batch of tasks from the benchmark thread and waits until
// the last one has run, so the figure covers posting, waking and running.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"

namespace {

constexpr int kBatch = 10000;

// Both queues run with the posting thread on one processor and the worker on
// the next: left to the scheduler, where the two threads land (one
// processor or two, an idle one that must be woken or one already awake)
// moved the line between 0.26 and 6.4 over runs of one binary. "Next" is the
// next one the process may run on, read once before any thread is pinned:
// under a taskset the neighbouring number may lie outside the set, and a pin
// there does nothing.
struct Processors {
  int posting = 0;
  int worker = 0;
};
const Processors& processors() {
  static const Processors kProcessors = [] {
    Processors chosen;
    const int current = sched_getcpu();
    chosen.posting = current >= 0 ? current : 0;
    chosen.worker = chosen.posting;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) == 0) {
      return chosen;
    }
    for (int step = 1; step < CPU_SETSIZE; ++step) {
      const int cpu = (chosen.posting + step) % CPU_SETSIZE;
      if (CPU_ISSET(cpu, &allowed)) {
        chosen.worker = cpu;
        break;
      }
    }
    return chosen;
  }();
  return kProcessors;
}
int postingProcessor() { return processors().posting; }
int workerProcessor() { return processors().worker; }
void pin(pthread_t thread, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(thread, sizeof(set), &set);
}

// The baseline: one worker thread serving a deque under a mutex. Its worker
// gets the scheduling the task queue's thread gets, where the system allows.
class MutexCondQueue {
 public:
  MutexCondQueue() : worker_([this] { Run(); }) {
    const int priority =
        rtc::FifoPriorityFor(rtc::kNormalPriority, sched_get_priority_min(SCHED_FIFO),
                             sched_get_priority_max(SCHED_FIFO));
    if (priority != -1) {
      sched_param param = {};
      param.sched_priority = priority;
      pthread_setschedparam(worker_.native_handle(), SCHED_FIFO, &param);
    }
    pin(worker_.native_handle(), workerProcessor());
  }
  ~MutexCondQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }
  void Post(std::unique_ptr<rtc::PostedTask> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      std::unique_ptr<rtc::PostedTask> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      if (!task->Run()) static_cast<void>(task.release());
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<rtc::PostedTask>> tasks_;
  bool stop_ = false;
  std::thread worker_;
};

template <typename Queue>
void PostBatches(benchmark::State& state, Queue& queue) {
  pin(pthread_self(), postingProcessor());
  int64_t counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) queue.Post(rtc::NewClosure([&counter] { ++counter; }));
    rtc::Event done(false, false);
    queue.Post(rtc::NewClosure([&done] { done.Set(); }));
    done.Wait(rtc::Event::kForever);
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_EventLoopTaskQueue(benchmark::State& state) {
  rtc::TaskQueue queue("bench");
  rtc::Event pinned(false, false);
  queue.Post([&pinned] {
    pin(pthread_self(), workerProcessor());
    pinned.Set();
  });
  pinned.Wait(rtc::Event::kForever);
  PostBatches(state, queue);
}
BENCHMARK(BM_EventLoopTaskQueue)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

void BM_MutexCondVarQueue(benchmark::State& state) {
  MutexCondQueue queue;
  PostBatches(state, queue);
}
BENCHMARK(BM_MutexCondVarQueue)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double event_loop = reporter.rate("BM_EventLoopTaskQueue");
  const double baseline = reporter.rate("BM_MutexCondVarQueue");
  if (event_loop > 0 && baseline > 0) {
    printf("task queue / mutex+condvar throughput:\n");
    printf("ratio task_queue_post %.2f goal >= 0.80\n", event_loop / baseline);
  }
  benchmark::Shutdown();
  return 0;
}
