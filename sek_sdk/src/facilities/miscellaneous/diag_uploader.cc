#include "sek_sdk/src/facilities/miscellaneous/diag_uploader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[diag]";
constexpr int64_t kRepeatWarningMs = 1000;
constexpr int64_t kDefaultStopDelayMs = 500;
constexpr int64_t kMaxStopDelayMs = 5000;
constexpr int64_t kDefaultDumpBytes = 50000000;
constexpr int64_t kMaxDumpBytes = 120000000;
constexpr int64_t kDefaultDumpMs = 100000;
constexpr uint32_t kMaxOfflineFailures = 2;

const std::string* parameter(const DiagCommand& command, const char* name) {
  auto found = command.parameters.find(name);
  return found == command.parameters.end() ? nullptr : &found->second;
}

std::string realPath(const std::string& path) {
  if (path.empty()) return std::string();
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string text(resolved);
  free(resolved);
  return text;
}

}  // namespace

bool parseDiagCommand(const std::string& text, DiagCommand* command) {
  *command = DiagCommand();
  commons::JsonDocument document;
  if (!document.parse(text) || !document.isObject()) return false;
  const char* name = document.getString("command", "");
  const char* uuid = document.getString("uuid", "");
  command->name = name != nullptr ? name : "";
  command->uuid = uuid != nullptr ? uuid : "";
  const commons::JsonDocument parameters = document.getObject("parameters");
  for (commons::JsonDocument member = parameters.firstChild(); member.isValid();
       member = member.next()) {
    const char* key = member.key();
    if (key == nullptr || *key == '\0') continue;
    const char* value = member.isString() ? member.asString("") : "";
    command->parameters[key] = value != nullptr ? value : "";
  }
  return true;
}

DiagUploader::DiagUploader(DiagUploaderEnv env) : env_(std::move(env)) {
  handlers_.max_load_factor(1.0f);
  last_dispatch_ms_.max_load_factor(1.0f);
  pending_stops_.max_load_factor(1.0f);
  handlers_["dump.system.snapshot"] = [](DiagUploader* self, const DiagCommand& c) {
    self->OnDumpSystemSnapshot(c);
  };
  handlers_["dump.system.coredump"] = [](DiagUploader* self, const DiagCommand& c) {
    self->OnDumpSystemCoredump(c);
  };
  handlers_["dump.conn.snapshot"] = [](DiagUploader*, const DiagCommand&) {};
  handlers_["dump.audio.pcm"] = [](DiagUploader* self, const DiagCommand& c) {
    self->OnDumpAudioPcm(c);
  };
  handlers_["collect.log"] = [](DiagUploader* self, const DiagCommand& c) {
    self->OnCollectLog(c);
  };
  handlers_["collect.dump"] = [](DiagUploader* self, const DiagCommand& c) {
    self->OnCollectDump(c);
  };
  handlers_["log.uploader"] = [](DiagUploader* self, const DiagCommand& c) { self->UploadLogs(c); };
  handlers_["log.offline.uploader"] = [](DiagUploader* self, const DiagCommand&) {
    self->UploadOfflineLogs();
  };
  evaluateDebugMode();
  UploadOfflineLogs();
}

DiagUploader::~DiagUploader() {
  // Pending dump ends are dropped without running.
  pending_stops_.clear();
}

void DiagUploader::evaluateDebugMode() {
  // The remote configuration can only take debugging away, never grant it.
  bool mode = app_enabled_;
  if (mode && env_.cdsValue && env_.cdsValue("rtc.debug.enable") == "false") mode = false;
  if (mode && env_.tdsValue &&
      env_.tdsValue("tag.sdk_debug_config", "rtc.debug.enable") == "false") {
    mode = false;
  }
  debug_mode_ = mode;
}

void DiagUploader::OnDebugEnabled(bool enabled) {
  app_enabled_ = enabled;
  evaluateDebugMode();
  commons::log(commons::kLogWarning, "[diag] Receive debug enabled %d", debug_mode_ ? 1 : 0);
  UploadOfflineLogs();
}

void DiagUploader::OnConfigChanged() {
  evaluateDebugMode();
  commons::log(commons::kLogWarning, "[diag] Receive debug enabled %d from config service",
               debug_mode_ ? 1 : 0);
  UploadOfflineLogs();
}

