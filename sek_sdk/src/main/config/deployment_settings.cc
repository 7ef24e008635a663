#include "sek_sdk/src/main/config/deployment_settings.h"

#include <mutex>

namespace qovix {
namespace commons {

namespace {

std::mutex& settingsMutex() {
  static std::mutex mutex;
  return mutex;
}

DeploymentSettings& installed() {
  static DeploymentSettings settings;
  return settings;
}

}  // namespace

DeploymentSettings DeploymentSettings::current() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  return installed();
}

void DeploymentSettings::install(const DeploymentSettings& settings) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  installed() = settings;
}

}  // namespace commons
}  // namespace qovix
