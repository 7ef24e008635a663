// The service's smaller public operations: log settings, the audio session
// preset, the service observers and the registration of user accounts.

#include <string>

#include "sek_sdk/src/main/base_context/audio_session_store.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/user_account_client.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/qovix_service_observer.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/uuid.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace base {
namespace {

constexpr char kAccountTag[] = "[AGS]";

std::shared_ptr<commons::BaseWorker> serviceMajorWorker() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  return context != nullptr && context->threadPool ? context->threadPool->majorWorker() : nullptr;
}

// Runs `task` on the major worker and waits (inline there); false when no
// major worker runs it.
bool runOnServiceMajor(const commons::Location& where, const std::function<void()>& task) {
  std::shared_ptr<commons::BaseWorker> major = serviceMajorWorker();
  if (!major) return false;
  return major
      ->syncCall(where,
                 [&task] {
                   task();
                   return 0;
                 })
      .ran();
}

std::string maskedText(const char* text) {
  return text != nullptr ? commons::maskTokenForLog(text) : std::string();
}

}  // namespace

int QovixService::setLogFile(const char* file_path, unsigned int file_size) {
  QOVIX_API_TRACE(this, "\"%s\", %u", file_path != nullptr ? file_path : "", file_size);
  if (file_path == nullptr || file_size == 0) return rtc::errorResult(rtc::kErrInvalidArgument);
  return commons::setLogFile(file_path, file_size);
}

int QovixService::setLogFilter(unsigned int filters) {
  QOVIX_API_TRACE(this, "filters:%u", filters);
  return commons::setLogFilter(filters & ~static_cast<unsigned int>(commons::kLogApiTrace));
}

int QovixService::setLogWriter(commons::ILogWriter* writer) {
  QOVIX_API_TRACE(this, "logWriter:%p", static_cast<void*>(writer));
  std::shared_ptr<commons::Logger> logger = commons::getLogger();
  // A closed log changes nothing and is no failure of the caller's.
  if (logger && logger->enabled()) logger->setLogWriter(writer);
  return 0;
}

commons::ILogWriter* QovixService::releaseLogWriter() {
  QOVIX_API_TRACE(this, nullptr);
  std::shared_ptr<commons::Logger> logger = commons::getLogger();
  if (logger && logger->enabled()) logger->setLogWriter(nullptr);
  return nullptr;
}

int QovixService::panic(void* exception) {
  QOVIX_API_TRACE(this, "exception:%p", exception);
  if (!initialized_.load() || getBaseContext() == nullptr) {
    return rtc::errorResult(rtc::kErrNotInitialized);
  }
  return 0;
}

int QovixService::setAudioSessionConfiguration(const rtc::AudioSessionConfiguration& config) {
  AudioSessionStore* store = initialized_.load() ? getAudioSessionStore() : nullptr;
  if (store == nullptr) return rtc::errorResult(rtc::kErrNotInitialized);
  return store->setConfiguration(config, false);
}

int QovixService::getAudioSessionConfiguration(rtc::AudioSessionConfiguration* config) {
  AudioSessionStore* store = initialized_.load() ? getAudioSessionStore() : nullptr;
  if (store == nullptr) return rtc::errorResult(rtc::kErrNotInitialized);
  return store->getConfiguration(config);
}

int QovixService::setAudioSessionPreset(int scenario) {
  QOVIX_API_TRACE(this, "scenario:%d", scenario);
  AudioSessionStore* store = initialized_.load() ? getAudioSessionStore() : nullptr;
  if (store == nullptr) return rtc::errorResult(rtc::kErrNotInitialized);
  return store->setAudioScenarioPreset(scenario);
}

int QovixService::registerQovixServiceObserver(IQovixServiceObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (observer == nullptr) return rtc::errorResult(rtc::kErrInvalidArgument);
  observers_->addObserver(observer);
  return 0;
}

int QovixService::unregisterQovixServiceObserver(IQovixServiceObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (observer == nullptr) return rtc::errorResult(rtc::kErrInvalidArgument);
  // The removal waits for a call to the observer running on the callback
  // worker; notifications queued meanwhile skip it.
  observers_->removeObserver(observer);
  return 0;
}

void QovixService::registerLocalUserAccount(const char* app_id, const char* user_account) {
  QOVIX_API_TRACE(this, "appId:%s, userAccount:%s", maskedText(app_id).c_str(),
                  maskedText(user_account).c_str());
  if (!getUseStringUid()) {
    commons::log(commons::kLogWarning, "%s: Service not configured to use string uid", kAccountTag);
    return;
  }
  BaseContext* context = getBaseContext();
  if (context == nullptr) {
    commons::log(commons::kLogWarning, "%s: base context not initilized yet", kAccountTag);
    return;
  }
  if (app_id == nullptr || user_account == nullptr) return;
  const std::string app = app_id;
  const std::string account = user_account;
  runOnServiceMajor(QOVIX_FROM_HERE, [this, context, &app, &account] {
    if (!user_account_client_) {
      // The observers are held weakly by the callback: a late answer after
      // the service is gone reaches no one.
      std::weak_ptr<commons::ObserverManager<IQovixServiceObserver>> observers = observers_;
      user_account_client_ = std::make_unique<UserAccountClient>(
          context, nullptr,
          [observers](uint32_t uid, const std::string& registered, const std::string&,
                      int32_t error) {
            if (error != 0) return;
            auto manager = observers.lock();
            if (!manager) return;
            manager->asyncNotify(QOVIX_FROM_HERE,
                                 [uid, registered](IQovixServiceObserver* observer) {
                                   observer->onUserAccountRegistered(uid, registered.c_str());
                                 });
          });
    }
    // One session id per service for its account registrations.
    if (account_sid_.empty()) account_sid_ = commons::generateUuid();
    user_account_client_->registerUserAccount(account_sid_, app, account);
  });
}

uint32_t QovixService::getUidByUserAccount(const char* user_account) {
  QOVIX_API_TRACE(this, "user_account:%s", maskedText(user_account).c_str());
  if (user_account == nullptr) return 0;
  uint32_t uid = 0;
  const std::string account = user_account;
  runOnServiceMajor(QOVIX_FROM_HERE,
                    [this, &uid, &account] { uid = knownUidOfUserAccount(account); });
  return uid;
}

uint32_t QovixService::knownUidOfUserAccount(const std::string& account) {
  const uint32_t registered =
      user_account_client_ ? user_account_client_->getUidByAccount(account) : 0;
  if (registered != 0) return registered;
  auto it = joined_accounts_.find(account);
  return it != joined_accounts_.end() ? it->second : 0;
}

void QovixService::rememberUserAccount(const std::string& account, uint32_t uid) {
  if (uid == 0 || account.empty()) return;
  // As many as the service's own client keeps; past that the oldest
  // knowledge goes at once, and a join registers again.
  if (joined_accounts_.size() >= UserAccountClient::kMaxEntries &&
      joined_accounts_.count(account) == 0) {
    joined_accounts_.clear();
  }
  joined_accounts_[account] = uid;
}

}  // namespace base
}  // namespace qovix
