#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_H_

// The process's base context, made by the service's initialisation: the
// copy of the service configuration, the application id, the device texts,
// the cache storage and the worker the SDK's services run on. This is its
// least form; the access-point side (addresses, DNS, network monitor, cache
// manager, report service, audio session store) joins it later.

#include <functional>
#include <memory>
#include <string>

#include "sek_sdk/src/main/service_configuration.h"

namespace qovix {
namespace commons {
class BaseWorker;
class CacheStorage;
}  // namespace commons

namespace rtc {
class IReportService;
}  // namespace rtc

namespace base {

class AudioSessionStore;
class PrefixRegistry;
class QovixService;

// Where the crash bookkeeping keeps the count of crashes inside the library.
constexpr char kCrashBookkeepingTable[] = "global/bookkeeping";
constexpr char kSdkCrashKey[] = "sdk_crash";

// Made and destroyed on the major worker; read there.
class BaseContext {
 public:
  using CacheStorageOpener = std::function<std::shared_ptr<commons::CacheStorage>()>;

  // Copies `config` and the process's context facts and opens the cache
  // storage through `open_cache_storage`.
  BaseContext(QovixService* service, const QovixServiceConfigEx& config,
              const CacheStorageOpener& open_cache_storage);
  ~BaseContext();
  BaseContext(const BaseContext&) = delete;
  BaseContext& operator=(const BaseContext&) = delete;

  // 0 when the construction succeeded.
  int errorCode() const { return error_code_; }
  QovixService* service() const { return service_; }
  // The copy of the configuration; its appId points at appId().
  const QovixServiceConfigEx& config() const { return config_; }
  const std::string& appId() const { return app_id_; }
  const std::string& device() const { return device_; }
  const std::string& deviceInfo() const { return device_info_; }
  const std::string& systemInfo() const { return system_info_; }
  const std::shared_ptr<commons::CacheStorage>& cacheStorage() const { return cache_storage_; }
  // Not made yet: null.
  AudioSessionStore* audioSessionStore() const { return nullptr; }
  rtc::IReportService* getReportService() const { return nullptr; }
  // The engines of this process's connections by key prefix ("rtc.").
  PrefixRegistry* prefixRegistry() const { return prefix_registry_.get(); }
  // Takes the count of crashes recorded in `storage` and sets it back to 0;
  // true when it was not 0. A null storage or a missing count: false.
  static bool takeRecordedCrash(commons::CacheStorage* storage);

  // The major worker. The first call queues the context's own
  // initialisation there.
  std::shared_ptr<commons::BaseWorker> getWorker();
  // Whether that initialisation has run.
  bool initialized() const { return *ready_; }

 private:
  QovixService* const service_;
  QovixServiceConfigEx config_;
  std::string app_id_;
  std::string device_;
  std::string device_info_;
  std::string system_info_;
  std::shared_ptr<commons::CacheStorage> cache_storage_;
  std::unique_ptr<PrefixRegistry> prefix_registry_;
  int error_code_ = -1;
  bool init_queued_ = false;
  // Set by the initialisation task, which holds it weakly.
  std::shared_ptr<bool> ready_ = std::make_shared<bool>(false);
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_H_
