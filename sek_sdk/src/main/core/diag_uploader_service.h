#ifndef SEK_SDK_SRC_MAIN_CORE_DIAG_UPLOADER_SERVICE_H_
#define SEK_SDK_SRC_MAIN_CORE_DIAG_UPLOADER_SERVICE_H_

// The local user's diagnostics uploader: the debug commands of the call
// context (its debug-command signal, and the application's debug switch
// through its debug signal) and the local user's own audio dump calls reach
// the DiagUploader here; the upload queue runs on "DebugThread". It also
// keeps the crash handler's dump switches in step with the configuration.
//
//   installDiagUploaderService();  // once, with the other local-user services

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/miscellaneous/diag_uploader.h"
#include "sek_sdk/src/main/core/local_user_services.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class BaseWorker;
class CacheStorage;
}  // namespace commons

namespace rtc {

class CallContext;
class CrashDumpSwitchWatcher;
class IConfigService;
struct DebugCommand;

struct DiagUploaderServiceConfig {
  CallContext* call = nullptr;
  IConfigService* configService = nullptr;
  // Where the one-shot timers of PCM dumps run (the major worker).
  std::shared_ptr<commons::BaseWorker> major;
  std::shared_ptr<IDiagUploadQueue> queue;
  std::shared_ptr<commons::CacheStorage> storage;
  std::function<std::string()> logFolder;
  // The local user's audio frame dump.
  std::function<int(const std::string& location, int64_t max_bytes)> startAudioDump;
  std::function<std::vector<std::string>(const std::string& location)> stopAudioDump;
  // The application allows PCM dumps requested from outside; false when
  // empty.
  std::function<bool()> audioDumpAllowed;
  // Application, install and device ids, network type, SDK version.
  std::function<void(std::map<std::string, std::string>* fields)> identityFields;
  std::function<std::string()> systemSnapshot;
  // A PCM dump ended: told once per observer id the local user was given
  // (the diagnostic service's record of its connection), with the files
  // written (none when the dump failed).
  std::function<void(uint32_t observer_id, const std::string& uuid, const std::string& location,
                     const std::vector<std::string>& files)>
      dumpEnded;
};

// Thread: the major worker; made and destroyed by the local user's tasks
// there.
class DiagUploaderService : public IDiagUploader,
                            public IDiagDumpObserver,
                            public SignalSubscriber {
 public:
  explicit DiagUploaderService(DiagUploaderServiceConfig config);
  ~DiagUploaderService() override;
  DiagUploaderService(const DiagUploaderService&) = delete;
  DiagUploaderService& operator=(const DiagUploaderService&) = delete;

  // IDiagUploader. Each id added hears the end of every PCM dump through
  // `dumpEnded` until it is removed.
  void AddCommandObserver(uint32_t id) override;     // NOLINT(readability-identifier-naming)
  void RemoveCommandObserver(uint32_t id) override;  // NOLINT(readability-identifier-naming)
  void ForwardDebugCommand(                          // NOLINT(readability-identifier-naming)
      const DiagDebugCommand& command) override;

  // The call context's command as the uploader takes it.
  static DiagCommand fromCallCommand(const DebugCommand& command);

  DiagUploader& uploader() { return *uploader_; }

  // IDiagDumpObserver: the uploader's dump ended.
  void onDumpEnded(const std::string& location, const std::string& uuid,
                   const std::vector<std::string>& files) override;

 private:
  DiagUploaderServiceConfig config_;
  std::unique_ptr<DiagUploader> uploader_;
  std::set<uint32_t> observer_ids_;
  std::unique_ptr<CrashDumpSwitchWatcher> switches_;
  uint64_t config_observer_ = 0;
};

// The product's maker for LocalUserServices::makeDiagUploader: the call
// context's configuration, the process's cache storage and log folder, the
// "DebugThread" worker. Null without a call context.
std::unique_ptr<IDiagUploader> makeDiagUploaderService(LocalUserImpl* user, CallContext* call);

// Puts makeDiagUploaderService into the process's local-user services.
void installDiagUploaderService();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_DIAG_UPLOADER_SERVICE_H_
