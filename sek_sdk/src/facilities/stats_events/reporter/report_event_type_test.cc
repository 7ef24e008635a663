#include "sek_sdk/src/facilities/stats_events/reporter/report_event_type.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_ad.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_cache.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_counter.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_names.h"
#include "testing/protoc/protoc_cli.h"

// Every message packed here is read back by protoc from the same .proto files
// the build generates the C code from. Under AddressSanitizer each holder's
// destruction also proves that every allocation is freed exactly once.

namespace qovix {
namespace rtc {
namespace {

const char kProtoDir[] = QOVIX_SOURCE_ROOT "/sek_sdk/src/facilities/pravik/report/proto";

testing::ProtocRun protocDecode(const char* file, const std::string& type,
                                const std::string& bytes) {
  testing::ProtocCli protoc(kProtoDir, file);
  return protoc.decode(type, bytes);
}

std::string protocDecodeRaw(const std::string& bytes) {
  testing::ProtocCli protoc(kProtoDir, "report_message.proto");
  testing::ProtocRun run = protoc.decodeRaw(bytes);
  EXPECT_TRUE(run.ok) << run.error;
  return run.output;
}

using Kemsdk = const ProtobufCMessageDescriptor&;

struct SchemaCase {
  const char* name;
  const char* file;
  const ProtobufCMessageDescriptor& descriptor;
  std::function<void(ReportEventType&)> fill;
  const char* text;  // protoc --decode output
};

// A message of each family with some fields set; proto3 defaults are never
// written, so they never show.
std::vector<SchemaCase> schemaCases() {
  return {
      {"envelope", "report_message.proto", io__qovix__pb__message__message__descriptor,
       [](ReportEventType& e) {
         e.message<Io__Qovix__Pb__Message__Message>()->id = 3;
         *e.field("msg") = "ab";
       },
       "id: 3\nmsg: \"ab\"\n"},
      {"counter with one item and defaults", "report_counter.proto",
       io__qovix__pb__counter__counter__descriptor,
       [](ReportEventType& e) {
         auto* m = e.message<Io__Qovix__Pb__Counter__Counter>();
         auto* item = appendReportMessage(&m->n_items, &m->items,
                                          io__qovix__pb__counter__counter_item__descriptor);
         item->lts = 1700000000000;
         item->id = 42;
         item->tagerrorcode = 6;
       },
       "items {\n  lts: 1700000000000\n  id: 42\n  tagErrorCode: 6\n}\n"},
      {"cache document", "report_cache.proto", io__qovix__pb__cache__cache_document__descriptor,
       [](ReportEventType& e) {
         *e.field("lastSid") = "s-1";
         *e.field("dnsList") = std::string("\x01\x00", 2);
         e.message<Io__Qovix__Pb__Cache__CacheDocument>()->netengine = 2;
         *e.field("storeParams") = "{}";
       },
       "dnsList: \"\\001\\000\"\nlastSid: \"s-1\"\nnetEngine: 2\nstoreParams: \"{}\"\n"},
      {"session with only sid", "report_kemsdk.proto", io__qovix__pb__kemsdk__session__descriptor,
       [](ReportEventType& e) { *e.field("sid") = "A1"; }, "sid: \"A1\"\n"},
      {"session last fields", "report_kemsdk.proto", io__qovix__pb__kemsdk__session__descriptor,
       [](ReportEventType& e) {
         auto* m = e.message<Io__Qovix__Pb__Kemsdk__Session>();
         m->success = 1;
         m->peer = 9;
         *e.field("udid") = "u";
         m->usezorvatkem = 1;
       },
       "success: true\npeer: 9\nudid: \"u\"\nuseZorvatKem: true\n"},
      {"quit with dnsParsedTime -1", "report_kemsdk.proto", io__qovix__pb__kemsdk__quit__descriptor,
       [](ReportEventType& e) { e.message<Io__Qovix__Pb__Kemsdk__Quit>()->dnsparsedtime = -1; },
       "dnsParsedTime: -1\n"},
      {"privilege expiry with two entries", "report_kemsdk.proto",
       io__qovix__pb__kemsdk__pprivilege_will_expire__descriptor,
       [](ReportEventType& e) {
         auto* m = e.message<Io__Qovix__Pb__Kemsdk__PPrivilegeWillExpire>();
         *e.field("token") = "t";
         for (int i = 1; i <= 2; ++i) {
           auto* info =
               appendReportMessage(&m->n_privilegeexpireinfos, &m->privilegeexpireinfos,
                                   io__qovix__pb__kemsdk__privilege_expire_info__descriptor);
           info->privilege = i;
           info->remainingtime = 30 * i;
           info->expirets = 1700000000000 + i;
         }
       },
       "token: \"t\"\nprivilegeExpireInfos {\n  privilege: 1\n  remainingTime: 30\n"
       "  expireTs: 1700000000001\n}\nprivilegeExpireInfos {\n  privilege: 2\n"
       "  remainingTime: 60\n  expireTs: 1700000000002\n}\n"},
      {"gateway outcome with a server list", "report_kemsdk.proto",
       io__qovix__pb__kemsdk__tarv__descriptor,
       [](ReportEventType& e) {
         *e.repeatedField("serverIpList") = {"1.1.1.1", "2.2.2.2"};
         e.message<Io__Qovix__Pb__Kemsdk__Tarv>()->minorisp = 1;
       },
       "serverIpList: \"1.1.1.1\"\nserverIpList: \"2.2.2.2\"\nminorIsp: true\n"},
      {"worker answer and token result names", "report_kemsdk.proto",
       io__qovix__pb__kemsdk__apworker_event__descriptor,
       [](ReportEventType& e) { *e.field("response_detail") = "d"; }, "response_detail: \"d\"\n"},
      {"token result", "report_kemsdk.proto", io__qovix__pb__kemsdk__renew_token_res__descriptor,
       [](ReportEventType& e) { e.message<Io__Qovix__Pb__Kemsdk__RenewTokenRes>()->res_code = -2; },
       "res_code: -2\n"},
      {"audio enabled with an empty header", "report_kemsdk.proto",
       io__qovix__pb__kemsdk__audio_enabled__descriptor, [](ReportEventType&) {}, ""},
      {"mute false writes nothing", "report_kemsdk.proto",
       io__qovix__pb__kemsdk__audio_mute_peer_status__descriptor,
       [](ReportEventType& e) {
         e.message<Io__Qovix__Pb__Kemsdk__AudioMutePeerStatus>()->muted = 0;
       },
       ""},
      {"stream switch times as 64-bit values", "report_kemsdk.proto",
       io__qovix__pb__kemsdk__switch_video_stream__descriptor,
       [](ReportEventType& e) {
         auto* m = e.message<Io__Qovix__Pb__Kemsdk__SwitchVideoStream>();
         m->begints = 1099511627776;
         m->endts = 1099511627777;
       },
       "beginTs: 1099511627776\nendTs: 1099511627777\n"},
      {"trace span with a nested endpoint", "report_kemsdk.proto",
       io__qovix__pb__kemsdk__track_span__descriptor,
       [](ReportEventType& e) {
         auto* m = e.message<Io__Qovix__Pb__Kemsdk__TrackSpan>();
         *e.field("traceId") = "tr";
         auto* a = appendReportMessage(&m->n_annotations, &m->annotations,
                                       io__qovix__pb__kemsdk__annotation__descriptor);
         a->timestamp = 5;
         a->endpoint = reinterpret_cast<Io__Qovix__Pb__Kemsdk__Endpoint*>(
             newReportMessage(io__qovix__pb__kemsdk__endpoint__descriptor));
         a->endpoint->port = 8130;
       },
       "traceId: \"tr\"\nannotations {\n  timestamp: 5\n  endpoint {\n    port: 8130\n  }\n}\n"},
      {"kit initialise with error code 0", "report_ad.proto",
       io__qovix__pb__ad__rskinitialize__descriptor,
       [](ReportEventType& e) {
         auto* m = e.message<Io__Qovix__Pb__Ad__RSKInitialize>();
         m->lts = 1;
         m->vid = 7;
         m->errorcode = 0;
         *e.field("os") = "linux";
       },
       "lts: 1\nvid: 7\nos: \"linux\"\n"},
      {"kit stop with an empty stream id", "report_ad.proto",
       io__qovix__pb__ad__rskstop_streaming__descriptor,
       [](ReportEventType& e) {
         *e.field("uuid") = "u-1";
         *e.field("streamingId") = "";
       },
       "uuid: \"u-1\"\n"},
      {"kit start answer", "report_ad.proto",
       io__qovix__pb__ad__rskstart_sreaming_response__descriptor,
       [](ReportEventType& e) {
         e.message<Io__Qovix__Pb__Ad__RSKStartSreamingResponse>()->errorcode = 3;
         *e.field("reason") = "denied";
       },
       "errorCode: 3\nreason: \"denied\"\n"},
  };
}

TEST(ReportSchemaTest, PackedMessagesDecodeWithProtoc) {
  const std::vector<SchemaCase> cases = schemaCases();
  // One protoc run per .proto file, for all its cases.
  std::map<std::string, std::vector<const SchemaCase*>> by_file;
  std::map<std::string, std::vector<testing::ProtocCli::Decoding>> inputs;
  for (const SchemaCase& c : cases) {
    ReportEventType event(c.descriptor);
    c.fill(event);
    std::string packed;
    const int size = event.pack(&packed);
    EXPECT_EQ(static_cast<size_t>(size), packed.size()) << c.name;
    by_file[c.file].push_back(&c);
    inputs[c.file].push_back({c.descriptor.name, packed});
  }
  for (const auto& [file, decodings] : inputs) {
    testing::ProtocCli protoc(kProtoDir, file);
    std::vector<testing::ProtocRun> runs = protoc.decodeAll(decodings);
    for (size_t i = 0; i < runs.size(); ++i) {
      const SchemaCase& c = *by_file[file][i];
      ASSERT_TRUE(runs[i].ok) << c.name << ": " << runs[i].error;
      EXPECT_EQ(runs[i].output, c.text) << c.name;
    }
  }
}

TEST(ReportSchemaTest, WireFormOfNumbersAndEmptyMessages) {
  {
    ReportEventType quit(io__qovix__pb__kemsdk__quit__descriptor);
    quit.message<Io__Qovix__Pb__Kemsdk__Quit>()->dnsparsedtime = -1;
    std::string packed;
    quit.pack(&packed);
    // Tag 10 varint, then -1 sign-extended to ten bytes.
    EXPECT_EQ(packed, std::string("\x50\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 11));
    EXPECT_EQ(protocDecodeRaw(packed), "10: 18446744073709551615\n");
  }
  {
    // The two first-frame pairs put uid and elapse at different numbers.
    ReportEventType decoded(io__qovix__pb__kemsdk__peer_first_audio_frame_decoded__descriptor);
    decoded.message<Io__Qovix__Pb__Kemsdk__PeerFirstAudioFrameDecoded>()->uid = 7;
    decoded.message<Io__Qovix__Pb__Kemsdk__PeerFirstAudioFrameDecoded>()->elapse = 8;
    ReportEventType timeout(
        io__qovix__pb__kemsdk__peer_first_audio_frame_decoded_timeout__descriptor);
    timeout.message<Io__Qovix__Pb__Kemsdk__PeerFirstAudioFrameDecodedTimeout>()->uid = 7;
    timeout.message<Io__Qovix__Pb__Kemsdk__PeerFirstAudioFrameDecodedTimeout>()->elapse = 8;
    std::string a, b;
    decoded.pack(&a);
    timeout.pack(&b);
    EXPECT_EQ(protocDecodeRaw(a), "5: 8\n11: 7\n");
    EXPECT_EQ(protocDecodeRaw(b), "5: 7\n8: 8\n");
  }
  // An envelope of id 0 with an empty msg, and an empty cache document,
  // pack to nothing; an envelope of an empty event carries only its id.
  EXPECT_EQ(packEnvelope(0, std::string()), "");
  EXPECT_EQ(packEnvelope(11, std::string()), std::string("\x08\x0B", 2));
  ReportEventType cache(io__qovix__pb__cache__report_cache_document__descriptor);
  std::string packed = "untouched";
  EXPECT_EQ(cache.pack(&packed), 0);
  EXPECT_EQ(packed, "untouched");
}

TEST(ReportSchemaTest, DescriptorsCarryTheWireNames) {
  struct Case {
    const ProtobufCMessageDescriptor& descriptor;
    const char* full;
    const char* short_name;
    const char* package;
  };
  const Case cases[] = {
      {io__qovix__pb__message__message__descriptor, "io.qovix.pb.message.Message", "Message",
       "io.qovix.pb.message"},
      {io__qovix__pb__counter__counter_item__descriptor, "io.qovix.pb.counter.CounterItem",
       "CounterItem", "io.qovix.pb.counter"},
      {io__qovix__pb__cache__report_cache_document__descriptor,
       "io.qovix.pb.cache.ReportCacheDocument", "ReportCacheDocument", "io.qovix.pb.cache"},
      {io__qovix__pb__kemsdk__apevent__descriptor, "io.qovix.pb.kemsdk.APEvent", "APEvent",
       "io.qovix.pb.kemsdk"},
      {io__qovix__pb__ad__rskstart_sreaming_response__descriptor,
       "io.qovix.pb.ad.RSKStartSreamingResponse", "RSKStartSreamingResponse", "io.qovix.pb.ad"},
      {io__qovix__pb__ad__rskstop_sreaming_response__descriptor,
       "io.qovix.pb.ad.RSKStopSreamingResponse", "RSKStopSreamingResponse", "io.qovix.pb.ad"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.descriptor.name, c.full);
    EXPECT_STREQ(c.descriptor.short_name, c.short_name);
    EXPECT_STREQ(c.descriptor.package_name, c.package);
  }
  const ProtobufCMessageDescriptor& session = io__qovix__pb__kemsdk__session__descriptor;
  EXPECT_EQ(session.n_fields, 46u);
  EXPECT_EQ(protobuf_c_message_descriptor_get_field(&session, 46), nullptr);
  ASSERT_NE(protobuf_c_message_descriptor_get_field(&session, 47), nullptr);
  EXPECT_STREQ(protobuf_c_message_descriptor_get_field(&session, 47)->name, "useZorvatKem");
}

// Field look-up takes an exact spelling as the only match, so no message may
// have two field names that differ only in case.
TEST(ReportSchemaTest, NoTwoFieldNamesDifferOnlyInCase) {
  int messages = 0;
  for (const char* file : {"report_message.proto", "report_counter.proto", "report_cache.proto",
                           "report_kemsdk.proto", "report_ad.proto"}) {
    std::ifstream in(std::string(kProtoDir) + "/" + file);
    ASSERT_TRUE(in) << file;
    std::string line;
    std::string message;
    std::set<std::string> names;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string first, second, third;
      words >> first >> second >> third;
      if (first == "message") {
        message = second;
        names.clear();
        ++messages;
      } else if (third == "=" || (first == "repeated" && !third.empty())) {
        std::string name = first == "repeated" ? third : second;
        for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(names.insert(name).second) << file << " " << message << " " << name;
      }
    }
  }
  EXPECT_EQ(messages, 71);
}

// Text fixtures encoded by protoc must unpack through our code.
TEST(ReportSchemaTest, ProtocEncodedFixturesUnpack) {
  testing::ProtocCli kemsdk(kProtoDir, "report_kemsdk.proto");
  testing::ProtocRun tarv = kemsdk.encode(
      "io.qovix.pb.kemsdk.Tarv",
      "sid: \"S\" cid: -5 success: true serverIpList: \"a\" serverIpList: \"b\" ec: 17");
  ASSERT_TRUE(tarv.ok) << tarv.error;
  auto* m = reinterpret_cast<Io__Qovix__Pb__Kemsdk__Tarv*>(protobuf_c_message_unpack(
      &io__qovix__pb__kemsdk__tarv__descriptor, nullptr, tarv.output.size(),
      reinterpret_cast<const uint8_t*>(tarv.output.data())));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->sid, "S");
  EXPECT_EQ(m->cid, -5);
  EXPECT_EQ(m->success, 1);
  EXPECT_EQ(m->ec, 17);
  ReportField list(&m->n_serveriplist, &m->serveriplist);
  EXPECT_EQ(list.values(), (std::vector<std::string>{"a", "b"}));
  protobuf_c_message_free_unpacked(&m->base, nullptr);

  // An envelope around a packed Quit, both unpacked by protobuf-c.
  testing::ProtocCli message(kProtoDir, "report_message.proto");
  testing::ProtocRun envelope = message.encode("io.qovix.pb.message.Message",
                                               "id: 4 msg: \"\\120\\377\\377\\377\\377"
                                               "\\377\\377\\377\\377\\377\\001\"");
  ASSERT_TRUE(envelope.ok) << envelope.error;
  auto* e = reinterpret_cast<Io__Qovix__Pb__Message__Message*>(protobuf_c_message_unpack(
      &io__qovix__pb__message__message__descriptor, nullptr, envelope.output.size(),
      reinterpret_cast<const uint8_t*>(envelope.output.data())));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id, 4);
  auto* quit = reinterpret_cast<Io__Qovix__Pb__Kemsdk__Quit*>(protobuf_c_message_unpack(
      &io__qovix__pb__kemsdk__quit__descriptor, nullptr, e->msg.len, e->msg.data));
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->dnsparsedtime, -1);
  protobuf_c_message_free_unpacked(&quit->base, nullptr);
  protobuf_c_message_free_unpacked(&e->base, nullptr);
}

TEST(ReportEventTypeTest, FieldLookUpByName) {
  struct Case {
    const char* name;
    const ProtobufCMessageDescriptor& descriptor;
    std::string asked;
    bool repeated;
    bool found;
  };
  const Case cases[] = {
      {"lower-case spelling binds reportId", io__qovix__pb__kemsdk__user_analytics__descriptor,
       "reportid", false, true},
      {"any case binds serverIp", io__qovix__pb__kemsdk__tarv__descriptor, "SERVERIP", false, true},
      {"bytes field", io__qovix__pb__cache__cache_document__descriptor, "policy", false, true},
      {"repeated string list", io__qovix__pb__kemsdk__kem__descriptor, "kemlist", true, true},
      {"repeated bytes list", io__qovix__pb__cache__report_cache_document__descriptor,
       "reportCacheList", true, true},
      {"repeated field asked as singular", io__qovix__pb__kemsdk__kem__descriptor, "kemList", false,
       false},
      {"singular field asked as repeated", io__qovix__pb__kemsdk__tarv__descriptor, "serverIp",
       true, false},
      {"number field", io__qovix__pb__kemsdk__session__descriptor, "cid", false, false},
      {"int32 vid", io__qovix__pb__ad__rskinitialize__descriptor, "vid", false, false},
      {"no sid in the kit's destroy", io__qovix__pb__ad__rskdestroy__descriptor, "sid", false,
       false},
      {"repeated message field", io__qovix__pb__kemsdk__track_span__descriptor, "annotations", true,
       false},
      {"numeric name", io__qovix__pb__kemsdk__session__descriptor, "1", false, false},
      {"prefix of a name", io__qovix__pb__kemsdk__session__descriptor, "si", false, false},
      {"longer than a name", io__qovix__pb__kemsdk__session__descriptor, "sidx", false, false},
      {"empty name", io__qovix__pb__kemsdk__session__descriptor, "", false, false},
      {"name with a zero byte after a field's name", io__qovix__pb__kemsdk__session__descriptor,
       std::string("sid\0x", 5), false, false},
      {"case differs beyond ASCII letters", io__qovix__pb__kemsdk__apworker_event__descriptor,
       "response-detail", false, false},
  };
  for (const Case& c : cases) {
    ReportEventType event(c.descriptor);
    const bool found =
        c.repeated ? event.repeatedField(c.asked) != nullptr : event.field(c.asked) != nullptr;
    EXPECT_EQ(found, c.found) << c.name;
  }

  ReportEventType analytics(io__qovix__pb__kemsdk__user_analytics__descriptor);
  std::string* text = analytics.field("reportid");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(analytics.field("reportid"), text);  // the same spelling, the same text
  *text = "r-9";
  std::string packed;
  analytics.pack(&packed);
  EXPECT_STREQ(analytics.message<Io__Qovix__Pb__Kemsdk__UserAnalytics>()->reportid, "r-9");
  EXPECT_EQ(packed, std::string("\x1A\x03r-9", 5));
}

// Names found once are remembered per thread as a guess; a guess is checked
// before use, so names sharing its length and both ends, or the same name in
// another message, are looked up afresh.
TEST(ReportEventTypeTest, RememberedNamesAreCheckedBeforeUse) {
  for (int round = 0; round < 2; ++round) {
    ReportEventType session(io__qovix__pb__kemsdk__session__descriptor);
    EXPECT_NE(session.field("configServiceVersion"), nullptr);
    EXPECT_EQ(session.field("configSerXiceVersion"), nullptr);
    EXPECT_EQ(session.field("serverIp"), nullptr);
    EXPECT_EQ(session.field("net1"), nullptr);
    ReportEventType ap(io__qovix__pb__kemsdk__apevent__descriptor);
    EXPECT_NE(ap.field("serverIp"), nullptr);
    EXPECT_EQ(ap.field("configServiceVersion"), nullptr);
    EXPECT_EQ(ap.repeatedField("serverIp"), nullptr);
    EXPECT_NE(ap.repeatedField("serverIpList"), nullptr);
    // Spellings in other case are remembered too, and checked the same way.
    ReportEventType worker(io__qovix__pb__kemsdk__apworker_event__descriptor);
    EXPECT_NE(worker.field("serverip"), nullptr);
    EXPECT_NE(worker.field("SERVERIP"), nullptr);
    EXPECT_EQ(worker.field("serverio"), nullptr);
    EXPECT_EQ(worker.field(std::string_view("server\0p", 8)), nullptr);
    EXPECT_EQ(worker.repeatedField("serverip"), nullptr);
    EXPECT_NE(worker.field("servicename"), nullptr);
  }
}

// Events reuse the memory of earlier ones on the same thread (bindings and
// the message); each still starts with every field at its default.
TEST(ReportEventTypeTest, EventsAfterOthersStartEmpty) {
  const std::string long_text(3000, 'x');
  for (int round = 0; round < 3; ++round) {
    {
      ReportEventType session(io__qovix__pb__kemsdk__session__descriptor);
      auto* m = session.message<Io__Qovix__Pb__Kemsdk__Session>();
      EXPECT_STREQ(m->sid, "");
      EXPECT_EQ(m->net1, 0);
      std::string* sid = session.field("sid");
      ASSERT_NE(sid, nullptr);
      EXPECT_EQ(*sid, "");
      *sid = long_text;
      // More bindings than one block holds.
      for (const char* name : {"cname", "ip", "vk", "ver", "localIp", "ssid", "bssid", "did",
                               "info", "lsid", "cheVer", "fsid", "installId", "stringUid",
                               "verExtraInfo", "cpuid", "configServiceVersion", "udid"}) {
        std::string* text = session.field(name);
        ASSERT_NE(text, nullptr) << name;
        EXPECT_EQ(*text, "") << name;
        *text = name;
      }
      m->net1 = 7;
      std::string packed;
      EXPECT_GT(session.pack(&packed), 3000);
    }
    ReportEventType quit(io__qovix__pb__kemsdk__quit__descriptor);
    std::string* sid = quit.field("sid");
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(*sid, "");
    std::string packed;
    EXPECT_EQ(quit.pack(&packed), 0);
    ReportEventType ap(io__qovix__pb__kemsdk__apevent__descriptor);
    std::vector<std::string>* list = ap.repeatedField("serverIpList");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->empty());
    list->push_back("198.51.100.9");
    EXPECT_GT(ap.pack(&packed), 0);
  }
}

