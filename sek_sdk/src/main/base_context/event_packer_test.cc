#include "sek_sdk/src/main/base_context/event_packer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sek_sdk/src/main/base_context/event_packer_test_support.h"
#include "sek_sdk/src/main/base_context/event_records.h"
#include "sek_sdk/src/main/base_context/event_table.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/call_stats_record.h"

namespace qovix {
namespace rtc {
namespace {

using Lines = std::vector<std::string>;

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof(buf), out.empty() ? "%02x" : " %02x", c);
    out += buf;
  }
  return out;
}

// The record a packer hands to a handler that takes records.
std::string recordOf(const std::function<void(EventPacker&)>& fire) {
  LineRecorder sink;
  EventPacker packer(&sink, true, true);
  fire(packer);
  return sink.records.empty() ? std::string("<none>") : sink.records.back();
}

TEST(EventRecords, WritersLayOutTheGoldenBytes) {
  const std::string u2000(2000, 'm');
  EventStatistics stats;
  for (int i = 0; i < 8; ++i) stats.counters[i] = static_cast<uint32_t>(i + 1);
  for (int i = 0; i < 7; ++i) stats.values[i] = static_cast<uint16_t>(0x10 + i);
  stats.counter9 = 9;
  stats.double1 = 12.9;
  stats.double2 = -3.7;
  stats.counter10 = 10;
  stats.uncarried[3] = 77;
  stats.extra1 = 0x12345;
  stats.extra2 = 0x20;
  LastmileProbeResult probe;
  probe.state = 0x12345;
  probe.uplinkReport = {1, 2, 3};
  probe.downlinkReport = {4, 5, 6};
  probe.rtt = 7;
  struct Case {
    const char* name;
    std::function<void(EventPacker&)> fire;
    std::string expected;
  };
  const Case cases[] = {
      {"join", [](EventPacker& p) { p.onJoinChannelSuccess("abc", "12", 5); },
       "10 00 03 00 61 62 63 02 00 31 32 05 00 00 00 01"},
      {"rejoin", [](EventPacker& p) { p.onRejoinChannelSuccess("abc", "12", 5); },
       "10 00 03 00 61 62 63 02 00 31 32 05 00 00 00 00"},
      {"error without message, reported code", [](EventPacker& p) { p.onError(1301, nullptr); },
       "08 00 ed 03 00 00 00 00"},
      {"empty list", [](EventPacker& p) { p.onEvent14001(nullptr, 0, 7); },
       "08 00 07 00 00 00 00 00"},
      {"remote audio state uid as text",
       [](EventPacker& p) { p.onRemoteAudioStateChanged(12345, 2, 1, 300); },
       "0f 00 05 00 31 32 33 34 35 02 01 2c 01 00 00"},
      {"probe keeps the low 16 bits of the state",
       [&](EventPacker& p) { p.onLastmileProbeResult(probe); },
       "20 00 45 23 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 "
       "07 00 00 00"},
      {"statistics: swapped members, truncated doubles",
       [&](EventPacker& p) { p.onEvent13010(stats); },
       "44 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 07 00 00 00 06 00 00 "
       "00 08 00 00 00 10 00 11 00 13 00 12 00 15 00 14 00 16 00 45 23 20 00 fd ff ff ff 0c 00 "
       "00 00 09 00 00 00 0a 00 00 00"},
      {"packer form of 1111 carries a u32 0", [](EventPacker& p) { p.onEvent1111("t"); },
       "09 00 01 00 74 00 00 00 00"},
      {"client role is fixed size", [](EventPacker& p) { p.onClientRoleChanged(1, -1); },
       "0a 00 01 00 00 00 ff ff ff ff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(recordOf(c.fire)), c.expected) << c.name;
  }

  std::string big =
      recordOf([&](EventPacker& p) { p.onStreamMessage("42", 3, u2000.data(), 2000); });
  EXPECT_EQ(big.size(), 2u + (2 + 2) + 4 + (2 + 2000));
  EXPECT_EQ(static_cast<uint8_t>(big[0]) | (static_cast<uint8_t>(big[1]) << 8), 2012);
  EXPECT_EQ(big.substr(12), u2000);
}

TEST(EventRecords, OversizeRecordIsDroppedNotWrapped) {
  // 65535 - 2 (length) - 2 (count) - 4 (stream id) - 2 (data count) leaves
  // 65525 data bytes; one more must not reach anybody with a wrapped length.
  const std::string fits(65525, 'x');
  const std::string over(65526, 'x');
  LineRecorder sink(true);
  EventPacker packer(&sink, true, true);
  packer.onStreamMessage("", 1, fits.data(), fits.size());
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].size(), 65535u);
  packer.onStreamMessage("", 1, over.data(), over.size());
  packer.onTokenPrivilegeWillExpire(std::string(70000, 't').c_str());
  EXPECT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.lines.size(), 1u);

  commons::Packer out;
  writeText(out, std::string(65534, 'a').c_str());
  std::string record = "untouched";
  EXPECT_EQ(finishRecord(out, 1117, &record), kRecordTooBig);
  EXPECT_EQ(record, "untouched");
}

