#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_CONVERTER_TEST_SUPPORT_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_CONVERTER_TEST_SUPPORT_H_

// Checks report event conversions against protoc: each case's envelope is
// decoded as io.qovix.pb.message.Message, and its msg as the event's own
// message type, from the same .proto files the build generates from.

#include <protobuf-c/protobuf-c.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "testing/protoc/protoc_cli.h"

namespace qovix {
namespace rtc {
namespace converter_test {

constexpr char kProtoDir[] = QOVIX_SOURCE_ROOT "/sek_sdk/src/facilities/pravik/report/proto";

struct Case {
  std::string name;
  std::shared_ptr<ReportEventInfo> record;
  std::string type;      // the event message's short name, "Session"
  std::string expected;  // protoc's text of the event message
};

template <typename R>
std::shared_ptr<ReportEventInfo> record(const std::function<void(R&)>& fill) {
  auto made = std::make_shared<R>();
  made->id = R::kEventId;
  fill(*made);
  return made;
}

// The msg of a packed envelope (our own reading); "" when absent.
inline std::string innerMessage(const std::string& envelope, int32_t* id) {
  auto* e = reinterpret_cast<Io__Qovix__Pb__Message__Message*>(protobuf_c_message_unpack(
      &io__qovix__pb__message__message__descriptor, nullptr, envelope.size(),
      reinterpret_cast<const uint8_t*>(envelope.data())));
  if (e == nullptr) {
    ADD_FAILURE() << "envelope does not unpack";
    return std::string();
  }
  *id = e->id;
  std::string msg(reinterpret_cast<const char*>(e->msg.data), e->msg.len);
  protobuf_c_message_free_unpacked(&e->base, nullptr);
  return msg;
}

inline void checkCases(const std::vector<Case>& cases) {
  std::vector<testing::ProtocCli::Decoding> envelopes;
  std::vector<testing::ProtocCli::Decoding> messages;
  std::vector<std::string> packed;
  for (const Case& c : cases) {
    packed.push_back(c.record->convert());
    envelopes.push_back({"io.qovix.pb.message.Message", packed.back()});
    int32_t id = 0;
    std::string msg = innerMessage(packed.back(), &id);
    EXPECT_EQ(id, c.record->id) << c.name;
    messages.push_back({"io.qovix.pb.kemsdk." + c.type, msg});
  }
  testing::ProtocCli message_protoc(kProtoDir, "report_message.proto");
  testing::ProtocCli kemsdk_protoc(kProtoDir, "report_kemsdk.proto");
  std::vector<testing::ProtocRun> envelope_runs = message_protoc.decodeAll(envelopes);
  std::vector<testing::ProtocRun> message_runs = kemsdk_protoc.decodeAll(messages);
  ASSERT_EQ(envelope_runs.size(), cases.size());
  ASSERT_EQ(message_runs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(envelope_runs[i].ok) << c.name << ": " << envelope_runs[i].error;
    ASSERT_TRUE(message_runs[i].ok) << c.name << ": " << message_runs[i].error;
    const std::string id_line = "id: " + std::to_string(c.record->id) + "\n";
    EXPECT_EQ(envelope_runs[i].output.compare(0, id_line.size(), id_line), 0)
        << c.name << ": " << envelope_runs[i].output;
    EXPECT_EQ(message_runs[i].output, c.expected) << c.name;
    // An all-default message leaves msg out of the envelope.
    EXPECT_EQ(envelope_runs[i].output.find("msg:") != std::string::npos, !c.expected.empty())
        << c.name;
  }
}

// Sets every header member to a recognisable value.
inline void fillHeader(ReportEventInfo& r) {
  r.sid = "sid-1";
  r.cname = "room";
  r.ip = "192.0.2.7";
  r.cid = 11;
  r.uid = 22;
  r.lts = 1700000000123;
  r.elapse = 33;
  r.peer = 44;
  r.gatewayNumber = 55;
  r.spaceId = 66;
}

// protoc's text of the header as fillHeader() sets it (never peer).
constexpr char kHeaderText[] =
    "sid: \"sid-1\"\ncname: \"room\"\ncid: 11\nlts: 1700000000123\nip: \"192.0.2.7\"\nuid: 22\n";

}  // namespace converter_test
}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_CONVERTER_TEST_SUPPORT_H_
