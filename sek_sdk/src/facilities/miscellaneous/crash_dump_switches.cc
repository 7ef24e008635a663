#include "sek_sdk/src/facilities/miscellaneous/crash_dump_switches.h"

#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/utils/thread/crash_handler.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kDumpPolicyPlan[] = "tag.dump_policy";
constexpr char kEnableDumpKey[] = "rtc.enable_xdump";
constexpr char kEnableDumpFileKey[] = "rtc.enable_xdump_file";

}  // namespace

CrashDumpSwitchWatcher::CrashDumpSwitchWatcher(IConfigService* service) : service_(service) {
  if (service_ == nullptr) return;
  observer_ = service_->registerObserver([this] { refresh(); });
  refresh();
}

CrashDumpSwitchWatcher::~CrashDumpSwitchWatcher() {
  if (service_ != nullptr && observer_ != 0) service_->unregisterObserver(observer_);
}

void CrashDumpSwitchWatcher::refresh() {
  if (service_ == nullptr) return;
  commons::setCrashDumpSwitches(
      service_->getTdsValue(kDumpPolicyPlan, 0, kEnableDumpKey) == "true",
      service_->getTdsValue(kDumpPolicyPlan, 0, kEnableDumpFileKey) == "true");
}

}  // namespace rtc
}  // namespace qovix