TEST(EventRecords, TruncationOfDoublesIsDefinedEverywhere) {
  struct Case {
    double in;
    uint32_t out;
  } cases[] = {{12.9, 12u},       {-3.7, 0xfffffffdu},
               {0.0, 0u},         {1e300, 0u},
               {-1e300, 0u},      {std::numeric_limits<double>::quiet_NaN(), 0u},
               {4294967296.5, 0u}};
  for (const Case& c : cases) EXPECT_EQ(truncateToU32(c.in), c.out) << c.in;
}

TEST(EventPacker, ForwardsOnlyTabledErrorsAndWarningsWithTheReportedCode) {
  struct Case {
    std::function<void(EventPacker&)> fire;
    Lines expected;
  } cases[] = {
      {[](EventPacker& p) { p.onError(1301, "x"); }, {"onError 1005 x"}},
      {[](EventPacker& p) { p.onError(1001, "y"); }, {"onError 3 y"}},
      {[](EventPacker& p) { p.onError(5, nullptr); }, {"onError 4 "}},
      {[](EventPacker& p) { p.onError(9999, "z"); }, {}},
      {[](EventPacker& p) { p.onWarning(1029, "w"); }, {"onWarning 1053 w"}},
      {[](EventPacker& p) { p.onWarning(8, "w"); }, {"onWarning 8 w"}},
      {[](EventPacker& p) { p.onWarning(1, "w"); }, {}},
  };
  for (const Case& c : cases) {
    LineRecorder typed;
    EventPacker packer(&typed, false, true);
    c.fire(packer);
    EXPECT_EQ(typed.lines, c.expected);
  }
}

TEST(EventPacker, DeliversByEachEntrysFlags) {
  LineRecorder legacy;           // typed only, text user ids
  LineRecorder taker(true);      // takes records
  LineRecorder decliner(false);  // declines records: gets both
  LineRecorder numeric;          // typed, numeric uids
  EventPacker packer(&legacy, false, true);
  packer.addEventHandler(&taker, true);
  packer.addEventHandler(&decliner, true);
  packer.addEventHandler(&numeric, false);
  packer.onUserJoined("42", 7);
  EXPECT_EQ(legacy.lines, (Lines{"onUserJoined 42 7"}));
  EXPECT_EQ(taker.lines, (Lines{"onEvent 13013 10"}));
  EXPECT_EQ(decliner.lines, (Lines{"onEvent 13013 10", "onUserJoinedUid 42 7"}));
  EXPECT_EQ(numeric.lines, (Lines{"onUserJoinedUid 42 7"}));

  // An id no unpacker knows reaches record takers only.
  std::string record("\x06\x00\x01\x00\x00\x00", 6);
  EXPECT_TRUE(packer.onEvent(14038, &record));
  EXPECT_EQ(taker.lines.back(), "onEvent 14038 6");
  EXPECT_EQ(legacy.lines.size(), 1u);
  // Events without fields hand on no record at all.
  packer.onRequestToken();
  EXPECT_EQ(taker.lines.back(), "onEvent 1108 null");
  EXPECT_EQ(legacy.lines.back(), "onRequestToken");
}