TEST(ReportEventTypeTest, TwoSpellingsOfOneFieldTheLaterKeyWins) {
  for (bool lower_first : {true, false}) {
    ReportEventType event(io__qovix__pb__ad__rskstop_streaming__descriptor);
    if (lower_first) *event.field("uuid") = "lower";
    *event.field("UUID") = "upper";
    if (!lower_first) *event.field("uuid") = "lower";
    std::string* upper = event.field("UUID");
    EXPECT_NE(upper, event.field("uuid"));
    std::string packed;
    event.pack(&packed);
    // "UUID" sorts before "uuid", so the lower-case spelling is stored last.
    EXPECT_STREQ(event.message<Io__Qovix__Pb__Ad__RSKStopStreaming>()->uuid, "lower");
    EXPECT_EQ(*upper, "upper");
  }
}

// Texts handed out stay where they are however many bindings follow.
TEST(ReportEventTypeTest, ManyBindingsKeepTheirTexts) {
  ReportEventType event(io__qovix__pb__kemsdk__apevent__descriptor);
  std::vector<std::string*> texts;
  for (const char* name :
       {"sid",    "SID",    "Sid",    "sId",         "siD",         "SId",        "sID",   "SiD",
        "ip",     "IP",     "Ip",     "iP",          "cname",       "CNAME",      "Cname", "cName",
        "detail", "DETAIL", "Detail", "serviceName", "SERVICENAME", "servicename"}) {
    std::string* text = event.field(name);
    ASSERT_NE(text, nullptr) << name;
    texts.push_back(text);
  }
  for (std::string* text : texts) *text = "v";
  *texts[0] = "lower sid sorts last";
  std::string packed;
  event.pack(&packed);
  testing::ProtocRun run =
      protocDecode("report_kemsdk.proto", "io.qovix.pb.kemsdk.APEvent", packed);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.output,
            "sid: \"lower sid sorts last\"\ncname: \"v\"\nip: \"v\"\nserviceName: \"v\"\n"
            "detail: \"v\"\n");
}

