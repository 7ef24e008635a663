#ifndef TESTING_SERVICE_FAKES_SERVICE_FAKES_H_
#define TESTING_SERVICE_FAKES_SERVICE_FAKES_H_

// Recording fakes of everything the service and the process globals create
// but other components build, installed into their makers for the life of a
// ServiceFakes object, with the Linux context provider over private
// temporary folders:
//
//   ServiceFakes fakes;                       // installs, restores at the end
//   fakes.engineResult = -11;                 // the next engine start fails
//   QovixService* service = createQovixService();
//   EXPECT_EQ(service->initialize(config), -11);
//   EXPECT_EQ(fakes.lastEngineConfig().startBitrateBps, 300000);
//
// The fakes are called on the major worker; the test reads them after the
// call that made them run has returned.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/base/media_engine_manager.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/diagnostic_service.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {

class FakeAudioState : public rtc::AudioStateHandle {
 public:
  void SetPlayout(bool enabled) override { playout = enabled ? 1 : 0; }
  std::atomic<int> playout{-1};  // -1: never set
};

class ServiceFakes;

class FakeMediaEngineManager : public rtc::MediaEngineManager {
 public:
  explicit FakeMediaEngineManager(ServiceFakes* owner) : owner_(owner) {}
  int initialize(const rtc::MediaEngineConfig& config) override;
  void uninitialize() override;
  std::shared_ptr<rtc::AudioStateHandle> audioState() override;

  std::atomic<int> initializeCalls{0};
  std::atomic<int> uninitializeCalls{0};

 private:
  ServiceFakes* owner_;
};

class FakeStatsCollector : public rtc::StatsCollector {
 public:
  void start() override { ++starts; }
  void stop() override { ++stops; }
  void addStatsObserver(rtc::IStatsObserver* observer) override;
  void removeStatsObserver(rtc::IStatsObserver* observer) override;
  void addConnection(rtc::IRtcConnection* connection) override { (void)connection; }
  void removeConnection(rtc::IRtcConnection* connection) override { (void)connection; }

  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::mutex mutex;
  std::vector<rtc::IStatsObserver*> observers;
};

class FakeDiagnosticService : public rtc::InertDiagnosticService {
 public:
  void stop() override { ++stops; }
  std::atomic<int> stops{0};
};

class FakeConfigService : public rtc::IConfigService {
 public:
  FakeConfigService(ServiceFakes* owner, std::map<std::string, std::string> cds,
                    std::map<std::string, std::string> tds)
      : owner_(owner), cds_(std::move(cds)), tds_(std::move(tds)) {}
  ~FakeConfigService() override;
  std::string getCdsValue(const std::string& key) override;
  // Keyed "plan/group/key".
  std::string getTdsValue(const std::string& plan, int group, const std::string& key) override;

 private:
  ServiceFakes* owner_;
  std::map<std::string, std::string> cds_;
  std::map<std::string, std::string> tds_;
};

// A map-backed store whose open answers as told.
class FakeCacheStorage : public commons::CacheStorage {
 public:
  explicit FakeCacheStorage(bool open_result) : open_result_(open_result) {}
  bool open(const std::string& path) override;
  void close() override { ++closes; }
  bool touch(const std::string& table) override { return !table.empty(); }
  bool drop(const std::string& table) override { return !table.empty(); }
  int save(const std::string& table, const std::string& key, const void* data, uint32_t length,
           int64_t expires) override;
  int load(const std::string& table, const std::string& key, void* buffer, uint32_t length,
           int64_t* expires) override;
  bool remove(const std::string& table, const std::string& key) override;

  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::string path;

 private:
  const bool open_result_;
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

class ServiceFakes {
 public:
  ServiceFakes();
  ~ServiceFakes();
  ServiceFakes(const ServiceFakes&) = delete;
  ServiceFakes& operator=(const ServiceFakes&) = delete;

  // Controls, read when the fakes are made or called.
  std::atomic<int> engineResult{0};
  // Set: the engine start waits for it (and signals engineEntered first).
  std::atomic<bool> holdEngineStart{false};
  commons::OneShotEvent engineEntered;
  commons::OneShotEvent releaseEngineStart;
  std::atomic<bool> withAudioState{false};
  std::atomic<bool> cacheOpenResult{true};
  std::map<std::string, std::string> cds;
  // Keyed "plan/group/key".
  std::map<std::string, std::string> tds;

  // Records.
  std::vector<std::shared_ptr<FakeMediaEngineManager>> managers();
  std::vector<std::shared_ptr<FakeStatsCollector>> collectors();
  std::vector<std::shared_ptr<FakeDiagnosticService>> diagnostics();
  std::vector<std::shared_ptr<FakeCacheStorage>> storages();
  rtc::MediaEngineConfig lastEngineConfig();
  std::shared_ptr<FakeAudioState> audioState() const { return audio_state_; }
  std::atomic<int> configServicesMade{0};
  std::atomic<int> configServicesDestroyed{0};
  std::atomic<int> extensionsMade{0};
  std::atomic<int> extensionsReleased{0};

  // The context: folders under a private temporary folder.
  std::shared_ptr<platform::LinuxContextProvider> provider() const { return provider_; }
  const std::string& root() const { return root_.path(); }
  std::string configDir() const { return root_.file("config"); }
  std::string dataDir() const { return root_.file("data"); }
  // Another configuration folder (made), handed to the provider.
  std::string useConfigFolder(const std::string& name);
  // No application context until setFolders() again.
  void dropContext();
  void restoreContext();

 private:
  friend class FakeMediaEngineManager;
  void recordEngineConfig(const rtc::MediaEngineConfig& config);
  template <typename T>
  std::vector<T> copy(const std::vector<T>& records);

  ScopedTempDir root_{"qovix_service"};
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  std::shared_ptr<FakeAudioState> audio_state_ = std::make_shared<FakeAudioState>();
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeMediaEngineManager>> managers_;
  std::vector<std::shared_ptr<FakeStatsCollector>> collectors_;
  std::vector<std::shared_ptr<FakeDiagnosticService>> diagnostics_;
  std::vector<std::shared_ptr<FakeCacheStorage>> storages_;
  std::vector<rtc::MediaEngineConfig> engine_configs_;
};

// Reads a whole file; "" when it cannot be read.
std::string readFile(const std::string& path);
// How many times `needle` occurs in `text`.
int countOf(const std::string& text, const std::string& needle);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_SERVICE_FAKES_SERVICE_FAKES_H_
