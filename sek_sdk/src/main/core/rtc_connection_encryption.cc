// The connection's media encryption switch and its last-mile probe test.
// Both are "rtc." parameters of the call, written through the call's
// parameter helper on the major worker; the call engine reads them when it
// sets up the call or the probe.

#include <cstring>

#include "sek_sdk/src/main/base_context/connection_context.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[CON]";

}  // namespace

int RtcConnectionImpl::enableEncryption(bool enabled, const EncryptionConfig& config) {
  // The key itself never reaches a log: its length tells enough.
  QOVIX_API_TRACE(this, "enabled:%d encryptionMode:%d keyLength:%zu", enabled, config.mode,
                  config.key != nullptr ? std::strlen(config.key) : static_cast<size_t>(0));
  return runTask(QOVIX_FROM_HERE, [this, enabled, &config] {
    CallContext* call = currentCallContext();
    if (call == nullptr) return errorResult(kErrNotInitialized);
    // Encryption is settled before the join.
    if (state_.load() == kStateConnected) return errorResult(kErrInvalidState);
    return call->getCallParameterHelper().enableEncryption(enabled, config);
  });
}

bool RtcConnectionImpl::isEncryptionEnabled() {
  QOVIX_API_TRACE(this, nullptr);
  if (state_.load() != kStateConnected) return false;
  bool enabled = false;
  runTask(QOVIX_FROM_HERE, [this, &enabled] {
    CallContext* call = currentCallContext();
    enabled = call != nullptr && call->isEncryptionEnabled();
    return 0;
  });
  return enabled;
}

int RtcConnectionImpl::startLastmileProbeTest(const LastmileProbeConfig& config) {
  QOVIX_API_TRACE(this, nullptr);
  return runTask(QOVIX_FROM_HERE, [this, &config] {
    const int32_t state = state_.load();
    if (state != kStateDisconnected) {
      commons::log(commons::kLogError,
                   "%s: Can't start lastmile probe test while connection is in state %u", kTag,
                   static_cast<unsigned>(state));
      return errorResult(kErrInvalidState);
    }
    CallContext* call = currentCallContext();
    if (call != nullptr) call->getCallParameterHelper().startLastmileProbeTest(config);
    return 0;
  });
}

int RtcConnectionImpl::stopLastmileProbeTest() {
  QOVIX_API_TRACE(this, nullptr);
  return runTask(QOVIX_FROM_HERE, [this] {
    CallContext* call = currentCallContext();
    if (call != nullptr) call->getCallParameterHelper().stopLastmileProbeTest();
    return 0;
  });
}

}  // namespace rtc
}  // namespace qovix
