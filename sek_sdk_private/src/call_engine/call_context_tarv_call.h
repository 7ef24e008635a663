#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_CONTEXT_TARV_CALL_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_CONTEXT_TARV_CALL_H_

// The call context's form of the gateway client's view of its call
// (ITarvCall): the client sits below the call engine and sees no more of
// the call than that view.
//
// Thread: the major worker only.

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk_private/src/server_channel/tarv_client/tarv_call.h"

namespace qovix {
namespace rtc {

class CallContext;

// Over the call context, which outlives it.
class CallContextTarvCall : public ITarvCall {
 public:
  explicit CallContextTarvCall(CallContext* context) : context_(context) {}

  uint32_t localUid() override;
  int32_t loginStrategy() override;
  void setLoginStrategy(int32_t strategy) override;
  int64_t callStartTime() override;
  int32_t channelProfile() override;
  int32_t clientRole() override;
  uint32_t reportBitrate() override;
  bool newRelayProtocol() override;
  std::vector<std::string> configuredGateways() override;
  uint16_t configuredGatewayPort() override;
  std::vector<std::string> configuredRelays() override;
  uint32_t gatewayValue() override;
  void setGatewayValue(uint32_t value) override;
  void setGatewayText(const std::string& text) override;
  void setAreaFlag(int32_t flag) override;
  void setServerTime(int64_t server_ms, int64_t tick_ms) override;
  Signal<const TarvResult&>& gatewayResponses() override;
  Signal<bool, int32_t, int32_t>& networkChanges() override;

 private:
  CallContext* context_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_CONTEXT_TARV_CALL_H_