TEST(ReportEventTypeTest, PackTwiceGivesTheSameBytes) {
  ReportEventType event(io__qovix__pb__kemsdk__apevent__descriptor);
  *event.field("sid") = "sid-1";
  *event.field("detail") = "";  // an empty text is not written
  *event.repeatedField("serverIpList") = {"1.1.1.1", "2.2.2.2", "3.3.3.3"};
  event.message<Io__Qovix__Pb__Kemsdk__APEvent>()->ec = 4;
  std::string first, second;
  ASSERT_GT(event.pack(&first), 0);
  ASSERT_GT(event.pack(&second), 0);
  EXPECT_EQ(first, second);
  testing::ProtocRun run = protocDecode("report_kemsdk.proto", "io.qovix.pb.kemsdk.APEvent", first);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.output,
            "sid: \"sid-1\"\nec: 4\nserverIpList: \"1.1.1.1\"\nserverIpList: \"2.2.2.2\"\n"
            "serverIpList: \"3.3.3.3\"\n");

  // Changing a text between packs replaces the stored copy.
  *event.field("sid") = "sid-2";
  event.repeatedField("serverIpList")->clear();
  event.pack(&second);
  run = protocDecode("report_kemsdk.proto", "io.qovix.pb.kemsdk.APEvent", second);
  EXPECT_EQ(run.output, "sid: \"sid-2\"\nec: 4\n");
}