DiagUploadRequest DiagUploader::BuildLogUploadRequest(const std::string& uuid) {
  const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  DiagUploadRequest request;
  request.host = settings.diagServiceHost;
  request.path = "/analyzer/api/upload/log";
  request.port = settings.diagServicePort;
  request.https = true;
  request.headers["qovix-service-key"] = settings.diagServiceKey;
  request.fields["uuid"] = uuid;
  request.fileFieldName = "file";
  request.fileName = "qovix.diag";
  request.method = 1;
  return request;
}

void DiagUploader::FillCommonFields(std::map<std::string, std::string>* fields,
                                    const DiagCommand& command) {
  (*fields)["requestId"] = command.uuid;
  (*fields)["osType"] = "1";
  if (env_.fillCommonFields) env_.fillCommonFields(fields, command);
}

void DiagUploader::CollectLogFiles(const DiagCommand& command, const DiagUploadRequest& request) {
  if (!env_.queue) return;
  const std::string folder = env_.logFolder ? env_.logFolder() : std::string();
  env_.queue->EnqueueFiles(
      command.uuid, request,
      {folder + "/qovixsdk.log", folder + "/qovixapi.log", folder + "/qovix_rtc_sdk.win.dmp"});
}

void DiagUploader::UploadLogs(const DiagCommand& command) {
  if (command.uuid.empty()) return;
  if (!command.online) {
    uint32_t count = 0;
    int64_t expires = 0;
    const int64_t now = env_.nowMs ? env_.nowMs() : 0;
    if (env_.readUploadFailure && env_.readUploadFailure(command.uuid, &count, &expires) &&
        (count > kMaxOfflineFailures || expires < now)) {
      commons::log(commons::kLogWarning,
                   "[diag] offline log upload failed time exceed max allowed retry time");
      return;
    }
  }
  const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  DiagUploadRequest request;
  FillCommonFields(&request.fields, command);
  request.fields["collectType"] = "log";
  request.host = settings.diagServiceHost;
  request.port = settings.diagServicePort;
  request.path = inCall() ? "/upload/api/upload" : "/upload/api/upload_offline";
  request.fileFieldName = "log";
  request.fileName = "qovix_log.zip";
  request.method = 2;
  CollectLogFiles(command, request);
}

void DiagUploader::UploadOfflineLogs() {
  // The configuration may ask for logs only where the application has
  // allowed debugging.
  if (!debug_mode_ || !env_.tdsValue) return;
  const std::string uuid = env_.tdsValue("_in_call", "rtc.upload_log_request");
  if (uuid.empty()) return;
  DiagCommand command;
  command.uuid = uuid;
  command.online = false;
  UploadLogs(command);
}

void DiagUploader::ForwardDebugCommand(const DiagCommand& command) {
  DiagCommand own = command;
  own.fromApplication = true;
  DispatchDebugCommand(own);
}

void DiagUploader::DispatchDebugCommand(const DiagCommand& command) {
  const char* name = command.name.c_str();
  if (!debug_mode_) {
    commons::log(commons::kLogError,
                 "[diag] Receive debug command %s but debug mode is not authorized", name);
    tellStartRefused(command);
    return;
  }
  if (command.uuid.empty()) {
    commons::log(commons::kLogError, "[diag] Receive debug command %s but without uuid", name);
    return;
  }
  auto handler = handlers_.find(command.name);
  if (handler == handlers_.end()) {
    commons::log(commons::kLogError, "[diag] Receive debug command %s but no handler", name);
    return;
  }
  int64_t now = env_.nowMs ? env_.nowMs() : 0;
  auto last = last_dispatch_ms_.find(command.name);
  if (last != last_dispatch_ms_.end() && now < last->second + kRepeatWarningMs) {
    commons::log(commons::kLogError, "[diag] Receive debug command %s but too frequently", name);
  }
  last_dispatch_ms_[command.name] = now;
  handler->second(this, command);
}