TEST(EventPacker, HandlerListKeepsRepeatsAndRemovesTheFirstOnly) {
  LineRecorder twice(true);
  LineRecorder other(true);
  EventPacker packer(nullptr, false, false);
  EXPECT_FALSE(packer.onEvent(1002, nullptr));
  EXPECT_EQ(packer.handlerCount(), 0u);
  EXPECT_TRUE(packer.addEventHandler(&twice, true));
  EXPECT_TRUE(packer.addEventHandler(&other, true));
  EXPECT_TRUE(packer.addEventHandler(&twice, true));
  packer.onEvent1002();
  EXPECT_EQ(twice.lines.size(), 2u);
  EXPECT_TRUE(packer.removeEventHandler(&twice));
  packer.onEvent1002();
  EXPECT_EQ(twice.lines.size(), 3u);
  EXPECT_EQ(other.lines.size(), 2u);
  EXPECT_TRUE(packer.removeEventHandler(&twice));
  EXPECT_FALSE(packer.removeEventHandler(&twice));
  EXPECT_TRUE(packer.removeEventHandler(&other));
  EXPECT_FALSE(packer.onEvent(1002, nullptr));
}

// A handler that removes itself from inside its event must not disturb the
// walk over the list.
class SelfRemover : public LineRecorder {
 public:
  explicit SelfRemover(EventPacker* packer) : LineRecorder(false), packer_(packer) {}
  void onEvent1005() override {
    LineRecorder::onEvent1005();
    packer_->removeEventHandler(this);
  }

 private:
  EventPacker* packer_;
};

TEST(EventPacker, HandlerMayRemoveItselfDuringAnEvent) {
  EventPacker packer(nullptr, false, false);
  SelfRemover remover(&packer);
  LineRecorder after(false);
  packer.addEventHandler(&remover, false);
  packer.addEventHandler(&after, false);
  packer.onEvent1005();
  packer.onEvent1005();
  EXPECT_EQ(remover.lines, (Lines{"onEvent1005"}));
  EXPECT_EQ(after.lines, (Lines{"onEvent1005", "onEvent1005"}));
}

// A handler removed by an earlier one during an event is not called for
// that event: its owner may free it as soon as the removal returns.
class OtherRemover : public LineRecorder {
 public:
  OtherRemover(EventPacker* packer, IRtcEngineEventHandler* other)
      : LineRecorder(false), packer_(packer), other_(other) {}
  void onEvent1005() override {
    LineRecorder::onEvent1005();
    packer_->removeEventHandler(other_);
  }

 private:
  EventPacker* packer_;
  IRtcEngineEventHandler* other_;
};

TEST(EventPacker, HandlerRemovedDuringAnEventIsNotCalled) {
  EventPacker packer(nullptr, false, false);
  LineRecorder removed(false);
  OtherRemover remover(&packer, &removed);
  LineRecorder last(true);
  packer.addEventHandler(&remover, false);
  packer.addEventHandler(&removed, false);
  packer.addEventHandler(&last, true);
  packer.onEvent1005();
  EXPECT_TRUE(removed.lines.empty());
  EXPECT_EQ(remover.lines, (Lines{"onEvent1005"}));
  EXPECT_EQ(last.lines, (Lines{"onEvent 1005 null"}));
  EXPECT_EQ(packer.handlerCount(), 2u);
}

struct RoundTrip {
  int id;
  std::function<void(EventPacker&)> fire;
  std::string text_form;  // with text user ids
  std::string uid_form;   // with numeric uids ("" when the same)
};

