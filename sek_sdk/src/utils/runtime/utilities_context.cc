#include "sek_sdk/src/utils/runtime/utilities_context.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace qovix {
namespace commons {
namespace {

std::atomic<int32_t> g_users{0};
std::atomic<UtilitiesContext*> g_context{nullptr};

void tearDown(UtilitiesContext* context) {
  context->objectTable.reset();
  context->threadPool.reset();
  setProcessLogger(nullptr);
  context->logger.reset();
  delete context;
}

void tearDownAtExit() {
  UtilitiesContext* context = g_context.exchange(nullptr);
  if (context == nullptr) return;
  g_users.store(0);
  tearDown(context);
}

}  // namespace

void initUtilities() {
  if (g_users.fetch_add(1) != 0) return;
  // Registered on first use rather than at load: handlers run in the reverse
  // order of registration, so this one runs before the destructors of the
  // statics the runtime relies on (the logging library's among them).
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(&tearDownAtExit); });
  auto* context = new UtilitiesContext();
  context->logger = std::make_shared<Logger>();
  setProcessLogger(context->logger);
  context->threadPool.reset(new ThreadPool());
  context->objectTable.reset(new ObjectTable(context->threadPool.get()));
  g_context.store(context);
}

void uninitUtilities() {
  if (g_users.fetch_sub(1) != 1) return;
  // The slot is emptied first: code still running on a worker during the
  // tear-down then finds no context instead of one being destroyed.
  UtilitiesContext* context = g_context.exchange(nullptr);
  if (context != nullptr) tearDown(context);
}

UtilitiesContext* utilitiesContext() { return g_context.load(); }

void sweepGlobal() {
  UtilitiesContext* context = g_context.load();
  if (context != nullptr && context->objectTable) context->objectTable->sweep();
}

std::shared_ptr<BaseWorker> majorWorker() {
  UtilitiesContext* context = utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  return context->threadPool->majorWorker();
}

}  // namespace commons
}  // namespace qovix
