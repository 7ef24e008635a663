#include "testing/service_fakes/service_fakes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sek_sdk/src/main/core/extension_control.h"
#include "sek_sdk/src/main/core/rtc_globals.h"

namespace qovix {
namespace testing {

namespace {

class FakeExtensionControl : public rtc::IExtensionControl {};

}  // namespace

int FakeMediaEngineManager::initialize(const rtc::MediaEngineConfig& config) {
  ++initializeCalls;
  if (owner_->holdEngineStart.load()) {
    owner_->engineEntered.set();
    owner_->releaseEngineStart.wait(-1);
  }
  owner_->recordEngineConfig(config);
  int result = owner_->engineResult.load();
  if (result != 0) return result;
  return rtc::MediaEngineManager::initialize(config);
}

void FakeMediaEngineManager::uninitialize() {
  ++uninitializeCalls;
  rtc::MediaEngineManager::uninitialize();
}

std::shared_ptr<rtc::AudioStateHandle> FakeMediaEngineManager::audioState() {
  if (!owner_->withAudioState.load()) return nullptr;
  return owner_->audioState();
}

void FakeStatsCollector::addStatsObserver(rtc::IStatsObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex);
  observers.push_back(observer);
}

void FakeStatsCollector::removeStatsObserver(rtc::IStatsObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex);
  observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

FakeConfigService::~FakeConfigService() { ++owner_->configServicesDestroyed; }

std::string FakeConfigService::getCdsValue(const std::string& key) {
  auto found = cds_.find(key);
  return found == cds_.end() ? std::string() : found->second;
}

std::string FakeConfigService::getTdsValue(const std::string& plan, int group,
                                           const std::string& key) {
  auto found = tds_.find(plan + "/" + std::to_string(group) + "/" + key);
  return found == tds_.end() ? std::string() : found->second;
}

bool FakeCacheStorage::open(const std::string& at) {
  ++opens;
  path = at;
  return open_result_;
}

int FakeCacheStorage::save(const std::string& table, const std::string& key, const void* data,
                           uint32_t length, int64_t expires) {
  (void)expires;
  if (data == nullptr || length == 0) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  values_[table + "/" + key].assign(static_cast<const char*>(data), length);
  return static_cast<int>(length);
}

int FakeCacheStorage::load(const std::string& table, const std::string& key, void* buffer,
                           uint32_t length, int64_t* expires) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = values_.find(table + "/" + key);
  if (found == values_.end()) return 0;
  if (expires != nullptr) *expires = 0;
  if (buffer == nullptr || length == 0) return static_cast<int>(found->second.size());
  uint32_t copied = std::min<uint32_t>(length, static_cast<uint32_t>(found->second.size()));
  std::memcpy(buffer, found->second.data(), copied);
  return static_cast<int>(copied);
}

bool FakeCacheStorage::remove(const std::string& table, const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.erase(table + "/" + key) != 0;
}

ServiceFakes::ServiceFakes() {
  mkdir(configDir().c_str(), 0700);
  mkdir(dataDir().c_str(), 0700);
  provider_ = std::make_shared<platform::LinuxContextProvider>();
  restoreContext();
  platform::setContextProvider(provider_);
  // The process's facts name these folders until the service reads them
  // again.
  provider_->loadContextFacts(provider_->applicationContext());

  rtc::setMediaEngineManagerMaker([this] {
    auto manager = std::make_shared<FakeMediaEngineManager>(this);
    std::lock_guard<std::mutex> lock(mutex_);
    managers_.push_back(manager);
    return manager;
  });
  rtc::setStatsCollectorMaker([this] {
    auto collector = std::make_shared<FakeStatsCollector>();
    std::lock_guard<std::mutex> lock(mutex_);
    collectors_.push_back(collector);
    return collector;
  });
  rtc::setDiagnosticServiceMaker([this] {
    auto service = std::make_shared<FakeDiagnosticService>();
    std::lock_guard<std::mutex> lock(mutex_);
    diagnostics_.push_back(service);
    return service;
  });
  rtc::setConfigServiceMaker([this](base::BaseContext*, uint32_t) {
    ++configServicesMade;
    return std::make_unique<FakeConfigService>(this, cds, tds);
  });
  rtc::setExtensionControlMakers({[this]() -> rtc::IExtensionControl* {
                                    ++extensionsMade;
                                    return new FakeExtensionControl();
                                  },
                                  [this](rtc::IExtensionControl* control) {
                                    ++extensionsReleased;
                                    delete control;
                                  }});
  rtc::RtcGlobals::setCacheStorageMaker([this] {
    auto storage = std::make_shared<FakeCacheStorage>(cacheOpenResult.load());
    std::lock_guard<std::mutex> lock(mutex_);
    storages_.push_back(storage);
    return storage;
  });
}

ServiceFakes::~ServiceFakes() {
  rtc::setMediaEngineManagerMaker(nullptr);
  rtc::setStatsCollectorMaker(nullptr);
  rtc::setDiagnosticServiceMaker(nullptr);
  rtc::setConfigServiceMaker(nullptr);
  rtc::setExtensionControlMakers({});
  rtc::RtcGlobals::setCacheStorageMaker(nullptr);
  platform::setContextProvider(nullptr);
}

template <typename T>
std::vector<T> ServiceFakes::copy(const std::vector<T>& records) {
  std::lock_guard<std::mutex> lock(mutex_);
  return records;
}

std::vector<std::shared_ptr<FakeMediaEngineManager>> ServiceFakes::managers() {
  return copy(managers_);
}

std::vector<std::shared_ptr<FakeStatsCollector>> ServiceFakes::collectors() {
  return copy(collectors_);
}

std::vector<std::shared_ptr<FakeDiagnosticService>> ServiceFakes::diagnostics() {
  return copy(diagnostics_);
}

std::vector<std::shared_ptr<FakeCacheStorage>> ServiceFakes::storages() { return copy(storages_); }

void ServiceFakes::recordEngineConfig(const rtc::MediaEngineConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  engine_configs_.push_back(config);
}

rtc::MediaEngineConfig ServiceFakes::lastEngineConfig() {
  std::vector<rtc::MediaEngineConfig> configs = copy(engine_configs_);
  return configs.empty() ? rtc::MediaEngineConfig() : configs.back();
}

std::string ServiceFakes::useConfigFolder(const std::string& name) {
  std::string folder = root_.file(name);
  mkdir(folder.c_str(), 0700);
  provider_->setFolders(folder, dataDir(), "");
  return folder;
}

void ServiceFakes::dropContext() { provider_->setFolders("", "", ""); }

void ServiceFakes::restoreContext() { provider_->setFolders(configDir(), dataDir(), ""); }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int countOf(const std::string& text, const std::string& needle) {
  int found = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++found;
  }
  return found;
}

}  // namespace testing
}  // namespace qovix