std::vector<RoundTrip> roundTrips() {
  static const std::string kData("d\0x", 3);
  static const EventListEntry kEntries[] = {{1, "a", 2}, {3, "bc", 4}};
  LastmileProbeResult probe;
  probe.state = 1;
  probe.uplinkReport = {2, 3, 4};
  probe.downlinkReport = {5, 6, 7};
  probe.rtt = 8;
  EventStatistics stats;
  stats.counters[5] = 6;
  stats.counters[6] = 7;
  stats.values[2] = 3;
  stats.values[3] = 4;
  stats.double1 = 12.9;
  stats.double2 = -3.7;
  stats.uncarried[0] = 99;
  stats.extra1 = 0x10001;
  EventTwelve32 twelve;
  EventEleven32 eleven;
  EventTen32 ten;
  EventFour32 four;
  for (uint32_t i = 0; i < 12; ++i) twelve.values[i] = i;
  for (uint32_t i = 0; i < 11; ++i) eleven.values[i] = 11 - i;
  for (uint32_t i = 0; i < 10; ++i) ten.values[i] = i * 2;
  for (uint32_t i = 0; i < 4; ++i) four.values[i] = i + 40;
  return {
      {101, [](EventPacker& p) { p.onError(1008, "bad"); }, "onError 1008 bad", ""},
      {102, [](EventPacker& p) { p.onWarning(104, "slow"); }, "onWarning 104 slow", ""},
      {1002, [](EventPacker& p) { p.onEvent1002(); }, "onEvent1002", ""},
      {1005, [](EventPacker& p) { p.onEvent1005(); }, "onEvent1005", ""},
      {1006, [](EventPacker& p) { p.onEvent1006(); }, "onEvent1006", ""},
      {1007, [](EventPacker& p) { p.onEvent1007(); }, "onEvent1007", ""},
      {1101, [](EventPacker& p) { p.onEvent1101A("u", 70000, 2, 3); }, "onEvent1101A u 70000 2 3",
       ""},
      {1101, [](EventPacker& p) { p.onEvent1101B("u", 1, 65535, 0); }, "onEvent1101B u 1 65535 0",
       ""},
      {1102, [](EventPacker& p) { p.onRemoteAudioQuality("77", 3, 70000, 5); },
       "onRemoteAudioQuality 77 3 4464 5", "onRemoteAudioQualityUid 77 3 4464 5"},
      {1105, [](EventPacker& p) { p.onEvent1105("t", -1, 2); }, "onEvent1105 t -1 2", ""},
      {1106, [](EventPacker& p) { p.onApiCallResult(-2, "api", "res"); },
       "onApiCallResult -2 api res", ""},
      {1107, [](EventPacker& p) { p.onEvent1107("s", 3, 4); }, "onEvent1107 s 3 4", ""},
      {1108, [](EventPacker& p) { p.onRequestToken(); }, "onRequestToken", ""},
      {1109, [](EventPacker& p) { p.onClientRoleChanged(1, 2); }, "onClientRoleChanged 1 2", ""},
      {1110, [](EventPacker& p) { p.onEvent1110("q", 9); }, "onEvent1110 q 9", ""},
      {1111, [](EventPacker& p) { p.onEvent1111("live"); }, "onEvent1111 live", ""},
      {1112, [](EventPacker& p) { p.onEvent1112(); }, "onEvent1112", ""},
      {1117, [](EventPacker& p) { p.onTokenPrivilegeWillExpire("tok"); },
       "onTokenPrivilegeWillExpire tok", ""},
      {1118, [](EventPacker& p) { p.onLocalVideoStateChanged(258, 3); },
       "onLocalVideoStateChanged 2 3", ""},
      {1120, [](EventPacker& p) { p.onEvent1120("r", 5, 6); }, "onEvent1120 r 5 6", ""},
      {13001, [](EventPacker& p) { p.onJoinChannelSuccess("ch", "12", 5); },
       "onJoinChannelSuccess ch 12 5", "onJoinChannelSuccessUid ch 12 5"},
      {13001, [](EventPacker& p) { p.onRejoinChannelSuccess("ch", "bob", 6); },
       "onRejoinChannelSuccess ch bob 6", "onRejoinChannelSuccessUid ch 0 6"},
      {13007, [](EventPacker& p) { p.onPeerNetworkQuality("8", 1, 2); },
       "onPeerNetworkQuality 8 1 2", "onPeerNetworkQualityUid 8 1 2"},
      {13008, [](EventPacker& p) { p.onUserOffline("9", 1); }, "onUserOffline 9 1",
       "onUserOfflineUid 9 1"},
      {13010, [=](EventPacker& p) { p.onEvent13010(stats); },
       "onEvent13010 0 0 0 0 0 6 7 0 0 0 3 4 0 0 0 0 12.0 -3.0 0 0 1 0", ""},
      {13013, [](EventPacker& p) { p.onUserJoined("42", 7); }, "onUserJoined 42 7",
       "onUserJoinedUid 42 7"},
      {13017, [](EventPacker& p) { p.onLastmileQuality(4); }, "onLastmileQuality 4", ""},
      {13018, [](EventPacker& p) { p.onEvent13018(18); }, "onEvent13018 18", ""},
      {13020, [=](EventPacker& p) { p.onLastmileProbeResult(probe); },
       "onLastmileProbeResult 1 2 3 4 5 6 7 8", ""},
      {14000, [](EventPacker& p) { p.onEvent14000("raw", 3); }, "onEvent14000 raw 3", ""},
      {14001, [](EventPacker& p) { p.onEvent14001(kEntries, 2, 9); },
       "onEvent14001 array {1 a 2} {3 bc 4} 2 9", ""},
      {14001, [](EventPacker& p) { p.onEvent14001(kEntries, 0, 9); }, "onEvent14001 null 0 9", ""},
      {14002, [](EventPacker& p) { p.onFirstRemoteVideoFrame("5", 640, 480, 3); },
       "onFirstRemoteVideoFrame 5 640 480 3", "onFirstRemoteVideoFrameUid 5 640 480 3"},
      {14003, [=](EventPacker& p) { p.onEvent14003(twelve); },
       "onEvent14003 0 1 2 3 4 5 6 7 8 9 10 11", ""},
      {14004, [=](EventPacker& p) { p.onEvent14004(eleven); },
       "onEvent14004 11 10 9 8 7 6 5 4 3 2 1", ""},
      {14005, [](EventPacker& p) { p.onFirstLocalVideoFrame(320, 240, 1); },
       "onFirstLocalVideoFrame 320 240 1", ""},
      {14007, [](EventPacker& p) { p.onFirstRemoteVideoDecoded("6", 1, 2, 3); },
       "onFirstRemoteVideoDecoded 6 1 2 3", "onFirstRemoteVideoDecodedUid 6 1 2 3"},
      {14009, [](EventPacker& p) { p.onStreamMessage("7", 2, kData.data(), kData.size()); },
       std::string("onStreamMessage 7 2 d\0x 3", 25),
       std::string("onStreamMessageUid 7 2 d\0x 3", 28)},
      {14011, [](EventPacker& p) { p.onEvent14011(11); }, "onEvent14011 11", ""},
      {14012, [](EventPacker& p) { p.onStreamMessageError("3", 1, 2, 3, 4); },
       "onStreamMessageError 3 1 2 3 4", "onStreamMessageErrorUid 3 1 2 3 4"},
      {14013, [](EventPacker& p) { p.onEvent14013("4", 5, 6, 7); }, "onEvent14013 4 5 6 7",
       "onEvent14013Uid 4 5 6 7"},
      {14014, [](EventPacker& p) { p.onFirstLocalAudioFramePublished(14); },
       "onFirstLocalAudioFramePublished 14", ""},
      {14016, [](EventPacker& p) { p.onEvent14016("16"); }, "onEvent14016 16",
       "onEvent14016Uid 16"},
      {14017, [](EventPacker& p) { p.onEvent14017(1, 2, true); }, "onEvent14017 1 2 1", ""},
      {14020, [](EventPacker& p) { p.onEvent14020(1, 2, 3, 4); }, "onEvent14020 1 2 3 4", ""},
      {14021, [](EventPacker& p) { p.onRemoteVideoStateChanged(12345, 2, 1, 300); },
       "onRemoteVideoStateChanged 12345 2 1 300", ""},
      {14022, [](EventPacker& p) { p.onPeerStreamFlagChanged(5); }, "onPeerStreamFlagChanged 1",
       ""},
      {14023, [](EventPacker& p) { p.onEvent14023("23", true); }, "onEvent14023 23 1",
       "onEvent14023Uid 23 1"},
      {14024, [](EventPacker& p) { p.onEvent14024A(1, 2, 3, 4); }, "onEvent14024A 1 2 3 4", ""},
      {14024, [](EventPacker& p) { p.onEvent14024B(5, 6, 7, 8); }, "onEvent14024B 5 6 7 8", ""},
      {14028, [](EventPacker& p) { p.onConnectionStateChanged(3, 1); },
       "onConnectionStateChanged 3 1", ""},
      {14029, [](EventPacker& p) { p.onEvent14029(4, 3, 2, 1); }, "onEvent14029 4 3 2 1", ""},
      {14030, [=](EventPacker& p) { p.onEvent14030(ten); }, "onEvent14030 0 2 4 6 8 10 12 14 16 18",
       ""},
      {14031, [](EventPacker& p) { p.onNetworkTypeChanged(2); }, "onNetworkTypeChanged 2", ""},
      {14032, [](EventPacker& p) { p.onAudioRoutingChanged(3); }, "onAudioRoutingChanged 3", ""},
      {14035, [](EventPacker& p) { p.onUserAccountRegistered(4000000000u, "acc"); },
       "onUserAccountRegistered 4000000000 acc", ""},
      {14037, [](EventPacker& p) { p.onChannelMediaRelayStateChanged(2, 5); },
       "onChannelMediaRelayStateChanged 2 5", ""},
      {14040, [](EventPacker& p) { p.onRemoteAudioStateChanged(4000000000u, 2, 1, 300); },
       "onRemoteAudioStateChanged 4000000000 2 1 300", ""},
      {14041, [=](EventPacker& p) { p.onEvent14041(four); }, "onEvent14041 40 41 42 43", ""},
      {14042, [](EventPacker& p) { p.onLocalAudioStateChanged(1, 2); },
       "onLocalAudioStateChanged 1 2", ""},
      {14043, [](EventPacker& p) { p.onEvent14043(8, 9); }, "onEvent14043 8 9", ""},
      {14046, [](EventPacker& p) { p.onEncryptionError(2); }, "onEncryptionError 2", ""},
  };
}

