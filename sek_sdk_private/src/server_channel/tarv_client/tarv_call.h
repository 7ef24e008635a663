#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_CALL_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_CALL_H_

// What the channel-gateway client reads and writes of its call: the ids and
// role it asks with, the configured server lists, the login strategy, what a
// gateway answer teaches the call, and the two signals it takes part in.
// The call engine gives the call context's form (CallContextTarvCall,
// call_engine/call_context_tarv_call.h); the client sees no more of the
// call than this.
//
// Thread: the major worker only.

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/call_types/tarv_result.h"

namespace qovix {
namespace rtc {

class ITarvCall {
 public:
  virtual uint32_t localUid() = 0;
  // kLoginSingle, kLoginParallel or kLoginRefused.
  virtual int32_t loginStrategy() = 0;
  virtual void setLoginStrategy(int32_t strategy) = 0;
  // Monotonic ms at the call's start.
  virtual int64_t callStartTime() = 0;
  // What a create-channel request carries.
  virtual int32_t channelProfile() = 0;
  virtual int32_t clientRole() = 0;
  virtual uint32_t reportBitrate() = 0;
  virtual bool newRelayProtocol() = 0;
  // The gateways and media-relay servers the application configured
  // ("ip:port" texts), and the gateways' port.
  virtual std::vector<std::string> configuredGateways() = 0;
  virtual uint16_t configuredGatewayPort() = 0;
  virtual std::vector<std::string> configuredRelays() = 0;
  // What the gateway's join answer tells the call.
  virtual uint32_t gatewayValue() = 0;
  virtual void setGatewayValue(uint32_t value) = 0;
  virtual void setGatewayText(const std::string& text) = 0;
  virtual void setAreaFlag(int32_t flag) = 0;
  virtual void setServerTime(int64_t server_ms, int64_t tick_ms) = 0;
  // Every answer goes out on the first; the second tells of network changes
  // (IP layer changed, old type, new type).
  virtual Signal<const TarvResult&>& gatewayResponses() = 0;
  virtual Signal<bool, int32_t, int32_t>& networkChanges() = 0;

 protected:
  virtual ~ITarvCall() = default;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_CALL_H_
