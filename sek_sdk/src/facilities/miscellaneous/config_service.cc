#include "sek_sdk/src/facilities/miscellaneous/config_service.h"

#include "sek_sdk/src/facilities/miscellaneous/preset_ip_manager.h"
#include "sek_sdk/src/utils/object/maker_slot.h"

namespace qovix {
namespace rtc {

namespace {

commons::MakerSlot<std::unique_ptr<IConfigService>(base::BaseContext*, uint32_t)>&
configServiceMakers() {
  static commons::MakerSlot<std::unique_ptr<IConfigService>(base::BaseContext*, uint32_t)> slot;
  return slot;
}

std::shared_ptr<IPresetIpManager> makeRealPresetIpManager(IConfigService* config_service,
                                                          uint32_t area_code) {
  return std::make_shared<PresetIpManager>(config_service, area_code);
}

commons::MakerSlot<std::shared_ptr<IPresetIpManager>(IConfigService*, uint32_t)>&
presetIpManagerMakers() {
  static commons::MakerSlot<std::shared_ptr<IPresetIpManager>(IConfigService*, uint32_t)> slot(
      &makeRealPresetIpManager);
  return slot;
}

}  // namespace

std::string cdsValueOf(IConfigService* service, const std::string& key) {
  return service != nullptr ? service->getCdsValue(key) : std::string();
}

std::string tdsValueOf(IConfigService* service, const std::string& plan, int group,
                       const std::string& key) {
  return service != nullptr ? service->getTdsValue(plan, group, key) : std::string();
}

void setConfigServiceMaker(ConfigServiceMaker maker) {
  configServiceMakers().install(std::move(maker));
}

bool configServiceMakerInstalled() { return configServiceMakers().installed(); }

std::unique_ptr<IConfigService> makeConfigService(base::BaseContext* context, uint32_t area_code) {
  return configServiceMakers().make(context, area_code);
}

void setPresetIpManagerMaker(PresetIpManagerMaker maker) {
  presetIpManagerMakers().install(std::move(maker));
}

std::shared_ptr<IPresetIpManager> makePresetIpManager(IConfigService* config_service,
                                                      uint32_t area_code) {
  return presetIpManagerMakers().make(config_service, area_code);
}

}  // namespace rtc
}  // namespace qovix
