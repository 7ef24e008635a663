#include "sek_sdk/src/facilities/miscellaneous/media_node_pool.h"

#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace commons {

bool postToObjectManagerWorker(const Location& location, std::function<void()> task) {
  UtilitiesContext* context = utilitiesContext();
  if (context == nullptr || !context->threadPool) return false;
  std::shared_ptr<BaseWorker> worker =
      context->threadPool->getOrCreateWorker("QovixObjMgrWorker", 0);
  return worker && worker->asyncCall(location, std::move(task)) == 0;
}

}  // namespace commons
}  // namespace qovix
