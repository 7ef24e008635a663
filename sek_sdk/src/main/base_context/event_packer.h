#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_PACKER_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_PACKER_H_

// The event packer stands between a connection's notification object and
// the handlers registered for that connection. Each typed callback it gets
// is written as a packed event record (event_records.h) and offered through
// its own onEvent(id, record): a handler that takes records gets the record;
// any other handler, and one that declines the record, gets the typed
// callback again, rebuilt from the record by the unpacker of that id.
// Errors and warnings pass only when their code is in a forwarding table,
// and carry the code reported for it.
//
//   EventPacker packer(&legacy_proxy, /*is_ex_handler=*/false, /*use_string_uid=*/true);
//   packer.addEventHandler(&java_handler, /*is_ex_handler=*/true);
//   packer.onUserJoined("42", 7);   // record 13013 to java_handler, and
//                                   // onUserJoined("42", 7) to legacy_proxy
//
// Thread: events arrive on the connection's major worker; handlers may be
// added and removed from any thread. Each event walks a copy of the list and
// skips a handler removed meanwhile, so a handler is never called after its
// removal has returned on the walking thread (or from inside an event).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class Packer;
}
namespace rtc {

// A registered handler (not owned) with its delivery flags.
struct HandlerEntry {
  IRtcEngineEventHandler* handler = nullptr;
  // The handler takes packed records through onEvent.
  bool isExHandler = false;
  // The handler takes the text user id forms of the callbacks with two forms.
  bool useStringUid = false;
};

// Rebuilds the typed callback of one event id from its record and calls it
// on the entry's handler. A record shorter than its fields calls nothing.
using EventUnpacker = void (*)(const HandlerEntry& entry, const std::string* record);
using UnpackerMap = std::map<int, EventUnpacker>;

// The process-wide map of every event id that has a typed callback.
const UnpackerMap& eventUnpackers();
// Runs the unpacker of `event_id` for `entry`; false when the id has none.
bool unpackEvent(int event_id, const HandlerEntry& entry, const std::string* record);

// The code reported for an error or warning code; false when the code is
// not forwarded.
bool forwardedErrorCode(int code, int* reported);
bool forwardedWarningCode(int code, int* reported);

class EventPacker : public IRtcEngineEventHandler {
 public:
  // `handler` (may be null: then the list starts empty) is the first entry.
  EventPacker(IRtcEngineEventHandler* handler, bool is_ex_handler, bool use_string_uid);
  ~EventPacker() override;

  // Appends an entry with useStringUid clear, even for a handler already
  // listed (it then gets every event once per entry). Always true.
  bool addEventHandler(IRtcEngineEventHandler* handler, bool is_ex_handler);
  // Removes the first entry of `handler`; false when none.
  bool removeEventHandler(IRtcEngineEventHandler* handler);
  size_t handlerCount() const;

  // Dispatch; also takes records written elsewhere. False with no handler.
  bool onEvent(int event_id, const std::string* record) override;

  void onWarning(int code, const char* message) override;
  void onError(int code, const char* message) override;
  void onLastmileProbeResult(const LastmileProbeResult& result) override;
  void onLastmileQuality(int quality) override;
  void onApiCallResult(int code, const char* api, const char* result) override;
  void onRequestToken() override;
  void onTokenPrivilegeWillExpire(const char* token) override;
  void onClientRoleChanged(int old_role, int new_role) override;
  void onChannelMediaRelayStateChanged(int state, int code) override;
  void onChannelMediaRelayEvent(int code) override;
  void onConnectionStateChanged(int state, int reason) override;
  void onNetworkTypeChanged(int type) override;
  void onEncryptionError(int error_type) override;
  void onJoinChannelSuccess(const char* channel, const char* user_id, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, const char* user_id, int elapsed) override;
  void onPeerNetworkQuality(const char* user_id, int tx_quality, int rx_quality) override;
  void onUserJoined(const char* user_id, int elapsed) override;
  void onUserOffline(const char* user_id, int reason) override;
  void onStreamMessage(const char* user_id, int stream_id, const char* data,
                       size_t length) override;
  void onStreamMessageError(const char* user_id, int stream_id, int code, int missed,
                            int cached) override;
  void onRemoteAudioQuality(const char* user_id, int quality, int delay, int lost) override;
  void onPeerStreamFlagChanged(int flag) override;
  void onUserAccountRegistered(uint32_t uid, const char* user_account) override;

  void onEvent13010(const EventStatistics& stats) override;
  void onEvent1002() override;
  void onEvent1005() override;
  void onEvent1006() override;
  void onEvent1007() override;
  void onEvent1101A(const char* user_id, uint32_t a, uint16_t b, uint16_t c) override;
  void onEvent1101B(const char* user_id, uint32_t a, uint16_t b, uint16_t c) override;
  void onEvent1104(int value) override;
  void onEvent1105(const char* text, int a, int b) override;
  void onEvent1107(const char* text, int a, int b) override;
  void onEvent1110(const char* url, int error) override;
  void onEvent1111(const char* url) override;
  void onEvent1112() override;
  void onEvent1120(const char* url, int state, int reason) override;
  void onLocalVideoStateChanged(int state, int error) override;
  void onEvent13018(int value) override;
  void onEvent14000(const char* data, size_t length) override;
  void onEvent14001(const EventListEntry* speakers, size_t count, uint32_t total_volume) override;
  void onFirstRemoteVideoFrame(const char* user_id, int width, int height, int elapsed) override;
  void onEvent14003(const EventTwelve32& values) override;
  void onEvent14004(const EventEleven32& values) override;
  void onFirstLocalVideoFrame(int width, int height, int elapsed) override;
  void onFirstRemoteVideoDecoded(const char* user_id, int width, int height, int elapsed) override;
  void onEvent14011(int value) override;
  void onEvent14013(const char* user_id, int a, int b, int c) override;
  void onFirstLocalAudioFramePublished(int elapsed) override;
  void onEvent14016(const char* user_id) override;
  void onEvent14017(int a, int b, bool c) override;
  void onEvent14020(int a, int b, int c, int d) override;
  void onRemoteVideoStateChanged(uint32_t uid, int state, int reason, int elapsed) override;
  void onEvent14023(const char* user_id, bool value) override;
  void onEvent14024A(int a, uint16_t b, uint16_t c, uint16_t d) override;
  void onEvent14024B(int a, uint16_t b, uint16_t c, uint16_t d) override;
  void onEvent14029(int a, int b, int c, int d) override;
  void onEvent14030(const EventTen32& values) override;
  void onAudioRoutingChanged(int route) override;
  void onEvent14041(const EventFour32& values) override;
  void onLocalAudioStateChanged(int state, int error) override;
  void onRemoteAudioStateChanged(uint32_t uid, int state, int reason, int elapsed) override;
  void onEvent14043(int state, int reason) override;

 private:
  // Finishes `out` as the record of `event_id` and dispatches it; an
  // oversize record is dropped (finishRecord logs it).
  bool deliver(int event_id, commons::Packer& out);
  // A record of only fixed u32 fields.
  bool deliverU32s(int event_id, std::initializer_list<uint32_t> values);
  bool listed(const IRtcEngineEventHandler* handler) const;

  mutable commons::Mutex mutex_;
  std::vector<HandlerEntry> handlers_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_PACKER_H_