// Texts other code puts into the message are freed exactly once, before or
// after a pack, and bound texts never reach free_unpacked (ASan checks both).
TEST(ReportEventTypeTest, TextsSetDirectlyAreFreedOnce) {
  {
    ReportEventType event(io__qovix__pb__kemsdk__renew_token__descriptor);
    auto* m = event.message<Io__Qovix__Pb__Kemsdk__RenewToken>();
    m->token = strdup("direct");
    std::string* token = event.field("token");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(*token, "direct");  // the binding starts from it
    *token = "bound";
    std::string packed;
    event.pack(&packed);
    EXPECT_STREQ(m->token, "bound");
    m->token = strdup("late");  // after the pack: the event's end frees it
  }
  {
    ReportEventType event(io__qovix__pb__kemsdk__renew_token__descriptor);
    *event.field("token") = "never packed";
  }
  {
    ReportEventType event(io__qovix__pb__kemsdk__renew_token__descriptor);
    *event.field("token") = "first";
    std::string first;
    event.pack(&first);
    auto* m = event.message<Io__Qovix__Pb__Kemsdk__RenewToken>();
    m->token = strdup("replaced");  // freed by the next pack
    std::string second;
    event.pack(&second);
    EXPECT_EQ(first, second);
  }
}

TEST(ReportEventTypeTest, EmptyBytesStoreNoData) {
  ReportEventType cache(io__qovix__pb__cache__cache_document__descriptor);
  *cache.field("policy") = "";
  *cache.field("lastSid") = "";
  std::string packed;
  EXPECT_EQ(cache.pack(&packed), 0);
  auto* m = cache.message<Io__Qovix__Pb__Cache__CacheDocument>();
  EXPECT_EQ(m->policy.len, 0u);
  EXPECT_EQ(m->policy.data, nullptr);
  EXPECT_NE(m->lastsid, protobuf_c_empty_string);  // an empty text of the binding's own
  EXPECT_STREQ(m->lastsid, "");
}

