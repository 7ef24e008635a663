#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/rtc_connection_test_support.h"
#include "sek_sdk_private/src/call_engine/call_report_records.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {
namespace {

using testing_support::ConnectionFixture;

class RtcConnectionDataStreamTest : public ConnectionFixture {
 protected:
  void setRole(int32_t role) {
    int32_t now = 0;
    onMajor([&] {
      CallContext* call = connection_->getCallContext();
      call->setClientRole(role);
      now = call->getClientRole();
    });
    ASSERT_EQ(now, role);
  }
  void setProfile(int32_t profile) {
    int result = -1;
    onMajor([&] {
      result = connection_->getCallContext()->getCallParameterHelper().setInt("rtc.channel_profile",
                                                                              profile);
    });
    ASSERT_EQ(result, 0);
  }
};

TEST_F(RtcConnectionDataStreamTest, CreateDataStreamTable) {
  makeConnection(/*initialize=*/false);
  int id = -1;
  EXPECT_EQ(connection_->createDataStream(&id, true, true), -7) << "no connection context";
  EXPECT_EQ(id, -1);

  makeConnection();
  struct Row {
    const char* name;
    bool withOut;
    bool reliable;
    bool ordered;
    int result;
    int id;
  };
  const Row rows[] = {
      {"no out value", false, true, true, -2, -1},
      {"reliable, unordered", true, true, false, -4, -1},
      {"unreliable, ordered", true, false, true, -4, -1},
      {"reliable and ordered", true, true, true, 0, 0xC001},
      {"neither", true, false, false, 0, 0x0002},
      {"third", true, false, false, 0, 0x0003},
      {"fourth", true, false, false, 0, 0x0004},
      {"fifth", true, true, true, 0, 0xC005},
      {"sixth: none left", true, true, true, -116, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int out = -1;
    EXPECT_EQ(
        connection_->createDataStream(row.withOut ? &out : nullptr, row.reliable, row.ordered),
        row.result);
    EXPECT_EQ(out, row.id);
  }
}

TEST_F(RtcConnectionDataStreamTest, MessagesAreCheckedThenGoToTheCallInSequence) {
  makeConnection();
  int id = 0;
  ASSERT_EQ(connection_->createDataStream(&id, true, true), 0);
  const std::string max(1024, 'x');
  const std::string over(1025, 'x');
  struct Row {
    const char* name;
    int stream;
    const char* data;
    size_t length;
    int result;
  };
  const Row rows[] = {
      {"no data", id, nullptr, 4, -2},
      {"empty", id, "abc", 0, -2},
      {"1025 bytes", id, over.data(), over.size(), -114},
      {"stream never made", 2, "abc", 3, -2},
      {"beyond 16 bits", 0x1C001, "abc", 3, -2},
      {"negative", -1, "abc", 3, -2},
      // Admitted (sequence 1), but there is no call to carry it.
      {"1024 bytes outside a call", id, max.data(), max.size(), -113},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(connection_->sendStreamMessage(row.stream, row.data, row.length), row.result);
  }
  size_t at = 0;
  EXPECT_TRUE(observer_.waitForLine("onApiCallResult 113 rtc.api.send_stream_message ", 0, &at));

  enterCall();
  setRole(1);
  const char with_zero[] = {'a', '\0', 'b'};
  EXPECT_EQ(connection_->sendStreamMessage(id, with_zero, sizeof(with_zero)), 0);
  manager_.streamResult = -1;
  EXPECT_EQ(connection_->sendStreamMessage(id, "c", 1), -1) << "the call manager's answer";
  ASSERT_TRUE(manager_.waitForCount(2));
  const std::vector<std::string> sent = manager_.sent();
  // The message refused outside the call kept sequence 1.
  EXPECT_EQ(sent[0], "stream 49153 2 " + std::string(with_zero, sizeof(with_zero)));
  EXPECT_EQ(sent[1], "stream 49153 3 c");
}

TEST_F(RtcConnectionDataStreamTest, AudiencesOfLiveProfilesAreRefused) {
  struct Row {
    int32_t profile;
    int32_t role;
    int result;
  };
  const Row rows[] = {
      {1, 2, -9}, {1, 1, 0}, {0, 2, 0}, {2, 2, 0}, {1, 2, -9},
  };
  size_t refused = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.profile) + " " + std::to_string(row.role));
    makeConnection();
    int id = 0;
    ASSERT_EQ(connection_->createDataStream(&id, false, false), 0);
    setProfile(row.profile);
    setRole(row.role);
    enterCall();
    const size_t sent_before = manager_.count();
    const size_t lines_before = observer_.lines().size();
    EXPECT_EQ(connection_->sendStreamMessage(id, "m", 1), row.result);
    EXPECT_EQ(manager_.count(), sent_before + (row.result == 0 ? 1 : 0));
    if (row.result == -9) {
      ++refused;
      size_t at = 0;
      EXPECT_TRUE(observer_.waitForLine("onApiCallResult 9 rtc.api.send_stream_message ",
                                        lines_before, &at));
    }
  }
  EXPECT_EQ(refused, 2u);
}

