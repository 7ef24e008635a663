#include "sek_sdk/src/main/base_context/connection_context.h"

#include <utility>

#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/rtc_notification.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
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

void ConnectionContext::init(base::BaseContext* base_context,
                             const ConnectionContextConfig& config) {
  base_context_ = base_context;
  worker_ = processMajorWorker();
  engine_ = std::make_unique<base::ParameterEngine>();
  call_context_.reset();
  notification_ = std::make_unique<RtcEngineNotification>(this, config);
  external_encryption_ = 0;
  connection_id_ = config.connectionId;
  error_text_ = config.errorText;
  if (worker_) base::bindToWorker(engine_.get(), worker_, notification_.get(), true);
  base::PrefixRegistry* registry =
      base_context_ != nullptr ? base_context_->prefixRegistry() : nullptr;
  // A second connection of the process finds the prefix taken; only the
  // context that holds it removes it again.
  registered_prefix_ =
      base::ParameterEngine::registerPrefixHandler(registry, kRtcPrefix, engine_.get());
}

void ConnectionContext::createCallContext() { createCallContext(CallServices()); }

void ConnectionContext::createCallContext(CallServices services) {
  if (!engine_) return;
  // The old call context goes first: the new one registers the same items.
  call_context_.reset();
  call_context_ =
      std::make_unique<CallContext>(engine_.get(), notification_.get(), std::move(services));
  if (notification_) notification_->connectCallSignals();
  // The report service's report mode follows the call once the base context
  // has a report service.
}

void ConnectionContext::releaseCallContext() { call_context_.reset(); }

void ConnectionContext::teardown() {
  if (registered_prefix_ && base_context_ != nullptr) {
    base::ParameterEngine::unregisterPrefixHandler(base_context_->prefixRegistry(), kRtcPrefix);
  }
  registered_prefix_ = false;
  notification_.reset();
  call_context_.reset();
  if (engine_) engine_->setRouters(nullptr, nullptr);
  engine_.reset();
  worker_.reset();
}

IReportService* ConnectionContext::getReportService() const {
  return base_context_ != nullptr ? base_context_->getReportService() : nullptr;
}

void ConnectionContext::setExternalEncryption(int32_t value) {
  external_encryption_ = value;
  if (call_context_) call_context_->setEncryptionFlag(value != 0);
}

const char* ConnectionContext::errorText(int code) const {
  const char* text = error_text_ != nullptr ? error_text_(code) : nullptr;
  return text != nullptr ? text : "";
}

}  // namespace rtc
}  // namespace qovix
