#include "sek_sdk/src/main/core/diag_uploader_service.h"

#include <sys/time.h>

#include <sstream>
#include <utility>

#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/facilities/miscellaneous/crash_dump_switches.h"
#include "sek_sdk/src/facilities/miscellaneous/diag_upload_queue.h"
#include "sek_sdk/src/facilities/tools/system_dumps.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/main/core/diagnostic_service.h"
#include "sek_sdk/src/main/core/local_user.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/core/sdk_version.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/debug_command.h"

namespace qovix {
namespace rtc {
namespace {

int64_t wallClockMs() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}  // namespace

DiagCommand DiagUploaderService::fromCallCommand(const DebugCommand& command) {
  DiagCommand out;
  out.name = command.command;
  out.uuid = command.commandId;
  out.extra = command.extra;
  out.online = command.flag;
  out.parameters = command.parameters;
  return out;
}

DiagUploaderService::DiagUploaderService(DiagUploaderServiceConfig config)
    : config_(std::move(config)) {
  DiagUploaderEnv env;
  IConfigService* service = config_.configService;
  if (service != nullptr) {
    env.cdsValue = [service](const std::string& key) { return service->getCdsValue(key); };
    env.tdsValue = [service](const std::string& tag, const std::string& key) {
      return service->getTdsValue(tag, 0, key);
    };
  }
  env.nowMs = wallClockMs;
  env.audioDumpAllowed = config_.audioDumpAllowed;
  env.startAudioDump = config_.startAudioDump;
  env.stopAudioDump = config_.stopAudioDump;
  std::weak_ptr<commons::BaseWorker> major = config_.major;
  env.startTimer = [major](int64_t delay_ms, std::function<void()> fire) -> std::shared_ptr<void> {
    std::shared_ptr<commons::BaseWorker> worker = major.lock();
    if (!worker) return nullptr;
    commons::IoTimerPtr timer = worker->createTimer(std::move(fire), 0, false);
    if (!timer) return nullptr;
    timer->start(static_cast<uint64_t>(delay_ms));
    return std::shared_ptr<void>(std::move(timer));
  };
  env.logFolder = config_.logFolder;
  env.systemSnapshot = config_.systemSnapshot;
  env.queue = config_.queue;
  CallContext* call = config_.call;
  env.inCall = [call] { return call != nullptr && call->callState() == CallState::kCall; };
  std::function<void(std::map<std::string, std::string>*)> identity = config_.identityFields;
  env.fillCommonFields = [call, identity](std::map<std::string, std::string>* fields,
                                          const DiagCommand& command) {
    if (identity) identity(fields);
    if (call != nullptr && call->callState() == CallState::kCall && command.online) {
      (*fields)["cname"] = call->channelName();
      (*fields)["cid"] = std::to_string(call->channelId());
      (*fields)["uid"] = std::to_string(call->getLocalUid());
    }
  };
  std::shared_ptr<commons::CacheStorage> storage = config_.storage;
  env.readUploadFailure = [storage](const std::string& uuid, uint32_t* count, int64_t* expires) {
    return DiagUploadQueue::ReadFailure(storage.get(), uuid, count, expires);
  };
  uploader_ = std::make_unique<DiagUploader>(std::move(env));
  uploader_->AddCommandObserver(this);
  switches_ = std::make_unique<CrashDumpSwitchWatcher>(service);
  if (service != nullptr) {
    config_observer_ = service->registerObserver([this] { uploader_->OnConfigChanged(); });
  }
  if (call != nullptr) {
    call->debugCommandSignal.connect(this, [this](const DebugCommand& command) {
      uploader_->DispatchDebugCommand(fromCallCommand(command));
    });
    call->debugSignal.connect(this, [this](bool on) { uploader_->OnDebugEnabled(on); });
    // The application may have switched debugging on before this user.
    if (call->parameters().misc.debugEnable.value()) uploader_->OnDebugEnabled(true);
  }
}

DiagUploaderService::~DiagUploaderService() {
  if (config_.configService != nullptr && config_observer_ != 0) {
    config_.configService->unregisterObserver(config_observer_);
  }
  switches_.reset();
  uploader_->RemoveCommandObserver(this);
  uploader_.reset();
}

void DiagUploaderService::AddCommandObserver(uint32_t id) {
  observer_ids_.insert(id);
  commons::log(commons::kLogInfo, "[diag] dump observer %u added", id);
}

void DiagUploaderService::RemoveCommandObserver(uint32_t id) {
  observer_ids_.erase(id);
  commons::log(commons::kLogInfo, "[diag] dump observer %u removed", id);
}

void DiagUploaderService::onDumpEnded(const std::string& location, const std::string& uuid,
                                      const std::vector<std::string>& files) {
  if (!config_.dumpEnded) return;
  // A copy: a result's receiver may remove its id meanwhile.
  const std::set<uint32_t> ids = observer_ids_;
  for (uint32_t id : ids) config_.dumpEnded(id, uuid, location, files);
}

void DiagUploaderService::ForwardDebugCommand(const DiagDebugCommand& command) {
  DiagCommand own;
  own.name = command.name;
  own.uuid = command.uuid;
  own.online = command.flag != 0;
  own.parameters = command.parameters;
  uploader_->ForwardDebugCommand(own);
}

std::unique_ptr<IDiagUploader> makeDiagUploaderService(LocalUserImpl* user, CallContext* call) {
  if (call == nullptr) return nullptr;
  RtcConnectionImpl* connection = user != nullptr ? user->connection() : nullptr;
  base::BaseContext* base_context = connection != nullptr ? connection->baseContext() : nullptr;
  ConnectionServices services = processConnectionServices(base_context);
  DiagUploaderServiceConfig config;
  config.call = call;
  config.configService = services.configService ? services.configService() : nullptr;
  config.major = commons::majorWorker();
  config.storage = RtcGlobals::instance().openCacheStorage();
  config.logFolder =
      services.logFolder ? services.logFolder : [] { return commons::getLogFolder(); };
  commons::UtilitiesContext* utilities = commons::utilitiesContext();
  std::shared_ptr<commons::BaseWorker> debug_worker =
      utilities != nullptr && utilities->threadPool
          ? utilities->threadPool->getOrCreateWorker("DebugThread", 0)
          : nullptr;
  if (debug_worker) {
    DiagUploadQueueOptions options;
    options.worker = debug_worker;
    options.storage = config.storage;
    options.logFolder = config.logFolder;
    options.nowMs = wallClockMs;
    config.queue = std::make_shared<DiagUploadQueue>(std::move(options));
  }
  if (user != nullptr) {
    config.startAudioDump = [user](const std::string& location, int64_t max_bytes) {
      return user->startAudioFrameDump(location, max_bytes);
    };
    config.stopAudioDump = [user](const std::string& location) {
      std::vector<std::string> files;
      user->stopAudioFrameDump(location, &files);
      return files;
    };
  }
  // The same consent that lets the diagnostic service's remote commands
  // through.
  config.audioDumpAllowed = [] { return RtcGlobals::instance().remoteDumpsEnabled(); };
  // The ids name records of the globals' current service: a service that
  // stops removes the ids it gave.
  config.dumpEnded = [](uint32_t id, const std::string& uuid, const std::string& location,
                        const std::vector<std::string>& files) {
    std::shared_ptr<DiagnosticService> service = RtcGlobals::instance().diagnosticService();
    if (service) service->onDiagnosticCommandResult(id, uuid, location, files);
  };
  config.identityFields = [base_context](std::map<std::string, std::string>* fields) {
    int build = 0;
    sdkVersion(&build);
    (*fields)["sdkVersion"] = std::to_string(build);
    if (base_context == nullptr) return;
    (*fields)["appId"] = base_context->appId();
    (*fields)["deviceId"] = base_context->device();
    if (base_context->networkMonitor()) {
      (*fields)["networkType"] =
          std::to_string(base_context->networkMonitor()->networkInfo().networkType);
    }
  };
  config.systemSnapshot = [utilities] {
    std::ostringstream text;
    util::dumpThreadTaskHistory(text, utilities != nullptr ? utilities->threadPool.get() : nullptr);
    util::dumpSystemInformation(text, util::currentSystemFacts());
    return text.str();
  };
  return std::make_unique<DiagUploaderService>(std::move(config));
}

void installDiagUploaderService() {
  LocalUserServices services = localUserServices();
  services.makeDiagUploader = makeDiagUploaderService;
  setLocalUserServices(services);
}

}  // namespace rtc
}  // namespace qovix