TEST(EventUnpackers, EveryPackedEventComesBackAsItsCallback) {
  for (const RoundTrip& c : roundTrips()) {
    for (bool text : {true, false}) {
      // A record taker that declines gets the record and then the rebuilt
      // callback, so both the id and the callback are checked.
      LineRecorder sink(false);
      EventPacker packer(&sink, true, text);
      c.fire(packer);
      ASSERT_EQ(sink.lines.size(), 2u) << c.id << " " << c.text_form;
      EXPECT_EQ(sink.lines[0].substr(0, 8 + std::to_string(c.id).size()),
                "onEvent " + std::to_string(c.id))
          << c.text_form;
      const std::string& want = text || c.uid_form.empty() ? c.text_form : c.uid_form;
      EXPECT_EQ(sink.lines[1], want);
    }
  }
}

TEST(EventUnpackers, ShortRecordsCallNothingAndAbsentOnesCallWithZeros) {
  // Every non-empty prefix shorter than a full record reads nothing past its
  // end and calls nothing.
  for (const RoundTrip& c : roundTrips()) {
    std::string record = recordOf(c.fire);
    if (record == "<none>") continue;
    for (size_t n = 1; n < record.size(); ++n) {
      if (c.id == 1112) break;                               // the record is not read
      if (c.id == 1111 && n >= record.size() - 4) continue;  // the text is all it reads
      std::vector<char> exact(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n));
      std::string prefix(exact.data(), exact.size());
      LineRecorder sink;
      EXPECT_TRUE(unpackEvent(c.id, {&sink, true, true}, &prefix));
      EXPECT_EQ(sink.lines, Lines{}) << c.text_form << " prefix " << n;
    }
  }
  struct Case {
    int id;
    bool text;
    Lines expected;
  } cases[] = {
      {13001, true, {"onRejoinChannelSuccess   0"}},
      {13001, false, {"onRejoinChannelSuccessUid  0 0"}},
      {14001, true, {"onEvent14001 null 0 0"}},
      {101, true, {"onError 0 "}},
      {13010, true, {"onEvent13010 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0.0 0.0 0 0 0 0"}},
  };
  const std::string empty;
  for (const Case& c : cases) {
    for (const std::string* record : {static_cast<const std::string*>(nullptr), &empty}) {
      LineRecorder sink;
      unpackEvent(c.id, {&sink, false, c.text}, record);
      EXPECT_EQ(sink.lines, c.expected) << c.id;
    }
  }
}

