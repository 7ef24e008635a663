#include "sek_sdk/src/main/connection_context.h"

#include "sek_sdk/src/main/base_context.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/rtc_notification.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/utilities_context.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kRtcPrefix[] = "rtc.";

std::shared_ptr<commons::BaseWorker> processMajorWorker() {
  commons::UtilitiesContext* utilities = commons::utilitiesContext();
  if (utilities == nullptr || !utilities->threadPool) return nullptr;
  return utilities->threadPool->majorWorker();
}

}  // namespace

ConnectionContext::ConnectionContext() = default;

ConnectionContext::~ConnectionContext() { teardown(); }

void ConnectionContext::init(base::BaseContext* baseContext,
                             const ConnectionContextConfig& config) {
  baseContext_ = baseContext;
  worker_ = processMajorWorker();
  engine_ = std::make_unique<base::ParameterEngine>();
  callContext_.reset();
  notification_ = std::make_unique<RtcEngineNotification>(this, config);
  externalEncryption_ = 0;
  connectionId_ = config.connectionId;
  errorText_ = config.errorText;
  if (worker_) base::bindToWorker(engine_.get(), worker_, notification_.get(), true);
  base::PrefixRegistry* registry =
      baseContext_ != nullptr ? baseContext_->prefixRegistry() : nullptr;
  // A second connection of the process finds the prefix taken; only the
  // context that holds it removes it again.
  registeredPrefix_ =
      base::ParameterEngine::registerPrefixHandler(registry, kRtcPrefix, engine_.get());
}

void ConnectionContext::createCallContext() {
  if (!engine_) return;
  // The old call context goes first: the new one registers the same items.
  callContext_.reset();
  callContext_ = std::make_unique<CallContext>(engine_.get(), notification_.get());
  if (notification_) notification_->connectCallSignals();
  // The report service's report mode follows the call once the base context
  // has a report service.
}

void ConnectionContext::releaseCallContext() { callContext_.reset(); }

void ConnectionContext::teardown() {
  if (registeredPrefix_ && baseContext_ != nullptr) {
    base::ParameterEngine::unregisterPrefixHandler(baseContext_->prefixRegistry(), kRtcPrefix);
  }
  registeredPrefix_ = false;
  notification_.reset();
  callContext_.reset();
  if (engine_) engine_->setRouters(nullptr, nullptr);
  engine_.reset();
  worker_.reset();
}

IReportService* ConnectionContext::getReportService() const {
  return baseContext_ != nullptr ? baseContext_->getReportService() : nullptr;
}

void ConnectionContext::setExternalEncryption(int32_t value) {
  externalEncryption_ = value;
  if (callContext_) callContext_->setEncryptionFlag(value != 0);
}

const char* ConnectionContext::errorText(int code) const {
  const char* text = errorText_ != nullptr ? errorText_(code) : nullptr;
  return text != nullptr ? text : "";
}

}  // namespace rtc
}  // namespace qovix