// Keeps every custom report the call context emits (major worker).
class ReportListener : public SignalSubscriber {
 public:
  std::vector<std::string> reports;
};

TEST_F(RtcConnectionDataStreamTest, CustomReportsReachTheCallsSignal) {
  makeConnection(/*initialize=*/false);
  EXPECT_EQ(connection_->sendCustomReportMessage("i", "c", "e", "l", 1), -7);

  makeConnection();
  ReportListener listener;
  onMajor([&] {
    connection_->getCallContext()->customReportSignal.connect(
        &listener, [&listener](const CustomReportMessage& m) {
          listener.reports.push_back(m.reportId + "|" + m.category + "|" + m.event + "|" + m.label +
                                     "|" + std::to_string(m.value));
        });
  });
  struct Row {
    const char* id;
    const char* category;
    const char* event;
    const char* label;
    int value;
    const char* report;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, nullptr, -1, "||||-1"},
      {"id", "cat", "ev", "lab", 2147483647, "id|cat|ev|lab|2147483647"},
      {"", "c", nullptr, "l", -2147483647 - 1, "|c||l|-2147483648"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.report);
    size_t before = 0;
    onMajor([&] { before = listener.reports.size(); });
    EXPECT_EQ(
        connection_->sendCustomReportMessage(row.id, row.category, row.event, row.label, row.value),
        0);
    std::vector<std::string> reports;
    onMajor([&] { reports = listener.reports; });
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_EQ(reports.back(), row.report);
  }
  onMajor([&] { connection_->getCallContext()->customReportSignal.disconnect(&listener); });
}

TEST_F(RtcConnectionDataStreamTest, StreamWindowsCountAcrossTheConnection) {
  makeConnection();
  int first = 0;
  int second = 0;
  ASSERT_EQ(connection_->createDataStream(&first, true, true), 0);
  ASSERT_EQ(connection_->createDataStream(&second, false, false), 0);
  enterCall();
  const std::string kilobyte(1024, 'k');
  // 30 messages of 1024 bytes fit the connection's second; the 31st, on
  // either stream, does not.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(connection_->sendStreamMessage(i % 2 == 0 ? first : second, kilobyte.data(),
                                             kilobyte.size()),
              0)
        << i;
  }
  EXPECT_EQ(connection_->sendStreamMessage(first, kilobyte.data(), kilobyte.size()), -115);
  EXPECT_EQ(connection_->sendStreamMessage(second, "x", 1), -115);
  now_ += 1000;
  EXPECT_EQ(connection_->sendStreamMessage(second, kilobyte.data(), kilobyte.size()), 0);

  // 60 messages a second per stream; the 61st waits until the oldest is a
  // second old.
  now_ += 1000;
  int third = 0;
  ASSERT_EQ(connection_->createDataStream(&third, false, false), 0);
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(connection_->sendStreamMessage(third, "m", 1), 0) << i;
    if (i == 0) now_ += 10;
  }
  EXPECT_EQ(connection_->sendStreamMessage(third, "m", 1), -12);
  now_ += 989;
  EXPECT_EQ(connection_->sendStreamMessage(third, "m", 1), -12) << "the oldest is 999 ms old";
  now_ += 1;
  EXPECT_EQ(connection_->sendStreamMessage(third, "m", 1), 0);
  EXPECT_EQ(connection_->sendStreamMessage(third, "m", 1), -12) << "the second is only 990 ms old";
  // The internal stream is always there.
  EXPECT_EQ(connection_->sendStreamMessage(DataStreamTable::kInternalStream, "i", 1), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
