#include "sek_sdk/src/main/base_context.h"

#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/utilities_context.h"

namespace qovix {
namespace base {

BaseContext::BaseContext(QovixService* service, const QovixServiceConfigEx& config,
                         const CacheStorageOpener& open_cache_storage)
    : service_(service),
      config_(config),
      app_id_(config.appId != nullptr ? config.appId : ""),
      prefix_registry_(std::make_unique<PrefixRegistry>()) {
  config_.appId = app_id_.c_str();
  platform::ContextFacts facts = platform::contextFacts();
  device_ = facts.device;
  device_info_ = facts.deviceInfo;
  system_info_ = facts.systemInfo;
  if (open_cache_storage) cache_storage_ = open_cache_storage();
  error_code_ = 0;
}

BaseContext::~BaseContext() = default;

bool BaseContext::takeRecordedCrash(commons::CacheStorage* storage) {
  if (storage == nullptr) return false;
  int64_t count = 0;
  if (!commons::readInt64(storage, kCrashBookkeepingTable, kSdkCrashKey, &count, nullptr)) {
    return false;
  }
  commons::writeInt64(storage, kCrashBookkeepingTable, kSdkCrashKey, 0, 0);
  return count != 0;
}

std::shared_ptr<commons::BaseWorker> BaseContext::getWorker() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  std::shared_ptr<commons::BaseWorker> major = context->threadPool->majorWorker();
  if (major && !init_queued_) {
    init_queued_ = true;
    // The context may be gone by the time the task runs (a failed
    // initialisation destroys it in the task that asked for the worker).
    std::weak_ptr<bool> ready = ready_;
    bool has_app_id = !app_id_.empty();
    major->asyncCall(QOVIX_FROM_HERE, [ready, has_app_id] {
      std::shared_ptr<bool> flag = ready.lock();
      if (!flag) return;
      *flag = true;
      commons::log(commons::kLogInfo, "[BC] base context ready, app id %s",
                   has_app_id ? "set" : "empty");
    });
  }
  return major;
}

}  // namespace base
}  // namespace qovix
