#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_KEM_CALL_MANAGER_VIEWS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_KEM_CALL_MANAGER_VIEWS_H_

// What the media-relay clients need of the call manager beyond
// ICallManager: the caches they answer peers' resend requests from, the
// call's sent-bytes statistics and the receivers of data-stream resends and
// relayed payloads. A call manager offers them by implementing this view
// beside ICallManager; kemCallManagerViews finds it.
//
//   IKemCallManagerViews* views = kemCallManagerViews(context.getCallManager());
//   if (views != nullptr) views->addSentBytes(packed_size + 28);
//
// Thread: the major worker only.

#include <cstdint>
#include <string>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"

namespace qovix {
namespace rtc {

class IDataStreamCache;
class ISentAudioCache;
class IVideoResendCache;

class IKemCallManagerViews {
 public:
  virtual ~IKemCallManagerViews() = default;

  // The sent-audio cache and the data-stream resend buffer; null when the
  // call keeps none.
  virtual ISentAudioCache* sentAudioCache() = 0;
  virtual IDataStreamCache* dataStreamCache() = 0;
  // The call's sent-bytes statistics: `bytes` more went out as peer
  // packets (packed size plus the IP and UDP headers).
  virtual void addSentBytes(uint32_t bytes) = 0;
  // A data-stream message a peer sent again (uri 121); the word its
  // request carried is in stateWord.
  virtual void onDataStreamResend(const DataStreamMessage& message) = 0;
  // A payload relayed from `uid` (uri 115), handed over.
  virtual void onPeerPayload(uint32_t uid, std::string payload, int32_t flag) = 0;
  // The call's statistics: a peer packet of `bytes` (datagram plus the IP
  // and UDP headers) arrived (uris 31 and 97).
  virtual void addReceivedPeerBytes(uint32_t bytes) { (void)bytes; }
  // The call's audio or video traffic over the universal transport: a
  // media stream frame of `bytes` went out (`sent`) or came in. `marked`:
  // sent for the first time (resends are the rest), or taken by the
  // stream (duplicates and stale frames are the rest).
  virtual void addMediaBytes(bool audio, bool sent, uint64_t bytes, bool marked) {
    (void)audio;
    (void)sent;
    (void)bytes;
    (void)marked;
  }
  // The call's sent video packets with the payload probe's statistics; null
  // when the call keeps none.
  virtual IVideoResendCache* sentVideoStore() { return nullptr; }
};

// The views of `manager`, or null when it does not offer them.
inline IKemCallManagerViews* kemCallManagerViews(ICallManager* manager) {
  return dynamic_cast<IKemCallManagerViews*>(manager);
}

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_KEM_CALL_MANAGER_VIEWS_H_
