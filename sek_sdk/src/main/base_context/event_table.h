#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_TABLE_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_TABLE_H_

// Every packed event in one table (QOVIX_EVENT_ROWS below): a row is the
// event id, a type named for what the event is, its fields as packed (names
// in one text, kinds in record order) and the typed callback(s) of
// IRtcEngineEventHandler it comes back as (a member, or a function taking
// the handler first). The unpacker map (event_packer.cc) is generated from
// the rows; a row whose kinds do not fit its callback's parameters fails to
// build.
//
//   X(UserJoined, 13013, kTextOrUid, &H::onUserJoined, &H::onUserJoinedUid,
//     "user_id elapsed", Text, I32)
//
// gives events::UserJoined with kId 13013, kFields "user_id elapsed" and
// kFixedSize 0 (a text varies in size); its record comes back as
// onUserJoined(user id) or onUserJoinedUid(uid) by the handler's entry.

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
template <typename T, size_t Width, T (RecordReader::*Read)()>
struct Scalar {
  using Value = T;
  static constexpr size_t kWidth = Width;
  static Value read(RecordReader& in) { return (in.*Read)(); }
};
using U8 = Scalar<uint8_t, 1, &RecordReader::u8>;
using U16 = Scalar<uint16_t, 2, &RecordReader::u16>;
using U32 = Scalar<uint32_t, 4, &RecordReader::u32>;
// A u32 that the callback takes signed.
using I32 = Scalar<int32_t, 4, &RecordReader::i32>;
// A byte read as true when not 0.
struct Bool {
  using Value = bool;
  static constexpr size_t kWidth = 1;
  static Value read(RecordReader& in) { return in.u8() != 0; }
};
// A text, handed on as a C string.
using Text = Scalar<std::string, 0, &RecordReader::text>;
// A byte string, handed on as data and length.
struct Bytes : Text {};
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

// A row's missing callback.
constexpr std::nullptr_t kNone = nullptr;

// The callback takes the list first and the total last.
inline void audioVolumeIndication(H* handler, uint32_t total_volume, const EntryList::Value& list) {
  handler->onEvent14001(list.entries.empty() ? nullptr : list.entries.data(), list.entries.size(),
                        total_volume);
}

