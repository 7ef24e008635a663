#include "platform/context/context_provider.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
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

namespace {

// Makes `folder` (and what leads to it) when missing; a folder made here is
// the user's alone.
bool makeFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::is_directory(folder, error)) return true;
  if (!fs::create_directories(folder, error) && !fs::is_directory(folder, error)) return false;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  return true;
}

bool usableFolder(const std::string& folder) {
  return !folder.empty() && folder.front() == '/' && makeFolder(folder);
}

// Installs the Linux provider over the folders, unless another platform's
// provider is installed or, with `only_if_unset`, any provider.
int installLinuxProvider(const std::string& config_dir, const std::string& data_dir,
                         const std::string& plugin_dir, bool only_if_unset) {
  if (!usableFolder(config_dir) || !usableFolder(data_dir)) return kFoldersInvalid;
  if (!plugin_dir.empty() && plugin_dir.front() != '/') return kFoldersInvalid;
  auto provider = std::make_shared<LinuxContextProvider>();
  provider->setFolders(config_dir, data_dir, plugin_dir);
  std::shared_ptr<ContextProvider> previous;
  std::lock_guard<std::mutex> lock(g_provider_mutex);
  if (g_provider &&
      (only_if_unset || dynamic_cast<LinuxContextProvider*>(g_provider.get()) == nullptr)) {
    return only_if_unset ? kFoldersOk : kFoldersNotSupported;
  }
  previous = std::exchange(g_provider, std::move(provider));
  return kFoldersOk;
}

}  // namespace

int useLinuxFolders(const std::string& config_dir, const std::string& data_dir,
                    const std::string& plugin_dir) {
  return installLinuxProvider(config_dir, data_dir, plugin_dir, false);
}

std::string defaultLinuxFolder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/qovix";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/qovix";
  return "";
}

std::string useDefaultLinuxFoldersIfUnset() {
  if (contextProvider()) return "";
  const std::string folder = defaultLinuxFolder();
  if (folder.empty()) return "neither XDG_DATA_HOME nor HOME names a folder";
  if (installLinuxProvider(folder, folder, "", true) != kFoldersOk) {
    return "the folder " + folder + " cannot be made";
  }
  return "";
}

}  // namespace platform
}  // namespace qovix