TEST(EventUnpackers, IgnoredIdsAndExOnlyIdsCallNothing) {
  const std::string record("\x08\x00\x01\x00\x00\x00\x00\x00", 8);
  for (int id : {100, 1113, 1114, 1115, 1116, 1101, 14000}) {
    LineRecorder sink;
    EXPECT_TRUE(unpackEvent(id, {&sink, false, true}, &record)) << id;
    EXPECT_EQ(sink.lines, Lines{}) << id;
  }
  LineRecorder sink;
  EXPECT_FALSE(unpackEvent(14038, {&sink, false, true}, &record));
  EXPECT_EQ(eventUnpackers().size(), 64u);
}

// The event table against the packer: every id with an unpacker has a
// round trip above, a fixed row is as long as the packer writes it and as
// the record layouts give it, and each row names every field it reads.
TEST(EventTable, RowsMatchThePackerAndTheRecordLayouts) {
  std::map<int, EventDescriptor> rows;
  for (const EventDescriptor& d : eventDescriptors()) {
    EXPECT_TRUE(rows.emplace(d.id, d).second) << "id twice: " << d.id;
    size_t names = 0;
    for (const char* p = d.fields; *p != '\0'; ++p) {
      if (*p != ' ' && (p == d.fields || p[-1] == ' ')) ++names;
    }
    EXPECT_EQ(names, d.fieldCount) << d.id << " \"" << d.fields << "\"";
  }
  std::set<int> tripped;
  for (const RoundTrip& c : roundTrips()) {
    tripped.insert(c.id);
    ASSERT_EQ(rows.count(c.id), 1u) << c.id;
    const EventDescriptor& row = rows.at(c.id);
    std::string record = recordOf(c.fire);
    // The packer pads 1112 with a u32 0 and 1111 with one after the text;
    // neither is read back.
    if (row.fixedSize == 0 || record == "<none>" || c.id == 1112) continue;
    EXPECT_EQ(record.size(), row.fixedSize) << c.id;
  }
  for (const auto& entry : eventUnpackers()) {
    const EventDescriptor& row = rows.at(entry.first);
    // Nothing writes 14019: the packer's callback for it is empty.
    if (row.delivery == events::kIgnored || entry.first == 14019) continue;
    EXPECT_EQ(tripped.count(entry.first), 1u) << "no round trip for " << entry.first;
  }
  // Totals of the fixed records as their layouts give them.
  const std::map<int, size_t> kTotals = {
      {1104, 6},   {1109, 10},  {1118, 4},   {13006, 68}, {13010, 68}, {13017, 6},
      {13018, 6},  {13020, 32}, {13021, 6},  {14003, 50}, {14004, 46}, {14005, 14},
      {14011, 6},  {14014, 6},  {14017, 11}, {14020, 18}, {14022, 3},  {14024, 13},
      {14028, 10}, {14029, 18}, {14030, 42}, {14031, 6},  {14032, 6},  {14037, 10},
      {14038, 6},  {14041, 18}, {14042, 4},  {14043, 10}, {14046, 6},  {14047, 9}};
  for (const auto& total : kTotals) {
    ASSERT_EQ(rows.count(total.first), 1u) << total.first;
    EXPECT_EQ(rows.at(total.first).fixedSize, total.second) << total.first;
  }
}

