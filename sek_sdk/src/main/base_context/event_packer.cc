#include "sek_sdk/src/main/base_context/event_packer.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>

#include "sek_sdk/src/main/base_context/event_records.h"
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

UnpackerMap buildUnpackers() {
  UnpackerMap m;
  auto nothing = [](const HandlerEntry&, const std::string*) {};
  for (int id : {100, 1113, 1114, 1115, 1116}) m[id] = nothing;

  m[101] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t code = in.i32();
    std::string message = in.text();
    if (readAll(in, 101, r)) e.handler->onError(code, message.c_str());
  };
  m[102] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t code = in.i32();
    std::string message = in.text();
    if (readAll(in, 102, r)) e.handler->onWarning(code, message.c_str());
  };
  m[1002] = [](const HandlerEntry& e, const std::string*) { e.handler->onEvent1002(); };
  m[1005] = [](const HandlerEntry& e, const std::string*) { e.handler->onEvent1005(); };
  m[1006] = [](const HandlerEntry& e, const std::string*) { e.handler->onEvent1006(); };
  m[1007] = [](const HandlerEntry& e, const std::string*) { e.handler->onEvent1007(); };
  m[1101] = [](const HandlerEntry& e, const std::string* r) {
    if (!e.isExHandler) return;
    RecordReader in(r);
    uint8_t form = in.u8();
    std::string user = in.text();
    uint32_t a = in.u32();
    uint16_t b = in.u16();
    uint16_t c = in.u16();
    if (!readAll(in, 1101, r)) return;
    if (form != 0) {
      e.handler->onEvent1101A(user.c_str(), a, b, c);
    } else {
      e.handler->onEvent1101B(user.c_str(), a, b, c);
    }
  };
  m[1102] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    uint32_t quality = in.u32();
    uint16_t delay = in.u16();
    uint16_t lost = in.u16();
    if (!readAll(in, 1102, r)) return;
    if (e.useStringUid) {
      e.handler->onRemoteAudioQuality(user.c_str(), static_cast<int>(quality), delay, lost);
    } else {
      e.handler->onRemoteAudioQualityUid(stringToUid(user), static_cast<int>(quality), delay, lost);
    }
  };
  m[1105] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string text = in.text();
    int32_t a = in.i32();
    int32_t b = in.i32();
    if (readAll(in, 1105, r)) e.handler->onEvent1105(text.c_str(), a, b);
  };
  m[1106] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t error = in.i32();
    std::string api = in.text();
    std::string result = in.text();
    if (readAll(in, 1106, r)) e.handler->onApiCallResult(error, api.c_str(), result.c_str());
  };
  m[1107] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string text = in.text();
    int32_t a = in.i32();
    int32_t b = in.i32();
    if (readAll(in, 1107, r)) e.handler->onEvent1107(text.c_str(), a, b);
  };
  m[1108] = [](const HandlerEntry& e, const std::string*) { e.handler->onRequestToken(); };
  m[1109] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t old_role = in.i32();
    int32_t new_role = in.i32();
    if (readAll(in, 1109, r)) e.handler->onClientRoleChanged(old_role, new_role);
  };
  m[1110] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string text = in.text();
    int32_t a = in.i32();
    if (readAll(in, 1110, r)) e.handler->onEvent1110(text.c_str(), a);
  };
  m[1111] = [](const HandlerEntry& e, const std::string* r) {
    // The live-stream proxy writes the text alone, the packer a u32 0 after
    // it; only the text is read.
    RecordReader in(r);
    std::string text = in.text();
    if (readAll(in, 1111, r)) e.handler->onEvent1111(text.c_str());
  };
  m[1112] = [](const HandlerEntry& e, const std::string*) { e.handler->onEvent1112(); };
  m[1117] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string token = in.text();
    if (readAll(in, 1117, r)) e.handler->onTokenPrivilegeWillExpire(token.c_str());
  };
  m[1118] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    uint8_t state = in.u8();
    uint8_t error = in.u8();
    if (readAll(in, 1118, r)) e.handler->onLocalVideoStateChanged(state, error);
  };
  m[1120] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string text = in.text();
    int32_t a = in.i32();
    int32_t b = in.i32();
    if (readAll(in, 1120, r)) e.handler->onEvent1120(text.c_str(), a, b);
  };
  m[13001] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string channel = in.text();
    std::string user = in.text();
    int32_t elapsed = in.i32();
    uint8_t join = in.u8();
    if (!readAll(in, 13001, r)) return;
    IRtcEngineEventHandler* h = e.handler;
    if (e.useStringUid) {
      if (join != 0) {
        h->onJoinChannelSuccess(channel.c_str(), user.c_str(), elapsed);
      } else {
        h->onRejoinChannelSuccess(channel.c_str(), user.c_str(), elapsed);
      }
    } else if (join != 0) {
      h->onJoinChannelSuccessUid(channel.c_str(), stringToUid(user), elapsed);
    } else {
      h->onRejoinChannelSuccessUid(channel.c_str(), stringToUid(user), elapsed);
    }
  };
  m[13007] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    int32_t tx = in.i32();
    int32_t rx = in.i32();
    if (!readAll(in, 13007, r)) return;
    if (e.useStringUid) {
      e.handler->onPeerNetworkQuality(user.c_str(), tx, rx);
    } else {
      e.handler->onPeerNetworkQualityUid(stringToUid(user), tx, rx);
    }
  };
  m[13008] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    int32_t reason = in.i32();
    if (!readAll(in, 13008, r)) return;
    if (e.useStringUid) {
      e.handler->onUserOffline(user.c_str(), reason);
    } else {
      e.handler->onUserOfflineUid(stringToUid(user), reason);
    }
  };
  m[13010] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    EventStatistics stats = readStatistics(in);
    if (readAll(in, 13010, r)) e.handler->onEvent13010(stats);
  };
  m[13013] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    int32_t elapsed = in.i32();
    if (!readAll(in, 13013, r)) return;
    if (e.useStringUid) {
      e.handler->onUserJoined(user.c_str(), elapsed);
    } else {
      e.handler->onUserJoinedUid(stringToUid(user), elapsed);
    }
  };
  m[13017] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t quality = in.i32();
    if (readAll(in, 13017, r)) e.handler->onLastmileQuality(quality);
  };
  m[13018] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t value = in.i32();
    if (readAll(in, 13018, r)) e.handler->onEvent13018(value);
  };
  m[13020] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    LastmileProbeResult result = readProbeResult(in);
    if (readAll(in, 13020, r)) e.handler->onLastmileProbeResult(result);
  };
  m[14000] = [](const HandlerEntry& e, const std::string* r) {
    if (!e.isExHandler) return;
    RecordReader in(r);
    std::string data = in.text();
    if (readAll(in, 14000, r)) e.handler->onEvent14000(data.data(), data.size());
  };
  m[14001] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    uint32_t overall = in.u32();
    uint16_t count = in.u16();
    std::vector<std::string> texts;
    std::vector<EventListEntry> entries;
    for (uint16_t i = 0; i < count && in.good(); ++i) {
      EventListEntry entry;
      entry.first = in.u32();
      texts.push_back(in.text());
      entry.second = in.u32();
      entries.push_back(entry);
    }
    if (!readAll(in, 14001, r)) return;
    for (size_t i = 0; i < entries.size(); ++i) entries[i].text = texts[i].c_str();
    e.handler->onEvent14001(entries.empty() ? nullptr : entries.data(), entries.size(), overall);
  };
  m[14002] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    int32_t w = in.i32();
    int32_t h = in.i32();
    int32_t elapsed = in.i32();
    if (!readAll(in, 14002, r)) return;
    if (e.useStringUid) {
      e.handler->onFirstRemoteVideoFrame(user.c_str(), w, h, elapsed);
    } else {
      e.handler->onFirstRemoteVideoFrameUid(stringToUid(user), w, h, elapsed);
    }
  };
  m[14003] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    EventTwelve32 v;
    for (uint32_t& x : v.values) x = in.u32();
    if (readAll(in, 14003, r)) e.handler->onEvent14003(v);
  };
  m[14004] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    EventEleven32 v;
    for (uint32_t& x : v.values) x = in.u32();
    if (readAll(in, 14004, r)) e.handler->onEvent14004(v);
  };
  m[14005] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t w = in.i32();
    int32_t h = in.i32();
    int32_t elapsed = in.i32();
    if (readAll(in, 14005, r)) e.handler->onFirstLocalVideoFrame(w, h, elapsed);
  };
  m[14007] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    int32_t w = in.i32();
    int32_t h = in.i32();
    int32_t elapsed = in.i32();
    if (!readAll(in, 14007, r)) return;
    if (e.useStringUid) {
      e.handler->onFirstRemoteVideoDecoded(user.c_str(), w, h, elapsed);
    } else {
      e.handler->onFirstRemoteVideoDecodedUid(stringToUid(user), w, h, elapsed);
    }
  };
  m[14009] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    int32_t stream = in.i32();
    std::string data = in.text();
    if (!readAll(in, 14009, r)) return;
    if (e.useStringUid) {
      e.handler->onStreamMessage(user.c_str(), stream, data.data(), data.size());
    } else {
      e.handler->onStreamMessageUid(stringToUid(user), stream, data.data(), data.size());
    }
  };
  m[14011] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t value = in.i32();
    if (readAll(in, 14011, r)) e.handler->onEvent14011(value);
  };
  m[14012] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    int32_t stream = in.i32();
    int32_t code = in.i32();
    int32_t missed = in.i32();
    int32_t cached = in.i32();
    if (!readAll(in, 14012, r)) return;
    if (e.useStringUid) {
      e.handler->onStreamMessageError(user.c_str(), stream, code, missed, cached);
    } else {
      e.handler->onStreamMessageErrorUid(stringToUid(user), stream, code, missed, cached);
    }
  };
  m[14013] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    int32_t a = in.i32();
    int32_t b = in.i32();
    int32_t c = in.i32();
    if (!readAll(in, 14013, r)) return;
    if (e.useStringUid) {
      e.handler->onEvent14013(user.c_str(), a, b, c);
    } else {
      e.handler->onEvent14013Uid(stringToUid(user), a, b, c);
    }
  };
  m[14014] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t elapsed = in.i32();
    if (readAll(in, 14014, r)) e.handler->onFirstLocalAudioFramePublished(elapsed);
  };
  m[14016] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    if (!readAll(in, 14016, r)) return;
    if (e.useStringUid) {
      e.handler->onEvent14016(user.c_str());
    } else {
      e.handler->onEvent14016Uid(stringToUid(user));
    }
  };
  m[14017] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t a = in.i32();
    int32_t b = in.i32();
    bool c = in.u8() != 0;
    if (readAll(in, 14017, r)) e.handler->onEvent14017(a, b, c);
  };
  m[14019] = [](const HandlerEntry& e, const std::string*) { e.handler->onEvent14019(); };
  m[14020] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t a = in.i32();
    int32_t b = in.i32();
    int32_t c = in.i32();
    int32_t d = in.i32();
    if (readAll(in, 14020, r)) e.handler->onEvent14020(a, b, c, d);
  };
  m[14021] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    uint8_t state = in.u8();
    uint8_t reason = in.u8();
    int32_t elapsed = in.i32();
    if (readAll(in, 14021, r)) {
      e.handler->onRemoteVideoStateChanged(stringToUid(user), state, reason, elapsed);
    }
  };
  m[14022] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    bool flag = in.u8() != 0;
    if (readAll(in, 14022, r)) e.handler->onPeerStreamFlagChanged(flag ? 1 : 0);
  };
  m[14023] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    bool value = in.u8() != 0;
    if (!readAll(in, 14023, r)) return;
    if (e.useStringUid) {
      e.handler->onEvent14023(user.c_str(), value);
    } else {
      e.handler->onEvent14023Uid(stringToUid(user), value);
    }
  };
  m[14024] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    uint8_t form = in.u8();
    int32_t a = in.i32();
    uint16_t b = in.u16();
    uint16_t c = in.u16();
    uint16_t d = in.u16();
    if (!readAll(in, 14024, r)) return;
    if (form != 0) {
      e.handler->onEvent14024A(a, b, c, d);
    } else {
      e.handler->onEvent14024B(a, b, c, d);
    }
  };
  m[14028] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t state = in.i32();
    int32_t reason = in.i32();
    if (readAll(in, 14028, r)) e.handler->onConnectionStateChanged(state, reason);
  };
  m[14029] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t a = in.i32();
    int32_t b = in.i32();
    int32_t c = in.i32();
    int32_t d = in.i32();
    if (readAll(in, 14029, r)) e.handler->onEvent14029(a, b, c, d);
  };
  m[14030] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    EventTen32 v;
    for (uint32_t& x : v.values) x = in.u32();
    if (readAll(in, 14030, r)) e.handler->onEvent14030(v);
  };
  m[14031] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t type = in.i32();
    if (readAll(in, 14031, r)) e.handler->onNetworkTypeChanged(type);
  };
  m[14032] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t route = in.i32();
    if (readAll(in, 14032, r)) e.handler->onAudioRoutingChanged(route);
  };
  m[14035] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    uint32_t uid = in.u32();
    std::string account = in.text();
    if (readAll(in, 14035, r)) e.handler->onUserAccountRegistered(uid, account.c_str());
  };
  m[14037] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t state = in.i32();
    int32_t code = in.i32();
    if (readAll(in, 14037, r)) e.handler->onChannelMediaRelayStateChanged(state, code);
  };
  m[14040] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    std::string user = in.text();
    uint8_t state = in.u8();
    uint8_t reason = in.u8();
    int32_t elapsed = in.i32();
    if (readAll(in, 14040, r)) {
      e.handler->onRemoteAudioStateChanged(stringToUid(user), state, reason, elapsed);
    }
  };
  m[14041] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    EventFour32 v;
    for (uint32_t& x : v.values) x = in.u32();
    if (readAll(in, 14041, r)) e.handler->onEvent14041(v);
  };
  m[14042] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    uint8_t state = in.u8();
    uint8_t error = in.u8();
    if (readAll(in, 14042, r)) e.handler->onLocalAudioStateChanged(state, error);
  };
  m[14043] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t a = in.i32();
    int32_t b = in.i32();
    if (readAll(in, 14043, r)) e.handler->onEvent14043(a, b);
  };
  m[14046] = [](const HandlerEntry& e, const std::string* r) {
    RecordReader in(r);
    int32_t type = in.i32();
    if (readAll(in, 14046, r)) e.handler->onEncryptionError(type);
  };
  return m;
}

}  // namespace

