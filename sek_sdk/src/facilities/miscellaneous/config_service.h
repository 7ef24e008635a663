#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_SERVICE_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_SERVICE_H_

// Small services of the SDK: the config service and its documents (this header,
// cds_tds.h) with their caches (config_cache.h), the preset server addresses
// (preset_ip_manager.h), the channel quitter (channel_quiter.h), the media node
// pool (media_node_pool.h), the crash-dump switches (crash_dump_switches.h) and
// the diagnostics uploader with its upload queue of zip archives sent over
// HTTPS (diag_uploader.h, diag_upload_queue.h).
//
// The remote configuration the access points deliver (CDS values by key, TDS
// values by plan, group and key) and the preset server addresses taken from
// it. The service creates both at initialisation: the real ones unless a
// maker is installed (tests install fakes).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base

namespace rtc {

// Thread: the major worker.
class IConfigService {
 public:
  virtual ~IConfigService() = default;
  // The CDS value of `key`; "" when not configured.
  virtual std::string getCdsValue(const std::string& key) = 0;
  // The TDS value of `key` in group `group` of plan `plan`; "" when not
  // configured.
  virtual std::string getTdsValue(const std::string& plan, int group, const std::string& key) = 0;
  // A change observer, called on the major worker after a document changed
  // a value; its id (never 0), or 0 when the service keeps no observers.
  // The observer is taken by value: implementations keep it.
  virtual uint64_t registerObserver(
      // NOLINTNEXTLINE(performance-unnecessary-value-param)
      std::function<void()> /*observer*/) {
    return 0;
  }
  // 1 when an observer was removed, 0 when none had that id.
  virtual int unregisterObserver(uint64_t /*id*/) { return 0; }
};

// The preset server addresses by area; shared by the service and the base
// context.
class IPresetIpManager {
 public:
  virtual ~IPresetIpManager() = default;
  // The resolved address list of an address kind (0 access points, 1 access
  // points over TLS, 2 cloud proxy, 3 cloud proxy over TLS).
  virtual std::vector<std::string> getIpList(int kind) = 0;
  // The domain of a domain kind (0 access points, 1 access points for IPv6
  // networks, 2 access points over TLS, 3 cloud proxy, 4 its TLS form).
  virtual std::string getDomain(int kind) = 0;
  virtual std::string getAreaName() = 0;
  // The number of areas set in the manager's area flags.
  virtual uint32_t getAreaCount() = 0;
};

// Reads through a service that may be absent.
std::string cdsValueOf(IConfigService* service, const std::string& key);
std::string tdsValueOf(IConfigService* service, const std::string& plan, int group,
                       const std::string& key);

using ConfigServiceMaker =
    std::function<std::unique_ptr<IConfigService>(base::BaseContext*, uint32_t area_code)>;
void setConfigServiceMaker(ConfigServiceMaker maker);
// Whether a maker is installed; without one the service makes the real
// config service (config_service_impl.h).
bool configServiceMakerInstalled();
std::unique_ptr<IConfigService> makeConfigService(base::BaseContext* context, uint32_t area_code);

using PresetIpManagerMaker =
    std::function<std::shared_ptr<IPresetIpManager>(IConfigService*, uint32_t area_code)>;
// Without a maker: the real PresetIpManager.
void setPresetIpManagerMaker(PresetIpManagerMaker maker);
std::shared_ptr<IPresetIpManager> makePresetIpManager(IConfigService* config_service,
                                                      uint32_t area_code);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_SERVICE_H_