// Where each member of a call statistics record sits in the statistics
// structure, and that the way back restores every member but the call
// engine's own counters.
TEST(CallStatistics, MembersTakeTheirPlacesInTheStatisticsStructure) {
  CallStatsRecord r;
  r.connectionId = 1;
  r.duration = 2;
  r.txBytes = 3;
  r.rxBytes = 4;
  r.txAudioBytes = 5;
  r.txVideoBytes = 6;
  r.rxAudioBytes = 7;
  r.rxVideoBytes = 8;
  r.txKBitRate = 11;
  r.rxKBitRate = 12;
  r.rxAudioKBitRate = 13;
  r.txAudioKBitRate = 14;
  r.rxVideoKBitRate = 15;
  r.txVideoKBitRate = 16;
  r.lastmileDelay = 17;
  r.userCount = 21;
  r.cpuAppUsage = 22.5;
  r.cpuTotalUsage = 23.5;
  r.joinToConnectedMs = 31;
  r.joinToFirstAudioMs = 32;
  r.unmuteToLocalVideoTime8Ms = 40;
  r.txPacketLossRate = 41;
  r.rxPacketLossRate = 42;
  r.counterA = 50;
  r.counterB = 51;
  EventStatistics s = statisticsOfCallStats(r);
  const uint32_t counters[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint16_t values[7] = {11, 12, 13, 14, 15, 16, 17};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.counters[i], counters[i]) << "counter " << i;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.values[i], values[i]) << "value " << i;
  EXPECT_EQ(s.counter9, 21u);
  EXPECT_EQ(s.double1, 22.5);
  EXPECT_EQ(s.double2, 23.5);
  EXPECT_EQ(s.counter10, 31u);
  EXPECT_EQ(s.uncarried[0], 32u);
  EXPECT_EQ(s.uncarried[8], 40u);
  EXPECT_EQ(s.extra1, 41u);
  EXPECT_EQ(s.extra2, 42u);

  CallStatsRecord back = callStatsOfStatistics(s);
  EXPECT_EQ(back.counterA, 0u);
  EXPECT_EQ(back.counterB, 0u);
  auto members = [](const CallStatsRecord& x) {
    return std::make_tuple(x.connectionId, x.txKBitRate, x.rxKBitRate, x.txAudioKBitRate,
                           x.rxAudioKBitRate, x.txVideoKBitRate, x.rxVideoKBitRate, x.userCount,
                           x.cpuAppUsage, x.cpuTotalUsage, x.joinToConnectedMs,
                           x.joinToFirstAudioMs, x.joinToFirstVideoPacketMs,
                           x.joinToFirstCleanVideoPacketMs, x.flaggedVideoPackets, x.reserved,
                           x.unmuteToFirstVideoPacketMs, x.unmuteToFirstCleanVideoPacketMs,
                           x.unmuteToLocalVideoTime7Ms, x.unmuteToLocalVideoTime8Ms, x.duration,
                           x.txBytes, x.rxBytes, x.txAudioBytes, x.txVideoBytes, x.rxAudioBytes,
                           x.rxVideoBytes, x.lastmileDelay, x.txPacketLossRate, x.rxPacketLossRate);
  };
  EXPECT_TRUE(members(back) == members(r));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
