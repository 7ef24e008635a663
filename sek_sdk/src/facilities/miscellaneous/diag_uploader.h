#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_DIAG_UPLOADER_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_DIAG_UPLOADER_H_

// The debug commands of one connection: support staff ask a running SDK for
// a system snapshot, a PCM dump at a point of the audio pipeline, the log
// files or a crash dump. The uploader refuses every command while debug mode
// is off (it follows the application's switch, which a call starts with on;
// the remote configuration may only turn it off), warns about commands
// repeated within a second, checks the parameters and hands the material to
// the upload queue. Log tag "[diag]".
//
// The connection side (call context signals, local user, config service,
// timers) reaches it through DiagUploaderEnv, so this stays below the SDK
// core.
//
//   DiagUploader uploader(std::move(env));
//   uploader.OnDebugEnabled(true);          // the application's switch
//   uploader.DispatchDebugCommand(command);

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

struct DiagCommand {
  std::string name;
  std::string uuid;
  std::string extra;  // not read here
  // Delivered by the call context (true), or built by the uploader itself.
  bool online = true;
  // Started by the application's own API (its audio-dump call), not by a
  // remote party.
  bool fromApplication = false;
  std::map<std::string, std::string> parameters;
};

// Reads the command JSON of "rtc.debug.command": {"command", "uuid",
// "parameters": {name: text}}. Parameters that are not texts are taken as
// empty texts. False when the text is not a JSON object.
bool parseDiagCommand(const std::string& text, DiagCommand* command);

// What a queued upload carries besides its content: where it goes and the
// multipart form around the content.
struct DiagUploadRequest {
  std::string host;
  std::string path;
  // Uploads go over HTTPS; plain HTTP only to a loopback host that the
  // request explicitly allows (tests).
  uint16_t port = 443;
  bool https = true;
  bool allowPlainLoopback = false;
  std::map<std::string, std::string> headers;
  // Form fields, sent in ascending key order.
  std::map<std::string, std::string> fields;
  std::string fileFieldName;
  std::string fileName;
  // The HTTP client's method index: 0 GET, 1 PUT, 2 POST, 3 DELETE.
  int method = 1;
  // The archived files are deleted once the upload was answered with 200.
  bool deleteSources = false;
};

// The diagnostics upload queue as the commands use it.
class IDiagUploadQueue {
 public:
  virtual ~IDiagUploadQueue() = default;
  // Archives the files (those that exist) and queues the archive.
  virtual void EnqueueFiles(const std::string& uuid, const DiagUploadRequest& request,  // NOLINT
                            const std::vector<std::string>& files) = 0;
  virtual void EnqueueText(const std::string& uuid, const DiagUploadRequest& request,  // NOLINT
                           const std::string& text) = 0;
  // A single-file archive of `path`.
  virtual void EnqueueFile(const std::string& uuid, const DiagUploadRequest& request,  // NOLINT
                           const std::string& path) = 0;
};

// Told when a PCM dump has ended, or was refused or could not start (then
// with no files).
// Thread: the major worker calls it.
class IDiagDumpObserver {
 public:
  virtual ~IDiagDumpObserver() = default;
  virtual void onDumpEnded(const std::string& location, const std::string& uuid,
                           const std::vector<std::string>& files) = 0;
};

struct DiagUploaderEnv {
  // The config service's values ("" when missing); both null when there is
  // no config service.
  std::function<std::string(const std::string& key)> cdsValue;
  std::function<std::string(const std::string& tag, const std::string& key)> tdsValue;
  // Wall clock, ms since the Unix epoch.
  std::function<int64_t()> nowMs;
  // The application allows PCM dumps requested from outside.
  std::function<bool()> audioDumpAllowed;
  // The local user's audio frame dump: start gives 0 on success; stop gives
  // the files written.
  std::function<int(const std::string& location, int64_t max_bytes)> startAudioDump;
  std::function<std::vector<std::string>(const std::string& location)> stopAudioDump;
  // A one-shot timer on the major worker; destroying the handle cancels it.
  std::function<std::shared_ptr<void>(int64_t delay_ms, std::function<void()> fire)> startTimer;
  // The SDK's log folder.
  std::function<std::string()> logFolder;
  // The thread task history and system information text.
  std::function<std::string()> systemSnapshot;
  std::shared_ptr<IDiagUploadQueue> queue;
  // The form fields every log and dump upload carries (application, install
  // and device ids, network type, OS, SDK version; in a call and for an
  // online command also the channel and the user).
  std::function<void(std::map<std::string, std::string>* fields, const DiagCommand& command)>
      fillCommonFields;
  // The call context is in a call.
  std::function<bool()> inCall;
  // Reads the failed-upload record of a uuid (count and wall-clock expiry
  // in ms); false when there is none.
  std::function<bool(const std::string& uuid, uint32_t* count, int64_t* expires)> readUploadFailure;
};