// The rows: X(type, id, delivery, callback, second callback, field names,
// field kinds...). The type names what the event is, or keeps the number
// where that is not known.
#define QOVIX_EVENT_ROWS(X)                                                                        \
  X(Error, 101, kPlain, &H::onError, kNone, "code message", I32, Text)                             \
  X(Warning, 102, kPlain, &H::onWarning, kNone, "code message", I32, Text)                         \
  X(Event1002, 1002, kPlain, &H::onEvent1002, kNone, "")                                           \
  X(Event1005, 1005, kPlain, &H::onEvent1005, kNone, "")                                           \
  X(Event1006, 1006, kPlain, &H::onEvent1006, kNone, "")                                           \
  X(Event1007, 1007, kPlain, &H::onEvent1007, kNone, "")                                           \
  X(Event1101, 1101, kFormByteRecordTakersOnly, &H::onEvent1101A, &H::onEvent1101B,                \
    "form user_id a b c", U8, Text, U32, U16, U16)                                                 \
  X(RemoteAudioQuality, 1102, kTextOrUid, &H::onRemoteAudioQuality, &H::onRemoteAudioQualityUid,   \
    "user_id quality delay lost", Text, U32, U16, U16)                                             \
  X(Event1104, 1104, kRecordOnly, kNone, kNone, "value", U32)                                      \
  X(Event1105, 1105, kPlain, &H::onEvent1105, kNone, "text a b", Text, I32, I32)                   \
  X(ApiCallExecuted, 1106, kPlain, &H::onApiCallResult, kNone, "error api result", I32, Text,      \
    Text)                                                                                          \
  X(Event1107, 1107, kPlain, &H::onEvent1107, kNone, "text a b", Text, I32, I32)                   \
  X(RequestToken, 1108, kPlain, &H::onRequestToken, kNone, "")                                     \
  X(ClientRoleChanged, 1109, kPlain, &H::onClientRoleChanged, kNone, "old_role new_role", I32,     \
    I32)                                                                                           \
  X(PublishUrlAdded, 1110, kPlain, &H::onEvent1110, kNone, "url error", Text, I32)                 \
  /* The packer writes a u32 0 after the text, the live-stream proxy the text */                   \
  /* alone; only the text is read. */                                                              \
  X(PublishUrlRemoved, 1111, kPlain, &H::onEvent1111, kNone, "url", Text)                          \
  /* The packer writes a u32 0, the live-stream proxy nothing; nothing is read. */                 \
  X(TranscodingUpdated, 1112, kPlain, &H::onEvent1112, kNone, "")                                  \
  X(TokenPrivilegeWillExpire, 1117, kPlain, &H::onTokenPrivilegeWillExpire, kNone, "token", Text)  \
  X(LocalVideoStateChanged, 1118, kPlain, &H::onLocalVideoStateChanged, kNone, "state error", U8,  \
    U8)                                                                                            \
  X(PublishUrlStateChanged, 1120, kPlain, &H::onEvent1120, kNone, "url state reason", Text, I32,   \
    I32)                                                                                           \
  X(JoinChannelSuccess, 13001, kJoinOrRejoin, kNone, kNone, "channel user_id elapsed join", Text,  \
    Text, I32, U8)                                                                                 \
  X(LeaveChannel, 13006, kRecordOnly, kNone, kNone, "stats", Statistics)                           \
  X(NetworkQuality, 13007, kTextOrUid, &H::onPeerNetworkQuality, &H::onPeerNetworkQualityUid,      \
    "user_id tx_quality rx_quality", Text, I32, I32)                                               \
  X(UserOffline, 13008, kTextOrUid, &H::onUserOffline, &H::onUserOfflineUid, "user_id reason",     \
    Text, I32)                                                                                     \
  X(ConnectionStats, 13010, kPlain, &H::onEvent13010, kNone, "stats", Statistics)                  \
  X(UserJoined, 13013, kTextOrUid, &H::onUserJoined, &H::onUserJoinedUid, "user_id elapsed", Text, \
    I32)                                                                                           \
  X(UserMuteVideo, 13015, kRecordOnly, kNone, kNone, "user_id muted", Text, U8)                    \
  X(UserEnableVideo, 13016, kRecordOnly, kNone, kNone, "user_id enabled", Text, U8)                \
  X(LastmileQuality, 13017, kPlain, &H::onLastmileQuality, kNone, "quality", I32)                  \
  X(Event13018, 13018, kPlain, &H::onEvent13018, kNone, "value", I32)                              \
  X(UserEnableLocalVideo, 13019, kRecordOnly, kNone, kNone, "user_id enabled", Text, U8)           \
  X(LastmileProbe, 13020, kPlain, &H::onLastmileProbeResult, kNone, "result", Probe)               \
  X(NetworkInfoUpdated, 13021, kRecordOnly, kNone, kNone, "info", U32)                             \
  X(Event14000, 14000, kRecordTakersOnly, &H::onEvent14000, kNone, "data", Bytes)                  \
  X(AudioVolumeIndication, 14001, kPlain, &audioVolumeIndication, kNone, "total_volume speakers",  \
    U32, EntryList)                                                                                \
  X(FirstRemoteVideoFrame, 14002, kTextOrUid, &H::onFirstRemoteVideoFrame,                         \
    &H::onFirstRemoteVideoFrameUid, "user_id width height elapsed", Text, I32, I32, I32)           \
  X(LocalVideoStats, 14003, kPlain, &H::onEvent14003, kNone, "stats", U32Block<EventTwelve32, 12>) \
  X(RemoteVideoStats, 14004, kPlain, &H::onEvent14004, kNone, "stats",                             \
    U32Block<EventEleven32, 11>)                                                                   \
  X(FirstLocalVideoFrame, 14005, kPlain, &H::onFirstLocalVideoFrame, kNone,                        \
    "width height elapsed", I32, I32, I32)                                                         \
  X(FirstRemoteVideoDecoded, 14007, kTextOrUid, &H::onFirstRemoteVideoDecoded,                     \
    &H::onFirstRemoteVideoDecodedUid, "user_id width height elapsed", Text, I32, I32, I32)         \
  X(ConnectionLost, 14008, kRecordOnly, kNone, kNone, "")                                          \
  X(StreamMessage, 14009, kTextOrUid, &H::onStreamMessage, &H::onStreamMessageUid,                 \
    "user_id stream_id data", Text, I32, Bytes)                                                    \
  X(ConnectionInterrupted, 14010, kRecordOnly, kNone, kNone, "")                                   \
  X(Event14011, 14011, kPlain, &H::onEvent14011, kNone, "value", I32)                              \
  X(StreamMessageError, 14012, kTextOrUid, &H::onStreamMessageError, &H::onStreamMessageErrorUid,  \
    "user_id stream_id code missed cached", Text, I32, I32, I32, I32)                              \
  X(Event14013, 14013, kTextOrUid, &H::onEvent14013, &H::onEvent14013Uid, "user_id a b c", Text,   \
    I32, I32, I32)                                                                                 \
  X(FirstLocalAudioFramePublished, 14014, kPlain, &H::onFirstLocalAudioFramePublished, kNone,      \
    "elapsed", I32)                                                                                \
  X(Event14016, 14016, kTextOrUid, &H::onEvent14016, &H::onEvent14016Uid, "user_id", Text)         \
  X(Event14017, 14017, kPlain, &H::onEvent14017, kNone, "a b c", I32, I32, Bool)                   \
  X(Event14019, 14019, kPlain, &H::onEvent14019, kNone, "")                                        \
  X(Event14020, 14020, kPlain, &H::onEvent14020, kNone, "a b c d", I32, I32, I32, I32)             \
  X(RemoteVideoStateChanged, 14021, kUidOnly, kNone, &H::onRemoteVideoStateChanged,                \
    "user_id state reason elapsed", Text, U8, U8, I32)                                             \
  X(PeerStreamFlagChanged, 14022, kPlain, &H::onPeerStreamFlagChanged, kNone, "flag", Bool)        \
  X(Event14023, 14023, kTextOrUid, &H::onEvent14023, &H::onEvent14023Uid, "user_id value", Text,   \
    Bool)                                                                                          \
  X(Event14024, 14024, kFormByte, &H::onEvent14024A, &H::onEvent14024B, "form a b c d", U8, I32,   \
    U16, U16, U16)                                                                                 \
  X(ConnectionStateChanged, 14028, kPlain, &H::onConnectionStateChanged, kNone, "state reason",    \
    I32, I32)                                                                                      \
  X(Event14029, 14029, kPlain, &H::onEvent14029, kNone, "a b c d", I32, I32, I32, I32)             \
  X(RemoteAudioStats, 14030, kPlain, &H::onEvent14030, kNone, "stats", U32Block<EventTen32, 10>)   \
  X(NetworkTypeChanged, 14031, kPlain, &H::onNetworkTypeChanged, kNone, "type", I32)               \
  X(AudioRoutingChanged, 14032, kPlain, &H::onAudioRoutingChanged, kNone, "route", I32)            \
  X(LocalUserRegistered, 14034, kRecordOnly, kNone, kNone, "uid user_account", U32, Text)          \
  X(UserAccountUpdated, 14035, kPlain, &H::onUserAccountRegistered, kNone, "uid user_account",     \
    U32, Text)                                                                                     \
  X(ChannelMediaRelayStateChanged, 14037, kPlain, &H::onChannelMediaRelayStateChanged, kNone,      \
    "state code", I32, I32)                                                                        \
  X(ChannelMediaRelayEvent, 14038, kRecordOnly, kNone, kNone, "code", U32)                         \
  X(RemoteAudioStateChanged, 14040, kUidOnly, kNone, &H::onRemoteAudioStateChanged,                \
    "user_id state reason elapsed", Text, U8, U8, I32)                                             \
  X(LocalAudioStats, 14041, kPlain, &H::onEvent14041, kNone, "stats", U32Block<EventFour32, 4>)    \
  X(LocalAudioStateChanged, 14042, kPlain, &H::onLocalAudioStateChanged, kNone, "state error", U8, \
    U8)                                                                                            \
  X(AudioMixingStateChanged, 14043, kPlain, &H::onEvent14043, kNone, "state reason", I32, I32)     \
  X(IntraRequestReceived, 14044, kRecordOnly, kNone, kNone, "")                                    \
  X(ConnectionCodeReported, 14046, kPlain, &H::onEncryptionError, kNone, "code", I32)              \
  X(RemoteVideoStreamInfoUpdated, 14047, kRecordOnly, kNone, kNone,                                \
    "user_id stream_type current_downscale_level total_downscale_level_counts", U32, U8, U8, U8)   \
  /* Ids the reader knows that nothing writes. */                                                  \
  X(Ignored100, 100, kIgnored, kNone, kNone, "")                                                   \
  X(Ignored1113, 1113, kIgnored, kNone, kNone, "")                                                 \
  X(Ignored1114, 1114, kIgnored, kNone, kNone, "")                                                 \
  X(Ignored1115, 1115, kIgnored, kNone, kNone, "")                                                 \
  X(Ignored1116, 1116, kIgnored, kNone, kNone, "")

#define QOVIX_EVENT_ROW_TYPE(Type, Id, How, Callback, UidCallback, Fields, ...) \
  struct Type : Row<Id, How, Callback, UidCallback, ##__VA_ARGS__> {            \
    static constexpr const char* kFields = Fields;                              \
  };
QOVIX_EVENT_ROWS(QOVIX_EVENT_ROW_TYPE)
#undef QOVIX_EVENT_ROW_TYPE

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
