#include "sek_sdk/src/facilities/stats_events/reporter/rating_report.h"

#include <protobuf-c/protobuf-c.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"

namespace qovix {
namespace rtc {
namespace {

// Keeps the packed envelope of every event it hears.
class EnvelopeListener : public IReportEventListener {
 public:
  void onReportEvent(const ReportEvent& event) override { envelopes.push_back(event.convert()); }
  std::vector<std::string> envelopes;
};

struct Unpacked {
  int32_t id = 0;
  std::string sid, vk, description, cname;
  int32_t rating = 0;
  int64_t cid = 0, uid = 0, lts = 0;
};

Unpacked unpack(const std::string& envelope) {
  Unpacked out;
  auto* e = reinterpret_cast<Io__Qovix__Pb__Message__Message*>(protobuf_c_message_unpack(
      &io__qovix__pb__message__message__descriptor, nullptr, envelope.size(),
      reinterpret_cast<const uint8_t*>(envelope.data())));
  if (e == nullptr) return out;
  out.id = e->id;
  auto* m = reinterpret_cast<Io__Qovix__Pb__Kemsdk__Rating*>(protobuf_c_message_unpack(
      &io__qovix__pb__kemsdk__rating__descriptor, nullptr, e->msg.len, e->msg.data));
  if (m != nullptr) {
    out.sid = m->sid;
    out.vk = m->vk;
    out.description = m->description;
    out.cname = m->cname;
    out.rating = m->rating;
    out.cid = m->cid;
    out.uid = m->uid;
    out.lts = m->lts;
    protobuf_c_message_free_unpacked(&m->base, nullptr);
  }
  protobuf_c_message_free_unpacked(&e->base, nullptr);
  return out;
}

TEST(RatingReportTest, RefusalsComeBeforeAnyReport) {
  struct Case {
    const char* app_id;
    const char* call_id;
    int result;
  };
  const Case cases[] = {
      {"", "", -101},  // no application id wins over a missing call id
      {"", "call-1", -101},
      {"app", "", -2},
      {"app", "call-1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app_id) + "/" + c.call_id);
    ReportEventListeners listeners;
    EnvelopeListener listener;
    listeners.add(&listener);
    EXPECT_EQ(reportRating(c.app_id, c.call_id, 4, "fine", &listeners), c.result);
    EXPECT_EQ(listener.envelopes.size(), c.result == 0 ? 1u : 0u);
  }
  EXPECT_EQ(reportRating("app", "call-1", 4, "fine", nullptr), 0) << "no listeners: dropped";
}

TEST(RatingReportTest, TheEnvelopeCarriesTheRatingAndNothingElseOfACall) {
  struct Case {
    int32_t rating;
    const char* description;
  };
  const Case cases[] = {{5, ""}, {1, "echo \"and\" noise"}, {-3, "\xe6\x97\xa0\xe5\xa3\xb0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ReportEventListeners listeners;
    EnvelopeListener listener;
    listeners.add(&listener);
    ASSERT_EQ(reportRating("app-7", "sid-9", c.rating, c.description, &listeners), 0);
    ASSERT_EQ(listener.envelopes.size(), 1u);
    Unpacked u = unpack(listener.envelopes[0]);
    EXPECT_EQ(u.id, 118);
    EXPECT_EQ(u.sid, "sid-9");
    EXPECT_EQ(u.vk, "app-7");
    EXPECT_EQ(u.rating, c.rating);
    EXPECT_EQ(u.description, c.description);
    EXPECT_EQ(u.cname, "");
    EXPECT_EQ(u.cid, 0);
    EXPECT_EQ(u.uid, 0);
    EXPECT_EQ(u.lts, 0);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