int64_t DiagUploader::GetIntParameter(const DiagCommand& command, const std::string& name) {
  const std::string* value = parameter(command, name.c_str());
  if (value == nullptr) {
    commons::log(commons::kLogWarning, "%s: Cannot find command %s's parameter %s", kTag,
                 command.name.c_str(), name.c_str());
    return 0;
  }
  // At most 18 digits: always fits, the ranges checked later are far smaller.
  bool digits = value->size() <= 18 && std::all_of(value->begin(), value->end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) {
    commons::log(commons::kLogWarning,
                 "%s: Receive debug command %s but |%s| is not a valid integer", kTag,
                 command.name.c_str(), name.c_str());
    return 0;
  }
  int64_t result = 0;
  for (char c : *value) result = result * 10 + (c - '0');
  return result;
}

void DiagUploader::OnDumpAudioPcm(const DiagCommand& command) {
  const char* name = command.name.c_str();
  const std::string* location = parameter(command, "location");
  if (location == nullptr || location->empty()) {
    commons::log(commons::kLogWarning, "%s: Receive debug command %s but no |location| parameter",
                 kTag, name);
    return;
  }
  const std::string* action = parameter(command, "action");
  if (action == nullptr || action->empty()) {
    commons::log(commons::kLogWarning, "%s: Receive debug command %s but no |action| parameter",
                 kTag, name);
    return;
  }
  // A PCM dump records what people say: only with the application's consent.
  if (!command.fromApplication && !(env_.audioDumpAllowed && env_.audioDumpAllowed())) {
    commons::log(
        commons::kLogWarning,
        "%s: Receive debug command %s at %s but audio dump is not allowed by the application", kTag,
        name, location->c_str());
    tellStartRefused(command);
    return;
  }
  const std::string* auto_value = parameter(command, "auto_upload");
  bool auto_upload = auto_value != nullptr && *auto_value == "true";
  if (*action == "stop") {
    int32_t duration = static_cast<int32_t>(GetIntParameter(command, "duration"));
    if (duration < 1 || duration > kMaxStopDelayMs) {
      commons::log(commons::kLogWarning,
                   "%s: Receive debug command %s at %s but |duration(%d)| not in range (0s, 5s)",
                   kTag, name, location->c_str(), duration);
      duration = kDefaultStopDelayMs;
    }
    scheduleDumpEnd(*location, command, auto_upload, duration);
    return;
  }
  if (*action == "start") {
    int64_t max_bytes = GetIntParameter(command, "max_size_bytes");
    if (max_bytes == 0) max_bytes = kDefaultDumpBytes;
    if (max_bytes < 1 || max_bytes > kMaxDumpBytes) {
      commons::log(
          commons::kLogWarning,
          "%s: Receive debug command %s at %s but |max_size_bytes| not in range (0, 120MB)", kTag,
          name, location->c_str());
      tellStartRefused(command);
      return;
    }
    if (!env_.startAudioDump || env_.startAudioDump(*location, max_bytes) != 0) {
      commons::log(commons::kLogWarning, "%s: Receive debug command %s at %s but dump pcm fail",
                   kTag, name, location->c_str());
      tellStartRefused(command);
      return;
    }
    int64_t duration = GetIntParameter(command, "duration");
    if (duration == 0) duration = kDefaultDumpMs;
    scheduleDumpEnd(*location, command, auto_upload, duration);
    return;
  }
  commons::log(commons::kLogWarning, "%s: Receive debug command %s but action %s is not valid",
               kTag, name, action->c_str());
}

void DiagUploader::scheduleDumpEnd(const std::string& location, const DiagCommand& command,
                                   bool auto_upload, int64_t duration_ms) {
  if (!env_.startTimer) return;
  // The previous timer of the location is cancelled when its handle goes.
  pending_stops_.erase(location);
  std::string uuid = command.uuid;
  std::string name = command.name;
  pending_stops_[location] = env_.startTimer(
      duration_ms,
      [this, location, uuid, name, auto_upload] { endDump(location, uuid, name, auto_upload); });
}

void DiagUploader::endDump(const std::string& location, const std::string& uuid,
                           const std::string& name, bool auto_upload) {
  std::vector<std::string> files;
  if (env_.stopAudioDump) files = env_.stopAudioDump(location);
  notifyDumpEnded(location, uuid, files);
  if (files.empty()) {
    commons::log(commons::kLogWarning, "%s: Debug command %s at %s no dump file generated", kTag,
                 name.c_str(), location.c_str());
    return;
  }
  if (auto_upload && env_.queue) {
    env_.queue->EnqueueFile(uuid, BuildLogUploadRequest(uuid), files.front());
  }
}

