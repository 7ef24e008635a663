#ifndef SEK_SDK_SRC_MAIN_CONFIG_SERVICE_CONFIG_SERVICE_IMPL_H_
#define SEK_SDK_SRC_MAIN_CONFIG_SERVICE_CONFIG_SERVICE_IMPL_H_

// The config service: fetches the two remote configuration documents (CDS
// and TDS) from the access points, keeps them in two persistent caches and
// answers lookups by key. The first request asks for both; after every
// network change and every 30 minutes the CDS alone is asked again. Change
// observers run on the major worker after a document changed a value.
//
//   ConfigService service(base_context, -1, options);   // on the major worker
//   std::string dns = service.getTdsValue("tag.default_ip", 0, "rtc.enable_dns");

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "sek_sdk/src/facilities/miscellaneous/cds_tds.h"
#include "sek_sdk/src/facilities/miscellaneous/config_cache.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/utils/thread/task_location.h"
#include "sek_sdk_private/src/call_types/ap_event.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class BaseWorker;
class IoTimer;
}  // namespace commons

namespace base {
class ApManager;
class BaseContext;
struct ApConfig;
}  // namespace base

namespace rtc {

class IApClient;

constexpr uint64_t kCdsLifetimeMs = 1800000;
constexpr uint64_t kConfigRefreshMs = 1800000;

// The last request's information.
struct ConfigRequestInfo {
  std::string device;
  std::string system;
  std::string version;
  std::string vendor;
  std::string detail;
};

struct ConfigServiceOptions {
  // The SDK version text sent with every request.
  std::string version;
  // Makes the access-point client from the filled configuration; unset: an
  // access-point manager of the base context and its client.
  std::function<std::unique_ptr<IApClient>(const base::ApConfig&)> makeApClient;
  // Where access-point events are reported (session id, event); unset:
  // nowhere.
  std::function<void(const std::string&, const ApEvent&)> reportApEvent;
  ConfigClock clock;
};

// Thread: the major worker constructs, uses and destroys it; the getters and
// the observer registry may be called from any thread (they run there).
class ConfigService : public IConfigService, public SignalSubscriber {
 public:
  // `area_code` -1: none given (the area stored in the last TDS is used).
  ConfigService(base::BaseContext* context, int32_t area_code, ConfigServiceOptions options);
  ~ConfigService() override;
  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  std::string getCdsValue(const std::string& key) override;
  std::string getTdsValue(const std::string& plan, int group, const std::string& key) override;
  uint64_t registerObserver(std::function<void()> observer) override;
  int unregisterObserver(uint64_t id) override;

  // Slots and the refresh timer's callback.
  void onApEvent(const ApEvent& event);
  void onNetworkChanged();
  void onCdsExpired();

  const std::string& sessionId() const { return session_id_; }
  const std::string& tablePrefix() const { return table_prefix_; }
  bool hasApClient() const { return ap_client_ != nullptr; }
  bool refreshTimerRunning() const { return refresh_timer_ != nullptr; }

 private:
  bool sendRequest(const ConfigRequestInfo& info, uint16_t kinds);
  void fillApConfig(base::ApConfig* config, uint32_t area);
  // Runs `task` on the major worker (inline there) and waits; `location`
  // (the caller's QOVIX_FROM_HERE) names the task in the worker's history.
  void onMajorWorker(const commons::Location& location, const std::function<void()>& task);

  base::BaseContext* const context_;
  ConfigServiceOptions options_;
  std::shared_ptr<commons::BaseWorker> worker_;
  std::unique_ptr<base::ApManager> ap_manager_;
  std::unique_ptr<IApClient> ap_client_;
  std::unique_ptr<commons::IoTimer> refresh_timer_;
  ConfigRequestInfo last_info_;
  std::shared_ptr<commons::CacheStorage> storage_;
  std::string table_prefix_;
  std::unique_ptr<ConfigCache<std::string>> cds_cache_;
  std::unique_ptr<ConfigCache<TdsPlan>> tds_cache_;
  std::unordered_map<uint64_t, std::function<void()>> observers_;
  std::string session_id_;
};

// The service's maker of the real config service (what the service uses
// when no maker is installed).
std::unique_ptr<IConfigService> createConfigService(base::BaseContext* context, int32_t area_code,
                                                    const std::string& version);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CONFIG_SERVICE_CONFIG_SERVICE_IMPL_H_