const UnpackerMap& eventUnpackers() {
  static const UnpackerMap kMap = buildUnpackers();
  return kMap;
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

void EventPacker::onEvent1110(const char* text, int a) {
  commons::Packer out;
  writeStringU32(out, text, u32(a));
  deliver(1110, out);
}

void EventPacker::onEvent1111(const char* text) {
  commons::Packer out;
  writeStringU32(out, text, 0);
  deliver(1111, out);
}

void EventPacker::onEvent1112() { deliverU32s(1112, {0}); }

void EventPacker::onEvent1120(const char* text, int a, int b) {
  commons::Packer out;
  writeStringU32U32(out, text, u32(a), u32(b));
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

void EventPacker::onEvent14001(const EventListEntry* entries, size_t count, uint32_t overall) {
  commons::Packer out;
  out.putUint32(overall);
  if (entries == nullptr) count = 0;
  if (count > commons::kMaxPackedLength) {
    commons::log(commons::kLogError, "event 14001 dropped: %zu entries", count);
    return;
  }
  out.putUint16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    writeU32StringU32(out, entries[i].first, entries[i].text, entries[i].second);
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

void EventPacker::onEvent14043(int a, int b) { deliverU32s(14043, {u32(a), u32(b)}); }

}  // namespace rtc
}  // namespace qovix
