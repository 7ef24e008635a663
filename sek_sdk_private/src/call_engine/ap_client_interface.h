#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_AP_CLIENT_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_AP_CLIENT_INTERFACE_H_

// The access-point client as the call engine and the config service use it:
// requests that return after their first sending attempt, answers that
// arrive later as ApEvent records on eventSignal. The call context owns one
// client per call; its owner connects to eventSignal right after creating it.
//
// Thread: the major worker only.

#include <cstdint>
#include <map>
#include <string>

#include "sek_sdk_private/src/call_engine/call_types.h"
#include "sek_sdk_private/src/call_engine/signal.h"

namespace qovix {
namespace rtc {

class IApClient {
 public:
  virtual ~IApClient() = default;

  // The addresses a call needs (uri 69, answered by uri 70). A request for
  // the same channel is updated and sent again only when it changed.
  virtual void requireAddress(int32_t flag, const std::string& channel, const std::string& key,
                              uint32_t uid, uint32_t callValue, const std::string& sid,
                              const std::string& account) = 0;
  // The CDS and/or TDS documents (uri 54; `flags` 0x8 CDS, 0x40 TDS):
  // replaces an earlier configuration request. 0, or -20 when the request
  // may not be sent.
  virtual int requestConfig(std::map<std::string, std::string> params, uint32_t flags) = 0;
  // Drops the address and worker-manager requests and the links.
  virtual void stop() = 0;

  // Every answer and every time-out; the event lives only during the emit.
  Signal<const ApEvent&> eventSignal;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_AP_CLIENT_INTERFACE_H_