// Owned by the local user.
// Thread: the major worker, for everything but the observer set.
class DiagUploader {
 public:
  using Handler = std::function<void(DiagUploader*, const DiagCommand&)>;

  explicit DiagUploader(DiagUploaderEnv env);
  ~DiagUploader();
  DiagUploader(const DiagUploader&) = delete;
  DiagUploader& operator=(const DiagUploader&) = delete;

  void DispatchDebugCommand(const DiagCommand& command);  // NOLINT(readability-identifier-naming)
  void ForwardDebugCommand(const DiagCommand& command);   // NOLINT(readability-identifier-naming)
  // The application's debug switch.
  void OnDebugEnabled(bool enabled);  // NOLINT(readability-identifier-naming)
  // The remote configuration changed: it may have switched debug mode off.
  void OnConfigChanged();  // NOLINT(readability-identifier-naming)
  bool debugMode() const { return debug_mode_; }

  int AddCommandObserver(IDiagDumpObserver* observer);     // NOLINT(readability-identifier-naming)
  int RemoveCommandObserver(IDiagDumpObserver* observer);  // NOLINT(readability-identifier-naming)

  // The upload to the analyzer endpoint of the deployment's diagnostics
  // service, carrying the service key.
  // NOLINTNEXTLINE(readability-identifier-naming)
  static DiagUploadRequest BuildLogUploadRequest(const std::string& uuid);
  // The "log.uploader" command: the log archive to the log collection
  // endpoint. An offline upload whose uuid failed three times, or first
  // failed seven days ago, is not tried again.
  void UploadLogs(const DiagCommand& command);  // NOLINT(readability-identifier-naming)
  // The upload the remote configuration asks for ("rtc.upload_log_request"
  // under "_in_call"); also the "log.offline.uploader" command.
  void UploadOfflineLogs();  // NOLINT(readability-identifier-naming)

  // A parameter of decimal digits only; 0 (with a warning) otherwise.
  // NOLINTNEXTLINE(readability-identifier-naming)
  static int64_t GetIntParameter(const DiagCommand& command, const std::string& name);
  // The path "collect.dump" may archive for `dump_file` (and then delete):
  // "<crash id>.dmp" naming a regular file directly in `folder`, after every
  // link is resolved; empty for anything else.
  // NOLINTNEXTLINE(readability-identifier-naming)
  static std::string ResolveDumpFile(const std::string& folder, const std::string& crash_id,
                                     const std::string& dump_file);

 private:
  void evaluateDebugMode();
  void OnDumpSystemSnapshot(const DiagCommand& command);  // NOLINT(readability-identifier-naming)
  void OnDumpSystemCoredump(const DiagCommand& command);  // NOLINT(readability-identifier-naming)
  void OnDumpAudioPcm(const DiagCommand& command);        // NOLINT(readability-identifier-naming)
  void OnCollectLog(const DiagCommand& command);          // NOLINT(readability-identifier-naming)
  void OnCollectDump(const DiagCommand& command);         // NOLINT(readability-identifier-naming)
  void CollectLogFiles(const DiagCommand& command,        // NOLINT(readability-identifier-naming)
                       const DiagUploadRequest& request);
  void FillCommonFields(std::map<std::string, std::string>* fields,  // NOLINT
                        const DiagCommand& command);
  bool inCall() const { return env_.inCall && env_.inCall(); }
  void scheduleDumpEnd(const std::string& location, const DiagCommand& command, bool auto_upload,
                       int64_t duration_ms);
  void endDump(const std::string& location, const std::string& uuid, const std::string& name,
               bool auto_upload);
  // A PCM dump start that does not run is told as an end without files.
  void tellStartRefused(const DiagCommand& command);
  void notifyDumpEnded(const std::string& location, const std::string& uuid,
                       const std::vector<std::string>& files);

  DiagUploaderEnv env_;
  bool app_enabled_ = false;
  bool debug_mode_ = false;
  std::unordered_map<std::string, Handler> handlers_;
  std::unordered_map<std::string, int64_t> last_dispatch_ms_;
  std::unordered_map<std::string, std::shared_ptr<void>> pending_stops_;
  commons::Mutex observers_lock_;
  std::vector<IDiagDumpObserver*> observers_ GUARDED_BY(observers_lock_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_DIAG_UPLOADER_H_
