// A tour of what the SDK can do so far, on embedded defaults.
// Usage: qovix_demo [log-folder]
#include <android/log.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/boringssl/boringssl.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/utilities_context.h"

namespace {

using qovix::commons::BaseWorker;
using qovix::commons::IoTimer;
using qovix::commons::OneShotEvent;

// The runtime: named workers with task queues, synchronous calls between
// them, timers and the object table. Everything printed here is collected on
// the workers and printed from the main thread, so the output is the same on
// every run.
void runtimeTour() {
  qovix::commons::initUtilities();
  qovix::commons::ThreadPool* pool = qovix::commons::utilitiesContext()->threadPool.get();
  std::shared_ptr<BaseWorker> major = pool->majorWorker();
  std::shared_ptr<BaseWorker> callback = pool->callbackWorker();
  std::shared_ptr<BaseWorker> notifier = pool->getOrCreateWorker("DefaultEventNotifierWorker", 0);
  printf("runtime: workers %s, %s, %s\n", major->name().c_str(), callback->name().c_str(),
         notifier->name().c_str());

  // Tasks run one after the other on the worker they are posted to.
  std::vector<std::string> ran;  // touched only on the notifier's thread
  for (int i = 1; i <= 3; ++i) {
    notifier->asyncCall(QOVIX_FROM_HERE, [&ran, i] {
      ran.push_back("task " + std::to_string(i) + " on " + qovix::commons::currentThreadName());
    });
  }
  notifier->flushTasks(QOVIX_FROM_HERE);
  for (const auto& line : ran) printf("runtime: %s\n", line.c_str());

  // A synchronous call from the major worker to the callback worker, which
  // calls back into the major worker while it waits: no deadlock.
  int answer = major->syncCall(QOVIX_FROM_HERE, [&] {
    return callback->syncCall(
        QOVIX_FROM_HERE, [&] { return 40 + major->syncCall(QOVIX_FROM_HERE, [] { return 2; }); });
  });
  printf("runtime: major -> callback -> major answered %d\n", answer);

  // A repeating 10 ms timer on the major worker that stops itself after
  // three rounds.
  OneShotEvent done;
  int rounds = 0;
  IoTimer* timer = nullptr;
  major->syncCall(QOVIX_FROM_HERE, [&] {
    // Made on the worker's own thread, so `timer` is set before it can fire.
    timer = major->createTimer(
        [&] {
          if (++rounds < 3) return;
          timer->stop();
          done.set();
        },
        10, true);
    return 0;
  });
  done.wait(-1);
  major->syncCall(QOVIX_FROM_HERE, [&] {
    delete timer;
    return 0;
  });
  printf("runtime: timer fired %d times\n", rounds);

  // The object table names an object by a handle without keeping it alive.
  auto object = std::make_shared<std::string>("an SDK object");
  qovix::commons::ObjectTable* table = qovix::commons::utilitiesContext()->objectTable.get();
  uint32_t handle = table->add(std::unique_ptr<qovix::commons::ObjectRef>(
      qovix::commons::SharedObjectRef<std::string>(object).counterpart()));
  std::unique_ptr<qovix::commons::ObjectRef> found = table->find(handle);
  printf("runtime: handle found \"%s\"\n",
         static_cast<qovix::commons::SharedObjectRef<std::string>*>(found.get())->get()->c_str());
  found.reset();
  object.reset();
  printf("runtime: after the object is gone the handle %s\n",
         table->find(handle) == nullptr ? "finds nothing" : "still finds it");

  major.reset();
  callback.reset();
  notifier.reset();
  qovix::commons::uninitUtilities();
  printf("runtime: stopped\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = argc > 1 ? argv[1] : "demo-logs";
  printf("Qovix SDK demo; log folder: %s\n", folder);
  printf("crypto library: %s\n", qovix::platform::cryptoLibraryVersion());
  __android_log_print(ANDROID_LOG_INFO, "demo", "the Android log stand-in is working");
  runtimeTour();
  return 0;
}
