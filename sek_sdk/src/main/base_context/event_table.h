#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_TABLE_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_TABLE_H_

// Every packed event in one table: a row is the event id, a type named for
// what the event means, its fields as packed (kinds in record order, names
// in one text) and the typed callback(s) of IRtcEngineEventHandler it comes
// back as (a member, or a function taking the handler first). The unpackers (event_packer.cc) are generated from the rows, so
// an event read differently from its row cannot compile.
//
//   struct UserJoined : Row<13013, kTextOrUid, &H::onUserJoined, &H::onUserJoinedUid,
//                           Text, I32> {
//     static constexpr const char* kFields = "user_id elapsed";
//   };
//
// Where an event's callback still has a numbered name, the row's type says
// what the event is where that is known, else it keeps the number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/main/base_context/event_records.h"
#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"

namespace qovix {
namespace rtc {
namespace events {

using H = IRtcEngineEventHandler;

// Field kinds as packed. kWidth is the packed size; 0 marks a field of
// varying size (a text and its count).
struct U8 {
  using Value = uint8_t;
  static constexpr size_t kWidth = 1;
  static Value read(RecordReader& in) { return in.u8(); }
};
struct U16 {
  using Value = uint16_t;
  static constexpr size_t kWidth = 2;
  static Value read(RecordReader& in) { return in.u16(); }
};
struct U32 {
  using Value = uint32_t;
  static constexpr size_t kWidth = 4;
  static Value read(RecordReader& in) { return in.u32(); }
};
// A u32 that the callback takes signed.
struct I32 {
  using Value = int32_t;
  static constexpr size_t kWidth = 4;
  static Value read(RecordReader& in) { return in.i32(); }
};
// A byte read as true when not 0.
struct Bool {
  using Value = bool;
  static constexpr size_t kWidth = 1;
  static Value read(RecordReader& in) { return in.u8() != 0; }
};
// A text, handed on as a C string.
struct Text {
  using Value = std::string;
  static constexpr size_t kWidth = 0;
  static Value read(RecordReader& in) { return in.text(); }
};
// A byte string, handed on as data and length.
struct Bytes {
  using Value = std::string;
  static constexpr size_t kWidth = 0;
  static Value read(RecordReader& in) { return in.text(); }
};
// Fixed blocks of u32 in the members' order.
template <typename Block, size_t N>
struct U32Block {
  using Value = Block;
  static constexpr size_t kWidth = 4 * N;
  static Value read(RecordReader& in) {
    Block block;
    for (uint32_t& x : block.values) x = in.u32();
    return block;
  }
};
struct Statistics {
  using Value = EventStatistics;
  static constexpr size_t kWidth = kStatisticsRecordSize - 2;
  static Value read(RecordReader& in) { return readStatistics(in); }
};
struct Probe {
  using Value = LastmileProbeResult;
  static constexpr size_t kWidth = kProbeRecordSize - 2;
  static Value read(RecordReader& in) { return readProbeResult(in); }
};
// A u16 count, then that many {u32, text, u32} entries. The value keeps the
// texts the entries point into.
struct EntryList {
  struct Value {
    std::vector<std::string> texts;
    std::vector<EventListEntry> entries;
  };
  static constexpr size_t kWidth = 0;
  static Value read(RecordReader& in) {
    Value list;
    uint16_t count = in.u16();
    for (uint16_t i = 0; i < count && in.good(); ++i) {
      EventListEntry entry;
      entry.first = in.u32();
      list.texts.push_back(in.text());
      entry.second = in.u32();
      list.entries.push_back(entry);
    }
    for (size_t i = 0; i < list.entries.size(); ++i) list.entries[i].text = list.texts[i].c_str();
    return list;
  }
};

// How a row's record comes back as a typed callback.
enum Delivery : int {
  // `Callback` with the fields.
  kPlain,
  // As kPlain, only to handlers that take records (others get nothing).
  kRecordTakersOnly,
  // The first field is a text user id: `Callback` with it for handlers that
  // take text ids, `UidCallback` with its numeric uid for the others.
  kTextOrUid,
  // The first field is a text user id, always handed on as its uid.
  kUidOnly,
  // The first field is a form byte: `Callback` when not 0, else
  // `UidCallback` (the second form), with the other fields.
  kFormByte,
  // kFormByte, only to handlers that take records.
  kFormByteRecordTakersOnly,
  // The first two fields are texts (channel, user id), the last a byte,
  // 1 for a join: join or rejoin, each in its text or uid form.
  kJoinOrRejoin,
  // Known id with no callback: the record is ignored.
  kIgnored,
  // No unpacker: the record reaches only handlers that take records.
  kRecordOnly,
};

template <int Id, Delivery How, auto Callback, auto UidCallback, typename... Kinds>
struct Row {
  static constexpr int kId = Id;
  static constexpr Delivery kHow = How;
  static constexpr auto kCallback = Callback;
  static constexpr auto kUidCallback = UidCallback;
  static constexpr size_t kFieldCount = sizeof...(Kinds);
  // Total record size with its length, or 0 when a field varies in size.
  static constexpr size_t kFixedSize =
      ((Kinds::kWidth != 0) && ... && true) ? (2 + ... + Kinds::kWidth) : 0;
};

template <typename... Rows>
struct Table {};

// A row's missing callback.
constexpr std::nullptr_t kNone = nullptr;

// clang-format off
struct Error : Row<101, kPlain, &H::onError, kNone, I32, Text> {
  static constexpr const char* kFields = "code message";
};
struct Warning : Row<102, kPlain, &H::onWarning, kNone, I32, Text> {
  static constexpr const char* kFields = "code message";
};
struct Event1002 : Row<1002, kPlain, &H::onEvent1002, kNone> {
  static constexpr const char* kFields = "";
};
struct Event1005 : Row<1005, kPlain, &H::onEvent1005, kNone> {
  static constexpr const char* kFields = "";
};
struct Event1006 : Row<1006, kPlain, &H::onEvent1006, kNone> {
  static constexpr const char* kFields = "";
};
struct Event1007 : Row<1007, kPlain, &H::onEvent1007, kNone> {
  static constexpr const char* kFields = "";
};
struct Event1101 : Row<1101, kFormByteRecordTakersOnly, &H::onEvent1101A, &H::onEvent1101B,
                       U8, Text, U32, U16, U16> {
  static constexpr const char* kFields = "form user_id a b c";
};
struct RemoteAudioQuality : Row<1102, kTextOrUid, &H::onRemoteAudioQuality,
                                &H::onRemoteAudioQualityUid, Text, U32, U16, U16> {
  static constexpr const char* kFields = "user_id quality delay lost";
};
struct Event1104 : Row<1104, kRecordOnly, kNone, kNone, U32> {
  static constexpr const char* kFields = "value";
};
struct Event1105 : Row<1105, kPlain, &H::onEvent1105, kNone, Text, I32, I32> {
  static constexpr const char* kFields = "text a b";
};
struct ApiCallExecuted : Row<1106, kPlain, &H::onApiCallResult, kNone, I32, Text, Text> {
  static constexpr const char* kFields = "error api result";
};
struct Event1107 : Row<1107, kPlain, &H::onEvent1107, kNone, Text, I32, I32> {
  static constexpr const char* kFields = "text a b";
};
struct RequestToken : Row<1108, kPlain, &H::onRequestToken, kNone> {
  static constexpr const char* kFields = "";
};
struct ClientRoleChanged : Row<1109, kPlain, &H::onClientRoleChanged, kNone, I32, I32> {
  static constexpr const char* kFields = "old_role new_role";
};
struct PublishUrlAdded : Row<1110, kPlain, &H::onEvent1110, kNone, Text, I32> {
  static constexpr const char* kFields = "url error";
};
// The packer writes a u32 0 after the text, the live-stream proxy the text
// alone; only the text is read.
struct PublishUrlRemoved : Row<1111, kPlain, &H::onEvent1111, kNone, Text> {
  static constexpr const char* kFields = "url";
};
// The packer writes a u32 0, the live-stream proxy nothing; nothing is read.
struct TranscodingUpdated : Row<1112, kPlain, &H::onEvent1112, kNone> {
  static constexpr const char* kFields = "";
};
struct TokenPrivilegeWillExpire : Row<1117, kPlain, &H::onTokenPrivilegeWillExpire, kNone,
                                      Text> {
  static constexpr const char* kFields = "token";
};
struct LocalVideoStateChanged : Row<1118, kPlain, &H::onLocalVideoStateChanged, kNone, U8, U8> {
  static constexpr const char* kFields = "state error";
};
struct PublishUrlStateChanged : Row<1120, kPlain, &H::onEvent1120, kNone, Text, I32, I32> {
  static constexpr const char* kFields = "url state reason";
};
struct JoinChannelSuccess : Row<13001, kJoinOrRejoin, kNone, kNone, Text, Text, I32, U8> {
  static constexpr const char* kFields = "channel user_id elapsed join";
};
struct LeaveChannel : Row<13006, kRecordOnly, kNone, kNone, Statistics> {
  static constexpr const char* kFields = "stats";
};
struct NetworkQuality : Row<13007, kTextOrUid, &H::onPeerNetworkQuality,
                            &H::onPeerNetworkQualityUid, Text, I32, I32> {
  static constexpr const char* kFields = "user_id tx_quality rx_quality";
};
struct UserOffline : Row<13008, kTextOrUid, &H::onUserOffline, &H::onUserOfflineUid, Text,
                         I32> {
  static constexpr const char* kFields = "user_id reason";
};
struct ConnectionStats : Row<13010, kPlain, &H::onEvent13010, kNone, Statistics> {
  static constexpr const char* kFields = "stats";
};
struct UserJoined : Row<13013, kTextOrUid, &H::onUserJoined, &H::onUserJoinedUid, Text, I32> {
  static constexpr const char* kFields = "user_id elapsed";
};
struct UserMuteVideo : Row<13015, kRecordOnly, kNone, kNone, Text, U8> {
  static constexpr const char* kFields = "user_id muted";
};
struct UserEnableVideo : Row<13016, kRecordOnly, kNone, kNone, Text, U8> {
  static constexpr const char* kFields = "user_id enabled";
};
struct LastmileQuality : Row<13017, kPlain, &H::onLastmileQuality, kNone, I32> {
  static constexpr const char* kFields = "quality";
};
struct Event13018 : Row<13018, kPlain, &H::onEvent13018, kNone, I32> {
  static constexpr const char* kFields = "value";
};
struct UserEnableLocalVideo : Row<13019, kRecordOnly, kNone, kNone, Text, U8> {
  static constexpr const char* kFields = "user_id enabled";
};
struct LastmileProbe : Row<13020, kPlain, &H::onLastmileProbeResult, kNone, Probe> {
  static constexpr const char* kFields = "result";
};
struct NetworkInfoUpdated : Row<13021, kRecordOnly, kNone, kNone, U32> {
  static constexpr const char* kFields = "info";
};
struct Event14000 : Row<14000, kRecordTakersOnly, &H::onEvent14000, kNone, Bytes> {
  static constexpr const char* kFields = "data";
};
// The callback takes the list first and the total last.
inline void audioVolumeIndication(H* handler, uint32_t total_volume, const EntryList::Value& list) {
  handler->onEvent14001(list.entries.empty() ? nullptr : list.entries.data(), list.entries.size(),
                        total_volume);
}
struct AudioVolumeIndication : Row<14001, kPlain, &audioVolumeIndication, kNone, U32, EntryList> {
  static constexpr const char* kFields = "total_volume speakers";
};
struct FirstRemoteVideoFrame : Row<14002, kTextOrUid, &H::onFirstRemoteVideoFrame,
                                   &H::onFirstRemoteVideoFrameUid, Text, I32, I32, I32> {
  static constexpr const char* kFields = "user_id width height elapsed";
};
struct LocalVideoStats : Row<14003, kPlain, &H::onEvent14003, kNone,
                             U32Block<EventTwelve32, 12>> {
  static constexpr const char* kFields = "stats";
};
struct RemoteVideoStats : Row<14004, kPlain, &H::onEvent14004, kNone,
                              U32Block<EventEleven32, 11>> {
  static constexpr const char* kFields = "stats";
};
struct FirstLocalVideoFrame : Row<14005, kPlain, &H::onFirstLocalVideoFrame, kNone, I32, I32,
                                  I32> {
  static constexpr const char* kFields = "width height elapsed";
};
struct FirstRemoteVideoDecoded : Row<14007, kTextOrUid, &H::onFirstRemoteVideoDecoded,
                                     &H::onFirstRemoteVideoDecodedUid, Text, I32, I32, I32> {
  static constexpr const char* kFields = "user_id width height elapsed";
};
struct ConnectionLost : Row<14008, kRecordOnly, kNone, kNone> {
  static constexpr const char* kFields = "";
};
struct StreamMessage : Row<14009, kTextOrUid, &H::onStreamMessage, &H::onStreamMessageUid, Text,
                           I32, Bytes> {
  static constexpr const char* kFields = "user_id stream_id data";
};
struct ConnectionInterrupted : Row<14010, kRecordOnly, kNone, kNone> {
  static constexpr const char* kFields = "";
};
struct Event14011 : Row<14011, kPlain, &H::onEvent14011, kNone, I32> {
  static constexpr const char* kFields = "value";
};
struct StreamMessageError : Row<14012, kTextOrUid, &H::onStreamMessageError,
                                &H::onStreamMessageErrorUid, Text, I32, I32, I32, I32> {
  static constexpr const char* kFields = "user_id stream_id code missed cached";
};
struct Event14013 : Row<14013, kTextOrUid, &H::onEvent14013, &H::onEvent14013Uid, Text, I32, I32,
                        I32> {
  static constexpr const char* kFields = "user_id a b c";
};
struct FirstLocalAudioFramePublished : Row<14014, kPlain, &H::onFirstLocalAudioFramePublished,
                                           kNone, I32> {
  static constexpr const char* kFields = "elapsed";
};
struct Event14016 : Row<14016, kTextOrUid, &H::onEvent14016, &H::onEvent14016Uid, Text> {
  static constexpr const char* kFields = "user_id";
};
struct Event14017 : Row<14017, kPlain, &H::onEvent14017, kNone, I32, I32, Bool> {
  static constexpr const char* kFields = "a b c";
};
struct Event14019 : Row<14019, kPlain, &H::onEvent14019, kNone> {
  static constexpr const char* kFields = "";
};
struct Event14020 : Row<14020, kPlain, &H::onEvent14020, kNone, I32, I32, I32, I32> {
  static constexpr const char* kFields = "a b c d";
};
struct RemoteVideoStateChanged : Row<14021, kUidOnly, kNone, &H::onRemoteVideoStateChanged, Text,
                                     U8, U8, I32> {
  static constexpr const char* kFields = "user_id state reason elapsed";
};
struct PeerStreamFlagChanged : Row<14022, kPlain, &H::onPeerStreamFlagChanged, kNone, Bool> {
  static constexpr const char* kFields = "flag";
};
struct Event14023 : Row<14023, kTextOrUid, &H::onEvent14023, &H::onEvent14023Uid, Text, Bool> {
  static constexpr const char* kFields = "user_id value";
};
struct Event14024 : Row<14024, kFormByte, &H::onEvent14024A, &H::onEvent14024B, U8, I32, U16,
                        U16, U16> {
  static constexpr const char* kFields = "form a b c d";
};
struct ConnectionStateChanged : Row<14028, kPlain, &H::onConnectionStateChanged, kNone, I32,
                                    I32> {
  static constexpr const char* kFields = "state reason";
};
struct Event14029 : Row<14029, kPlain, &H::onEvent14029, kNone, I32, I32, I32, I32> {
  static constexpr const char* kFields = "a b c d";
};
struct RemoteAudioStats : Row<14030, kPlain, &H::onEvent14030, kNone,
                              U32Block<EventTen32, 10>> {
  static constexpr const char* kFields = "stats";
};
struct NetworkTypeChanged : Row<14031, kPlain, &H::onNetworkTypeChanged, kNone, I32> {
  static constexpr const char* kFields = "type";
};
struct AudioRoutingChanged : Row<14032, kPlain, &H::onAudioRoutingChanged, kNone, I32> {
  static constexpr const char* kFields = "route";
};
struct LocalUserRegistered : Row<14034, kRecordOnly, kNone, kNone, U32, Text> {
  static constexpr const char* kFields = "uid user_account";
};
struct UserAccountUpdated : Row<14035, kPlain, &H::onUserAccountRegistered, kNone, U32, Text> {
  static constexpr const char* kFields = "uid user_account";
};
struct ChannelMediaRelayStateChanged : Row<14037, kPlain, &H::onChannelMediaRelayStateChanged,
                                           kNone, I32, I32> {
  static constexpr const char* kFields = "state code";
};
struct ChannelMediaRelayEvent : Row<14038, kRecordOnly, kNone, kNone, U32> {
  static constexpr const char* kFields = "code";
};
struct RemoteAudioStateChanged : Row<14040, kUidOnly, kNone, &H::onRemoteAudioStateChanged, Text,
                                     U8, U8, I32> {
  static constexpr const char* kFields = "user_id state reason elapsed";
};
struct LocalAudioStats : Row<14041, kPlain, &H::onEvent14041, kNone,
                             U32Block<EventFour32, 4>> {
  static constexpr const char* kFields = "stats";
};
struct LocalAudioStateChanged : Row<14042, kPlain, &H::onLocalAudioStateChanged, kNone, U8, U8> {
  static constexpr const char* kFields = "state error";
};
struct AudioMixingStateChanged : Row<14043, kPlain, &H::onEvent14043, kNone, I32, I32> {
  static constexpr const char* kFields = "state reason";
};
struct IntraRequestReceived : Row<14044, kRecordOnly, kNone, kNone> {
  static constexpr const char* kFields = "";
};
struct ConnectionCodeReported : Row<14046, kPlain, &H::onEncryptionError, kNone, I32> {
  static constexpr const char* kFields = "code";
};
struct RemoteVideoStreamInfoUpdated : Row<14047, kRecordOnly, kNone, kNone, U32, U8, U8, U8> {
  static constexpr const char* kFields =
      "user_id stream_type current_downscale_level total_downscale_level_counts";
};
// Ids the reader knows that nothing writes.
struct Ignored100 : Row<100, kIgnored, kNone, kNone> {
  static constexpr const char* kFields = "";
};
struct Ignored1113 : Row<1113, kIgnored, kNone, kNone> {
  static constexpr const char* kFields = "";
};
struct Ignored1114 : Row<1114, kIgnored, kNone, kNone> {
  static constexpr const char* kFields = "";
};
struct Ignored1115 : Row<1115, kIgnored, kNone, kNone> {
  static constexpr const char* kFields = "";
};
struct Ignored1116 : Row<1116, kIgnored, kNone, kNone> {
  static constexpr const char* kFields = "";
};
// clang-format on

using EventTable =
    Table<Error, Warning, Event1002, Event1005, Event1006, Event1007, Event1101, RemoteAudioQuality,
          Event1104, Event1105, ApiCallExecuted, Event1107, RequestToken, ClientRoleChanged,
          PublishUrlAdded, PublishUrlRemoved, TranscodingUpdated, TokenPrivilegeWillExpire,
          LocalVideoStateChanged, PublishUrlStateChanged, JoinChannelSuccess, LeaveChannel,
          NetworkQuality, UserOffline, ConnectionStats, UserJoined, UserMuteVideo, UserEnableVideo,
          LastmileQuality, Event13018, UserEnableLocalVideo, LastmileProbe,
          NetworkInfoUpdated, Event14000, AudioVolumeIndication, FirstRemoteVideoFrame,
          LocalVideoStats, RemoteVideoStats, FirstLocalVideoFrame, FirstRemoteVideoDecoded,
          ConnectionLost, StreamMessage, ConnectionInterrupted, Event14011, StreamMessageError,
          Event14013, FirstLocalAudioFramePublished, Event14016, Event14017, Event14019,
          Event14020, RemoteVideoStateChanged, PeerStreamFlagChanged, Event14023, Event14024,
          ConnectionStateChanged, Event14029, RemoteAudioStats, NetworkTypeChanged,
          AudioRoutingChanged, LocalUserRegistered, UserAccountUpdated,
          ChannelMediaRelayStateChanged, ChannelMediaRelayEvent, RemoteAudioStateChanged,
          LocalAudioStats, LocalAudioStateChanged, AudioMixingStateChanged, IntraRequestReceived,
          ConnectionCodeReported, RemoteVideoStreamInfoUpdated, Ignored100, Ignored1113,
          Ignored1114, Ignored1115, Ignored1116>;

}  // namespace events

// One row of the table as data, for tools and tests.
struct EventDescriptor {
  int id;
  events::Delivery delivery;
  const char* fields;
  size_t fieldCount;
  // Total record size, or 0 when a field varies in size.
  size_t fixedSize;
};

// Every row, in table order.
const std::vector<EventDescriptor>& eventDescriptors();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_TABLE_H_
