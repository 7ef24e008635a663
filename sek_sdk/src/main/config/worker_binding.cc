// Routing of a parameter engine's sets and gets onto its worker.
#include <memory>
#include <utility>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace base {

using commons::BaseWorker;
using commons::JsonDocument;

void bindToWorker(ParameterEngine* engine, const std::shared_ptr<BaseWorker>& worker,
                  IParameterResultSink* sink, bool quiet, int getTimeoutMs) {
  if (engine == nullptr) return;
  if (!worker) {
    engine->setRouters(nullptr, nullptr);
    return;
  }
  std::weak_ptr<BaseWorker> weakWorker = worker;
  // Checked by each task on the worker, where the engine lives and dies.
  std::weak_ptr<void> alive = engine->lifetimeToken();

  auto setRouter = [engine, weakWorker, alive, sink, quiet](const JsonDocument& document) -> int {
    std::shared_ptr<BaseWorker> target = weakWorker.lock();
    if (!target) return commons::kWorkerNotValid;
    auto copy = std::make_shared<JsonDocument>(document);
    commons::SyncCallResult call = target->syncCall(
        QOVIX_FROM_HERE,
        [engine, alive, copy, sink, quiet]() -> int {
          if (alive.expired()) return commons::kWorkerNotValid;
          return engine->setParameters(sink, *copy, /*keepUnmatched=*/false, quiet);
        },
        /*timeout_ms=*/-1);
    return call.ran() ? call.value : call.statusCode();
  };

  auto getRouter = [engine, weakWorker, alive, getTimeoutMs](const JsonDocument& keys,
                                                             JsonDocument& output) -> int {
    std::shared_ptr<BaseWorker> target = weakWorker.lock();
    if (!target) return commons::kWorkerNotValid;
    auto copy = std::make_shared<JsonDocument>(keys);
    // The task answers into a document of its own: after a time-out it may
    // still run, when the caller's output is long gone.
    auto answer = std::make_shared<JsonDocument>();
    // The call's own outcome and the engine's answer come back apart: a
    // time-out must not be mistaken for the engine's result, nor the
    // reverse, whatever their values.
    commons::SyncCallResult call = target->syncCall(
        QOVIX_FROM_HERE,
        [engine, alive, copy, answer]() -> int {
          if (alive.expired()) return commons::kWorkerNotValid;
          return engine->collectParameters(*copy, *answer);
        },
        getTimeoutMs);
    if (!call.ran()) return call.statusCode();
    const int answered = call.value;
    if (answered == kParameterOk) output = std::move(*answer);
    return answered;
  };

  engine->setRouters(std::move(setRouter), std::move(getRouter));
}

}  // namespace base
}  // namespace qovix
