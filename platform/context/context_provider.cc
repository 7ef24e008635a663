#include "platform/context/context_provider.h"

#include <sys/utsname.h>

#include <utility>

namespace qovix {
namespace platform {

namespace {

std::mutex& factsMutex() {
  static std::mutex mutex;
  return mutex;
}

ContextFacts& facts() {
  static ContextFacts* facts = new ContextFacts();  // never destroyed: read at exit
  return *facts;
}

std::mutex g_provider_mutex;
std::shared_ptr<ContextProvider> g_provider;

}  // namespace

ContextFacts contextFacts() {
  std::lock_guard<std::mutex> lock(factsMutex());
  return facts();
}

void setContextFacts(const ContextFacts& value) {
  std::lock_guard<std::mutex> lock(factsMutex());
  facts() = value;
}

std::shared_ptr<ContextProvider> contextProvider() {
  std::lock_guard<std::mutex> lock(g_provider_mutex);
  return g_provider;
}

void setContextProvider(std::shared_ptr<ContextProvider> provider) {
  std::shared_ptr<ContextProvider> previous;
  std::lock_guard<std::mutex> lock(g_provider_mutex);
  previous = std::exchange(g_provider, std::move(provider));
}

void LinuxContextProvider::setFolders(const std::string& config_dir, const std::string& data_dir,
                                      const std::string& plugin_dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_dir_ = config_dir;
  data_dir_ = data_dir;
  plugin_dir_ = plugin_dir;
}

void* LinuxContextProvider::applicationContext() {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_dir_.empty() ? nullptr : this;
}

bool LinuxContextProvider::loadContextFacts(void* context) {
  if (context == nullptr) return false;
  ContextFacts loaded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (config_dir_.empty()) return false;
    loaded.configDir = config_dir_;
    loaded.dataDir = data_dir_;
    loaded.pluginDir = plugin_dir_;
  }
  struct utsname name;
  if (uname(&name) == 0) {
    loaded.device = "Linux";
    loaded.deviceInfo = name.machine;
    loaded.systemInfo = std::string(name.sysname) + " " + name.release;
  }
  setContextFacts(loaded);
  return true;
}

}  // namespace platform
}  // namespace qovix
