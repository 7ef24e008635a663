#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_SERVICE_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_SERVICE_H_

// The remote configuration the access points deliver (CDS values by key, TDS
// values by plan, group and key) and the preset server addresses taken from
// it. The service creates both at initialisation through the makers below;
// until the configuration subsystem installs them there are none, and every
// configuration read gives "" ("not configured").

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

// Major worker.
class IConfigService {
 public:
  virtual ~IConfigService() = default;
  // The CDS value of `key`; "" when not configured.
  virtual std::string getCdsValue(const std::string& key) = 0;
  // The TDS value of `key` in group `group` of plan `plan`; "" when not
  // configured.
  virtual std::string getTdsValue(const std::string& plan, int group, const std::string& key) = 0;
};

// The preset server addresses by area; shared by the service and the base
// context.
class IPresetIpManager {
 public:
  virtual ~IPresetIpManager() = default;
  // Access-point addresses of a list kind (0 IPv4, 1 IPv6).
  virtual std::vector<std::string> getIpList(int kind) = 0;
  // The domain of a domain kind (0, 1, 2).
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
std::unique_ptr<IConfigService> makeConfigService(base::BaseContext* context, uint32_t area_code);

using PresetIpManagerMaker =
    std::function<std::shared_ptr<IPresetIpManager>(IConfigService*, uint32_t area_code)>;
void setPresetIpManagerMaker(PresetIpManagerMaker maker);
std::shared_ptr<IPresetIpManager> makePresetIpManager(IConfigService* config_service,
                                                      uint32_t area_code);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_SERVICE_H_