TEST(ReportEventTypeTest, TextThatIsNotUtf8StillDecodes) {
  ReportEventType error(io__qovix__pb__kemsdk__error__descriptor);
  *error.field("description") = "disk \xC3\x28 full";
  std::string packed;
  error.pack(&packed);
  testing::ProtocRun run = protocDecode("report_kemsdk.proto", "io.qovix.pb.kemsdk.Error", packed);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.output, "description: \"disk \\357\\277\\275( full\"\n");
}

// Records of the kind later converters add, for the frame's own tests.
struct QuitTestEvent : ReportEventInfo {
  int32_t dnsParsedTime = 0;
  std::string convert() const override {
    ReportEventType event(io__qovix__pb__kemsdk__quit__descriptor);
    auto* m = event.message<Io__Qovix__Pb__Kemsdk__Quit>();
    fillCommonHeader(*this, event, m);
    m->dnsparsedtime = dnsParsedTime;
    return packEnvelope(id, event);
  }
};

struct ApTestEvent : ReportEventInfo {
  int32_t ec = 0;
  std::vector<std::string> serverIpList;
  std::string convert() const override {
    ReportEventType event(io__qovix__pb__kemsdk__apevent__descriptor);
    auto* m = event.message<Io__Qovix__Pb__Kemsdk__APEvent>();
    fillCommonHeader(*this, event, m);
    m->ec = ec;
    if (auto* list = event.repeatedField("serveriplist")) {
      list->insert(list->end(), serverIpList.begin(), serverIpList.end());
    }
    return packEnvelope(id, event);
  }
};

