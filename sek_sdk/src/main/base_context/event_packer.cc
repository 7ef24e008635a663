#include "sek_sdk/src/main/base_context/event_packer.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/base_context/event_records.h"
#include "sek_sdk/src/main/base_context/event_table.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/user_account_manager.h"

namespace qovix {
namespace rtc {

namespace {

const std::unordered_map<int, int>& errorForwardTable() {
  static const std::unordered_map<int, int> kTable = {
      {1002, 1002}, {1008, 1008}, {1011, 1011}, {1301, 1005}, {1210, 1005}, {1101, 1005},
      {1303, 1011}, {1306, 1008}, {1307, 1008}, {1351, 1005}, {1353, 1011}, {1354, 1011},
      {1355, 1008}, {1356, 1008}, {1108, 1005}, {1109, 1005}, {1151, 1005}, {1153, 1005},
      {1157, 1005}, {1213, 1005}, {1214, 1005}, {1221, 1005}, {1012, 1012}, {1017, 1017},
      {1018, 1017}, {1309, 1012}, {1311, 1012}, {1314, 1012}, {1357, 1012}, {1206, 1012},
      {1111, 1012}, {1115, 1017}, {1156, 1012}, {1009, 1009}, {1015, 1015}, {1319, 1009},
      {1320, 1015}, {1358, 1009}, {1112, 1009}, {1160, 1009}, {1219, 1015}, {1027, 1027},
      {1322, 1359}, {1323, 1360}, {1201, 1359}, {1033, 1359}, {1003, 1003}, {1501, 1501},
      {1600, 1602}, {1601, 1601}, {1602, 1602}, {1603, 1602}, {101, 101},   {102, 102},
      {17, 17},     {18, 18},     {5, 4},       {119, 119},   {1001, 3},    {109, 109},
      {110, 110},   {123, 123},   {120, 120},   {124, 124},   {125, 125},   {126, 126},
      {127, 127},   {128, 128},   {129, 129}};
  return kTable;
}

const std::unordered_map<int, int>& warningForwardTable() {
  static const std::unordered_map<int, int> kTable = {
      {8, 8},       {16, 16},     {1019, 1019}, {1029, 1053}, {1030, 1053}, {1031, 1031},
      {1032, 1032}, {1051, 1051}, {1052, 1052}, {701, 701},   {103, 103},   {104, 104},
      {105, 105},   {106, 106},   {107, 107},   {118, 118},   {121, 121},   {122, 122}};
  return kTable;
}

// A malformed record is news once; a peer that keeps sending them would fill
// the log, so only every 1000th after the first ten is written.
void logShortRecord(int event_id, size_t size) {
  static std::atomic<uint64_t> count{0};
  uint64_t n = count.fetch_add(1);
  if (n < 10 || n % 1000 == 0) {
    commons::log(commons::kLogWarning, "event %d: record of %zu bytes is shorter than its fields",
                 event_id, size);
  }
}

// Answers whether the reader stayed inside the record; logs when not.
bool readAll(const RecordReader& in, int event_id, const std::string* record) {
  if (in.good()) return true;
  logShortRecord(event_id, record == nullptr ? 0 : record->size());
  return false;
}

// A field's value as the callback's argument(s): a text as a C string, a
// byte string as data and length, anything else as it is.
template <typename Kind>
auto asArgs(const typename Kind::Value& value) {
  if constexpr (std::is_same_v<Kind, events::Text>) {
    return std::make_tuple(value.c_str());
  } else if constexpr (std::is_same_v<Kind, events::Bytes>) {
    return std::make_tuple(value.data(), value.size());
  } else {
    return std::tuple<const typename Kind::Value&>(value);
  }
}

// The arguments made of the fields from index `From` on.
template <size_t From, typename Kinds, typename Values, size_t... I>
auto argsFrom(const Values& values, std::index_sequence<I...> /*unused*/) {
  return std::tuple_cat(
      asArgs<std::tuple_element_t<From + I, Kinds>>(std::get<From + I>(values))...);
}
template <size_t From, typename Kinds, typename Values>
auto argsFrom(const Values& values) {
  return argsFrom<From, Kinds>(values,
                               std::make_index_sequence<std::tuple_size_v<Values> - From>{});
}

template <auto Callback, typename Args>
void call(IRtcEngineEventHandler* handler, const Args& args) {
  std::apply([handler](const auto&... a) { std::invoke(Callback, handler, a...); }, args);
}

// Reads a row's fields and calls its callback as the row's delivery says.
template <int Id, events::Delivery How, auto Callback, auto UidCallback, typename... Kinds>
void unpackRow(const HandlerEntry& e, const std::string* r,
               const events::Row<Id, How, Callback, UidCallback, Kinds...>* /*row*/) {
  using events::Delivery;
  if constexpr (How == Delivery::kRecordTakersOnly || How == Delivery::kFormByteRecordTakersOnly) {
    if (!e.isExHandler) return;
  }
  RecordReader in(r);
  // A braced list reads the fields in record order.
  std::tuple<typename Kinds::Value...> values{Kinds::read(in)...};
  if (!readAll(in, Id, r)) return;
  using KindList = std::tuple<Kinds...>;
  IRtcEngineEventHandler* h = e.handler;
  if constexpr (How == Delivery::kPlain || How == Delivery::kRecordTakersOnly) {
    call<Callback>(h, argsFrom<0, KindList>(values));
  } else if constexpr (How == Delivery::kTextOrUid || How == Delivery::kUidOnly) {
    if constexpr (How == Delivery::kTextOrUid) {
      if (e.useStringUid) {
        call<Callback>(h, argsFrom<0, KindList>(values));
        return;
      }
    }
    call<UidCallback>(h, std::tuple_cat(std::make_tuple(stringToUid(std::get<0>(values))),
                                        argsFrom<1, KindList>(values)));
  } else if constexpr (How == Delivery::kFormByte || How == Delivery::kFormByteRecordTakersOnly) {
    if (std::get<0>(values) != 0) {
      call<Callback>(h, argsFrom<1, KindList>(values));
    } else {
      call<UidCallback>(h, argsFrom<1, KindList>(values));
    }
  } else {
    static_assert(How == Delivery::kJoinOrRejoin, "a delivery without an unpacker");
    const std::string& channel = std::get<0>(values);
    const std::string& user = std::get<1>(values);
    int32_t elapsed = std::get<2>(values);
    bool join = std::get<3>(values) != 0;
    if (e.useStringUid) {
      if (join) {
        h->onJoinChannelSuccess(channel.c_str(), user.c_str(), elapsed);
      } else {
        h->onRejoinChannelSuccess(channel.c_str(), user.c_str(), elapsed);
      }
    } else if (join) {
      h->onJoinChannelSuccessUid(channel.c_str(), stringToUid(user), elapsed);
    } else {
      h->onRejoinChannelSuccessUid(channel.c_str(), stringToUid(user), elapsed);
    }
  }
}

template <typename RowT>
void unpack(const HandlerEntry& e, const std::string* r) {
  unpackRow(e, r, static_cast<const RowT*>(nullptr));
}

template <typename RowT>
void addUnpacker(UnpackerMap& m) {
  if constexpr (RowT::kHow == events::kIgnored) {
    m[RowT::kId] = [](const HandlerEntry&, const std::string*) {};
  } else if constexpr (RowT::kHow != events::kRecordOnly) {
    m[RowT::kId] = &unpack<RowT>;
  }
}

UnpackerMap buildUnpackers() {
  UnpackerMap m;
#define QOVIX_ADD_UNPACKER(Type, ...) addUnpacker<events::Type>(m);
  QOVIX_EVENT_ROWS(QOVIX_ADD_UNPACKER)
#undef QOVIX_ADD_UNPACKER
  return m;
}

}  // namespace

const UnpackerMap& eventUnpackers() {
  static const UnpackerMap kMap = buildUnpackers();
  return kMap;
}

const std::vector<EventDescriptor>& eventDescriptors() {
#define QOVIX_EVENT_DESCRIPTOR(Type, ...)                                                   \
  {events::Type::kId, events::Type::kHow, events::Type::kFields, events::Type::kFieldCount, \
   events::Type::kFixedSize},
  static const std::vector<EventDescriptor> kRows = {QOVIX_EVENT_ROWS(QOVIX_EVENT_DESCRIPTOR)};
#undef QOVIX_EVENT_DESCRIPTOR
  return kRows;
}

bool unpackEvent(int event_id, const HandlerEntry& entry, const std::string* record) {
  const UnpackerMap& map = eventUnpackers();
  auto it = map.find(event_id);
  if (it == map.end() || entry.handler == nullptr) return false;
  it->second(entry, record);
  return true;
}

bool forwardedErrorCode(int code, int* reported) {
  auto it = errorForwardTable().find(code);
  if (it == errorForwardTable().end()) return false;
  *reported = it->second;
  return true;
}

bool forwardedWarningCode(int code, int* reported) {
  auto it = warningForwardTable().find(code);
  if (it == warningForwardTable().end()) return false;
  *reported = it->second;
  return true;
}

EventPacker::EventPacker(IRtcEngineEventHandler* handler, bool is_ex_handler, bool use_string_uid) {
  if (handler != nullptr) handlers_.push_back({handler, is_ex_handler, use_string_uid});
  (void)eventUnpackers();  // built before the first event, not during one
}

EventPacker::~EventPacker() = default;

size_t EventPacker::handlerCount() const {
  commons::MutexLock lock(&mutex_);
  return handlers_.size();
}

bool EventPacker::addEventHandler(IRtcEngineEventHandler* handler, bool is_ex_handler) {
  commons::MutexLock lock(&mutex_);
  handlers_.push_back({handler, is_ex_handler, false});
  return true;
}

bool EventPacker::removeEventHandler(IRtcEngineEventHandler* handler) {
  commons::MutexLock lock(&mutex_);
  auto it = std::find_if(handlers_.begin(), handlers_.end(),
                         [handler](const HandlerEntry& e) { return e.handler == handler; });
  if (it == handlers_.end()) return false;
  handlers_.erase(it);
  return true;
}

bool EventPacker::listed(const IRtcEngineEventHandler* handler) const {
  commons::MutexLock lock(&mutex_);
  return std::any_of(handlers_.begin(), handlers_.end(),
                     [handler](const HandlerEntry& e) { return e.handler == handler; });
}

bool EventPacker::onEvent(int event_id, const std::string* record) {
  std::vector<HandlerEntry> entries;
  {
    commons::MutexLock lock(&mutex_);
    entries = handlers_;
  }
  if (entries.empty()) return false;
  // A handler may add or remove handlers from inside its event: the walk
  // goes over the list as it was when the event arrived, less the handlers
  // removed since (their owners may already have freed them).
  for (const HandlerEntry& entry : entries) {
    if (entry.handler == nullptr || !listed(entry.handler)) continue;
    if (entry.isExHandler && entry.handler->onEvent(event_id, record)) continue;
    unpackEvent(event_id, entry, record);
  }
  return true;
}

bool EventPacker::deliver(int event_id, commons::Packer& out) {
  std::string record;
  if (finishRecord(out, event_id, &record) != kRecordOk) return false;
  return onEvent(event_id, &record);
}

bool EventPacker::deliverU32s(int event_id, std::initializer_list<uint32_t> values) {
  commons::Packer out;
  for (uint32_t v : values) out.putUint32(v);
  return deliver(event_id, out);
}

namespace {
uint32_t u32(int v) { return static_cast<uint32_t>(v); }
}  // namespace

void EventPacker::onWarning(int code, const char* message) {
  int reported = 0;
  if (!forwardedWarningCode(code, &reported)) return;
  commons::Packer out;
  out.putUint32(u32(reported));
  writeText(out, message);
  deliver(102, out);
}

void EventPacker::onError(int code, const char* message) {
  int reported = 0;
  if (!forwardedErrorCode(code, &reported)) return;
  commons::Packer out;
  out.putUint32(u32(reported));
  writeText(out, message);
  deliver(101, out);
}

void EventPacker::onLastmileProbeResult(const LastmileProbeResult& result) {
  commons::Packer out;
  writeU16Seven32(out, result);
  deliver(13020, out);
}

void EventPacker::onLastmileQuality(int quality) { deliverU32s(13017, {u32(quality)}); }

void EventPacker::onApiCallResult(int code, const char* api, const char* result) {
  commons::Packer out;
  writeU32StringString(out, u32(code), api, result);
  deliver(1106, out);
}

void EventPacker::onRequestToken() { onEvent(1108, nullptr); }

void EventPacker::onTokenPrivilegeWillExpire(const char* token) {
  commons::Packer out;
  writeText(out, token);
  deliver(1117, out);
}

void EventPacker::onClientRoleChanged(int old_role, int new_role) {
  deliverU32s(1109, {u32(old_role), u32(new_role)});
}

void EventPacker::onChannelMediaRelayStateChanged(int state, int code) {
  deliverU32s(14037, {u32(state), u32(code)});
}

void EventPacker::onChannelMediaRelayEvent(int code) { deliverU32s(14038, {u32(code)}); }

void EventPacker::onConnectionStateChanged(int state, int reason) {
  deliverU32s(14028, {u32(state), u32(reason)});
}

void EventPacker::onNetworkTypeChanged(int type) { deliverU32s(14031, {u32(type)}); }

void EventPacker::onEncryptionError(int error_type) { deliverU32s(14046, {u32(error_type)}); }

void EventPacker::onJoinChannelSuccess(const char* channel, const char* user_id, int elapsed) {
  commons::Packer out;
  writeStringStringU32Byte(out, channel, user_id, u32(elapsed), 1);
  deliver(13001, out);
}

void EventPacker::onRejoinChannelSuccess(const char* channel, const char* user_id, int elapsed) {
  commons::Packer out;
  writeStringStringU32Byte(out, channel, user_id, u32(elapsed), 0);
  deliver(13001, out);
}

void EventPacker::onPeerNetworkQuality(const char* user_id, int tx_quality, int rx_quality) {
  commons::Packer out;
  writeStringU32U32(out, user_id, u32(tx_quality), u32(rx_quality));
  deliver(13007, out);
}

void EventPacker::onUserJoined(const char* user_id, int elapsed) {
  commons::Packer out;
  writeStringU32(out, user_id, u32(elapsed));
  deliver(13013, out);
}

void EventPacker::onUserOffline(const char* user_id, int reason) {
  commons::Packer out;
  writeStringU32(out, user_id, u32(reason));
  deliver(13008, out);
}

void EventPacker::onStreamMessage(const char* user_id, int stream_id, const char* data,
                                  size_t length) {
  commons::Packer out;
  writeStringU32Bytes(out, user_id, u32(stream_id), data, length);
  deliver(14009, out);
}

void EventPacker::onStreamMessageError(const char* user_id, int stream_id, int code, int missed,
                                       int cached) {
  commons::Packer out;
  writeStringFour32(out, user_id, u32(stream_id), u32(code), u32(missed), u32(cached));
  deliver(14012, out);
}

void EventPacker::onRemoteAudioQuality(const char* user_id, int quality, int delay, int lost) {
  commons::Packer out;
  writeStringU32U16U16(out, user_id, u32(quality), static_cast<uint16_t>(delay),
                       static_cast<uint16_t>(lost));
  deliver(1102, out);
}

void EventPacker::onPeerStreamFlagChanged(int flag) {
  commons::Packer out;
  out.putUint8(flag != 0 ? 1 : 0);
  deliver(14022, out);
}

void EventPacker::onUserAccountRegistered(uint32_t uid, const char* user_account) {
  commons::Packer out;
  out.putUint32(uid);
  writeText(out, user_account);
  deliver(14035, out);
}

void EventPacker::onEvent13010(const EventStatistics& stats) {
  commons::Packer out;
  writeEight32Nine16Four32(out, stats);
  deliver(13010, out);
}

void EventPacker::onEvent1002() { onEvent(1002, nullptr); }
void EventPacker::onEvent1005() { onEvent(1005, nullptr); }
void EventPacker::onEvent1006() { onEvent(1006, nullptr); }
void EventPacker::onEvent1007() { onEvent(1007, nullptr); }

void EventPacker::onEvent1101A(const char* user_id, uint32_t a, uint16_t b, uint16_t c) {
  commons::Packer out;
  writeByteStringU32U16U16(out, 1, user_id, a, b, c);
  deliver(1101, out);
}

void EventPacker::onEvent1101B(const char* user_id, uint32_t a, uint16_t b, uint16_t c) {
  commons::Packer out;
  writeByteStringU32U16U16(out, 0, user_id, a, b, c);
  deliver(1101, out);
}

void EventPacker::onEvent1104(int value) { deliverU32s(1104, {u32(value)}); }

void EventPacker::onEvent1105(const char* text, int a, int b) {
  commons::Packer out;
  writeStringU32U32(out, text, u32(a), u32(b));
  deliver(1105, out);
}

void EventPacker::onEvent1107(const char* text, int a, int b) {
  commons::Packer out;
  writeStringU32U32(out, text, u32(a), u32(b));
  deliver(1107, out);
}

void EventPacker::onEvent1110(const char* url, int error) {
  commons::Packer out;
  writeStringU32(out, url, u32(error));
  deliver(1110, out);
}

void EventPacker::onEvent1111(const char* url) {
  commons::Packer out;
  writeStringU32(out, url, 0);
  deliver(1111, out);
}

void EventPacker::onEvent1112() { deliverU32s(1112, {0}); }

void EventPacker::onEvent1120(const char* url, int state, int reason) {
  commons::Packer out;
  writeStringU32U32(out, url, u32(state), u32(reason));
  deliver(1120, out);
}

void EventPacker::onLocalVideoStateChanged(int state, int error) {
  commons::Packer out;
  out.putUint8(static_cast<uint8_t>(state)).putUint8(static_cast<uint8_t>(error));
  deliver(1118, out);
}

void EventPacker::onEvent13018(int value) { deliverU32s(13018, {u32(value)}); }

void EventPacker::onEvent14000(const char* data, size_t length) {
  if (data == nullptr || length == 0) return;
  commons::Packer out;
  out.putBytes(data, length);
  deliver(14000, out);
}

void EventPacker::onEvent14001(const EventListEntry* speakers, size_t count,
                               uint32_t total_volume) {
  commons::Packer out;
  out.putUint32(total_volume);
  if (speakers == nullptr) count = 0;
  if (count > commons::kMaxPackedLength) {
    commons::log(commons::kLogError, "event 14001 dropped: %zu entries", count);
    return;
  }
  out.putUint16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    writeU32StringU32(out, speakers[i].first, speakers[i].text, speakers[i].second);
  }
  deliver(14001, out);
}

void EventPacker::onFirstRemoteVideoFrame(const char* user_id, int width, int height, int elapsed) {
  commons::Packer out;
  writeStringThree32(out, user_id, u32(width), u32(height), u32(elapsed));
  deliver(14002, out);
}

void EventPacker::onEvent14003(const EventTwelve32& values) {
  commons::Packer out;
  writeTwelve32(out, values);
  deliver(14003, out);
}

void EventPacker::onEvent14004(const EventEleven32& values) {
  commons::Packer out;
  writeEleven32(out, values);
  deliver(14004, out);
}

void EventPacker::onFirstLocalVideoFrame(int width, int height, int elapsed) {
  deliverU32s(14005, {u32(width), u32(height), u32(elapsed)});
}

void EventPacker::onFirstRemoteVideoDecoded(const char* user_id, int width, int height,
                                            int elapsed) {
  commons::Packer out;
  writeStringThree32(out, user_id, u32(width), u32(height), u32(elapsed));
  deliver(14007, out);
}

void EventPacker::onEvent14011(int value) { deliverU32s(14011, {u32(value)}); }

void EventPacker::onEvent14013(const char* user_id, int a, int b, int c) {
  commons::Packer out;
  writeStringThree32(out, user_id, u32(a), u32(b), u32(c));
  deliver(14013, out);
}

void EventPacker::onFirstLocalAudioFramePublished(int elapsed) {
  deliverU32s(14014, {u32(elapsed)});
}

void EventPacker::onEvent14016(const char* user_id) {
  commons::Packer out;
  writeText(out, user_id);
  deliver(14016, out);
}

void EventPacker::onEvent14017(int a, int b, bool c) {
  commons::Packer out;
  out.putUint32(u32(a)).putUint32(u32(b)).putUint8(c ? 1 : 0);
  deliver(14017, out);
}

void EventPacker::onEvent14020(int a, int b, int c, int d) {
  deliverU32s(14020, {u32(a), u32(b), u32(c), u32(d)});
}

void EventPacker::onRemoteVideoStateChanged(uint32_t uid, int state, int reason, int elapsed) {
  commons::Packer out;
  writeStringByteByteU32(out, uidToString(uid).c_str(), static_cast<uint8_t>(state),
                         static_cast<uint8_t>(reason), u32(elapsed));
  deliver(14021, out);
}

void EventPacker::onEvent14023(const char* user_id, bool value) {
  commons::Packer out;
  writeStringByte(out, user_id, value ? 1 : 0);
  deliver(14023, out);
}

void EventPacker::onEvent14024A(int a, uint16_t b, uint16_t c, uint16_t d) {
  commons::Packer out;
  out.putUint8(1).putUint32(u32(a)).putUint16(b).putUint16(c).putUint16(d);
  deliver(14024, out);
}

void EventPacker::onEvent14024B(int a, uint16_t b, uint16_t c, uint16_t d) {
  commons::Packer out;
  out.putUint8(0).putUint32(u32(a)).putUint16(b).putUint16(c).putUint16(d);
  deliver(14024, out);
}

void EventPacker::onEvent14029(int a, int b, int c, int d) {
  deliverU32s(14029, {u32(a), u32(b), u32(c), u32(d)});
}

void EventPacker::onEvent14030(const EventTen32& values) {
  commons::Packer out;
  writeTen32(out, values);
  deliver(14030, out);
}

void EventPacker::onAudioRoutingChanged(int route) { deliverU32s(14032, {u32(route)}); }

void EventPacker::onEvent14041(const EventFour32& values) {
  commons::Packer out;
  for (uint32_t v : values.values) out.putUint32(v);
  deliver(14041, out);
}

void EventPacker::onLocalAudioStateChanged(int state, int error) {
  commons::Packer out;
  out.putUint8(static_cast<uint8_t>(state)).putUint8(static_cast<uint8_t>(error));
  deliver(14042, out);
}

void EventPacker::onRemoteAudioStateChanged(uint32_t uid, int state, int reason, int elapsed) {
  commons::Packer out;
  writeStringByteByteU32(out, uidToString(uid).c_str(), static_cast<uint8_t>(state),
                         static_cast<uint8_t>(reason), u32(elapsed));
  deliver(14040, out);
}

void EventPacker::onEvent14043(int state, int reason) {
  deliverU32s(14043, {u32(state), u32(reason)});
}

}  // namespace rtc
}  // namespace qovix