void DiagUploader::tellStartRefused(const DiagCommand& command) {
  // Whoever waits for the dump learns that it ended without a file. A
  // refused stop leaves its dump to end on its timer.
  const std::string* location = parameter(command, "location");
  const std::string* action = parameter(command, "action");
  if (command.name != "dump.audio.pcm" || location == nullptr || location->empty() ||
      action == nullptr || *action != "start") {
    return;
  }
  notifyDumpEnded(*location, command.uuid, {});
}

void DiagUploader::notifyDumpEnded(const std::string& location, const std::string& uuid,
                                   const std::vector<std::string>& files) {
  commons::MutexLock lock(&observers_lock_);
  for (IDiagDumpObserver* observer : observers_) observer->onDumpEnded(location, uuid, files);
}

void DiagUploader::OnDumpSystemSnapshot(const DiagCommand& command) {
  if (!env_.queue) return;
  env_.queue->EnqueueText(command.uuid, BuildLogUploadRequest(command.uuid),
                          env_.systemSnapshot ? env_.systemSnapshot() : "");
}

void DiagUploader::OnDumpSystemCoredump(const DiagCommand& command) {
  // A dump of a running process needs the signal context of a crash, which
  // there is none of here.
  commons::log(commons::kLogWarning, "%s: debug command %s: core dump not available", kTag,
               command.name.c_str());
}

void DiagUploader::OnCollectLog(const DiagCommand& command) {
  CollectLogFiles(command, BuildLogUploadRequest(command.uuid));
}

void DiagUploader::OnCollectDump(const DiagCommand& command) {
  const std::string* dump_file = parameter(command, "dump_file");
  if (dump_file == nullptr) return;
  std::string path =
      ResolveDumpFile(env_.logFolder ? env_.logFolder() : std::string(), command.uuid, *dump_file);
  if (path.empty()) {
    commons::log(commons::kLogWarning, "%s: debug command %s names no dump of the log folder", kTag,
                 command.name.c_str());
    return;
  }
  if (!env_.queue) return;
  DiagUploadRequest request;
  FillCommonFields(&request.fields, command);
  request.fields["lstCrashUid"] = command.uuid;
  request.fields["collectType"] = "dmp";
  const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  request.host = settings.diagServiceHost;
  request.port = settings.diagServicePort;
  request.path = "/upload/api/upload_offline";
  request.fileFieldName = "log";
  request.fileName = "qovix_dump.zip";
  request.method = 2;
  request.deleteSources = true;
  env_.queue->EnqueueFiles(command.uuid, request, {path});
}

std::string DiagUploader::ResolveDumpFile(const std::string& folder, const std::string& crash_id,
                                          const std::string& dump_file) {
  std::string real_folder = realPath(folder);
  if (real_folder.empty() || crash_id.empty()) return std::string();
  // The crash id is a plain name of letters, digits and '-'.
  bool plain = std::all_of(crash_id.begin(), crash_id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
  std::string base = crash_id + ".dmp";
  size_t slash = dump_file.find_last_of('/');
  std::string named = slash == std::string::npos ? dump_file : dump_file.substr(slash + 1);
  if (!plain || named != base) return std::string();
  std::string resolved =
      realPath(slash == std::string::npos ? real_folder + "/" + dump_file : dump_file);
  if (resolved != real_folder + "/" + base) return std::string();
  // The last component itself must not be a link, and must be a plain file.
  int fd = open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat info;
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  return regular ? resolved : std::string();
}

int DiagUploader::AddCommandObserver(IDiagDumpObserver* observer) {
  if (observer == nullptr) return 0;
  commons::MutexLock lock(&observers_lock_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
  return 0;
}

int DiagUploader::RemoveCommandObserver(IDiagDumpObserver* observer) {
  if (observer == nullptr) return 0;
  commons::MutexLock lock(&observers_lock_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  return 0;
}

}  // namespace rtc
}  // namespace qovix