std::string decodedEnvelope(const std::string& bytes, const char* type) {
  auto* e = reinterpret_cast<Io__Qovix__Pb__Message__Message*>(
      protobuf_c_message_unpack(&io__qovix__pb__message__message__descriptor, nullptr, bytes.size(),
                                reinterpret_cast<const uint8_t*>(bytes.data())));
  if (e == nullptr) return "envelope does not parse";
  std::string text = "id " + std::to_string(e->id) + "\n";
  testing::ProtocRun run = protocDecode(
      "report_kemsdk.proto", type, std::string(reinterpret_cast<char*>(e->msg.data), e->msg.len));
  text += run.ok ? run.output : run.error;
  protobuf_c_message_free_unpacked(&e->base, nullptr);
  return text;
}

TEST(ReportEventInfoTest, ConvertWrapsTheEventInItsEnvelope) {
  QuitTestEvent quit;
  quit.id = 4;
  quit.sid = "S";
  quit.ip = "10.1.2.3";
  quit.cname = "room";
  quit.cid = 77;
  quit.uid = 1000;
  quit.lts = 1700000000000;
  quit.elapse = 1500;
  quit.peer = 5;           // the header rows never set peer
  quit.gatewayNumber = 8;  // never converted
  quit.dnsParsedTime = -1;
  EXPECT_EQ(decodedEnvelope(quit.convert(), "io.qovix.pb.kemsdk.Quit"),
            "id 4\nsid: \"S\"\ncname: \"room\"\ncid: 77\nlts: 1700000000000\nip: \"10.1.2.3\"\n"
            "uid: 1000\nelapse: 1500\ndnsParsedTime: -1\n");
  EXPECT_EQ(quit.convert(), quit.convert());

  ApTestEvent ap;
  ap.id = 9;
  ap.serverIpList = {"1.1.1.1", "2.2.2.2", "3.3.3.3"};
  EXPECT_EQ(decodedEnvelope(ap.convert(), "io.qovix.pb.kemsdk.APEvent"),
            "id 9\nserverIpList: \"1.1.1.1\"\nserverIpList: \"2.2.2.2\"\n"
            "serverIpList: \"3.3.3.3\"\n");

  // All defaults: the envelope carries only the id; with id 0, nothing.
  QuitTestEvent empty;
  empty.id = 4;
  EXPECT_EQ(empty.convert(), std::string("\x08\x04", 2));
  empty.id = 0;
  EXPECT_EQ(empty.convert(), "");

  // Records copy whole, as the statistics callback copies them.
  QuitTestEvent copy = quit;
  EXPECT_EQ(copy.convert(), quit.convert());
}

