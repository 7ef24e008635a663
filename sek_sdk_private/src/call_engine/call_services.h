#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_SERVICES_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_SERVICES_H_

// What the call engine needs of the layers that hold it (the service, the
// base context, the cache manager, the channel quitter) and of the per-call
// objects built elsewhere (access-point client, media-relay link manager).
// The connection fills it once for its call context; every entry may be
// empty, and the call then goes on without that service.
//
// Thread: every callable is called on the major worker.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk_private/src/call_engine/media_send_objects.h"

namespace qovix {
namespace commons {
class BaseWorker;
class IoTimer;
}  // namespace commons

namespace rtc {

class CallContext;
class IApClient;
class ICallManager;
class IKemClient;
class IKemLinkManager;

struct CallServices {
  // Per-call objects; the link manager is made by the call manager with its
  // two link callbacks reachable through the ICallManager.
  std::function<std::unique_ptr<IApClient>()> makeApClient;
  std::function<std::shared_ptr<IKemLinkManager>(CallContext&, ICallManager&)> makeLinkManager;
  // The service's uid of a user account; 0 when unknown.
  std::function<uint32_t(const std::string& account)> uidByUserAccount;
  // The session id the base context holds, taken (left empty) by the call.
  std::function<std::string()> takeBaseSessionId;
  // The cache document's entries ("lastsid", "failedsid"); an empty value
  // removes the entry. flushCache writes the file.
  std::function<std::string(const std::string& key)> readCache;
  std::function<void(const std::string& key, const std::string& value)> writeCache;
  std::function<void()> flushCache;
  // Hands the channel's links to the process's channel quitter.
  std::function<void(uint32_t cid, uint32_t uid, uint16_t sequence,
                     const std::vector<std::shared_ptr<IKemClient>>& links)>
      quitChannel;
  // Makes a timer of the major worker as BaseWorker::createTimer does
  // (owned by the caller, may be deleted inside its own callback; a
  // repeating one is running, a one-shot one is armed by the caller).
  // Empty: the process's major worker.
  std::function<commons::IoTimer*(std::function<void()> callback, uint64_t interval_ms,
                                  bool repeat)>
      createTimer;
  // Monotonic and wall-clock milliseconds; empty: the system clocks.
  std::function<int64_t()> tickMs;
  std::function<int64_t()> nowMs;
  // The configuration folder holding "qovixsdk.json"; empty: none.
  std::string configFolder;
  // Stops the quit notices still going out for the channel (cid, uid): the
  // call is back in it.
  std::function<void(uint32_t cid, uint32_t uid)> stopQuitChannel;
  // The send-side media objects (assembler, resend caches); empty makers:
  // audio frames are not sent and nothing is cached.
  MediaSendMakers media;
  // Keeps what a crash report of this run names (session id, channel,
  // network type, client role); empty: nothing is kept.
  std::function<void(const std::string& sid, const std::string& channel, int32_t network_type,
                     int32_t client_role)>
      saveCrashContext;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_SERVICES_H_