// The event packed in place inside its envelope gives the bytes of packing
// it apart and wrapping the copy, whatever the id and length prefixes' sizes.
TEST(ReportEventInfoTest, EnvelopePackedInPlaceMatchesTheTwoStepForm) {
  for (int32_t id : {0, 1, 127, 128, 300, -1, INT32_MIN, INT32_MAX}) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{120}, size_t{200}, size_t{20000}}) {
      SCOPED_TRACE("id " + std::to_string(id) + ", description of " + std::to_string(length));
      ReportEventType event(io__qovix__pb__kemsdk__error__descriptor);
      *event.field("description") = std::string(length, 'd');
      std::string alone;
      event.pack(&alone);
      const std::string expected = packEnvelope(id, alone);
      EXPECT_EQ(packEnvelope(id, event), expected);
    }
  }
}

TEST(ReportNamesTest, DumpFileEndAcceptsBothSpellings) {
  EXPECT_TRUE(isDumpFileEndRequest("get_dump_file_end"));
  EXPECT_TRUE(isDumpFileEndRequest("finish_get_dump_file"));
  EXPECT_FALSE(isDumpFileEndRequest("get_dump_file"));
  EXPECT_FALSE(isDumpFileEndRequest(nullptr));
  SupportedEventTable table = {{145, {10, 5}}};
  ReportEventSupportList& same = table;
  EXPECT_EQ(same.at(145).retries, 5);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
