#include "qovix_universal_transport/zorvat/core/transport_log.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::LogCapture;

int g_composed = 0;
int Composed() { return ++g_composed; }

TEST(TransportLogTest, WritesTheFinishedTextCutAt254Characters) {
  LogCapture log;
  TransportLogf(kTransportLogInfo, "%s", std::string(300, 'a').c_str());
  TransportLogf(kTransportLogWarning, "%s", "100% done, %d %s");
  TransportLogf(kTransportLogInfo, "value %d of %s", 7, "eight");
  EXPECT_EQ(log.count(std::string(254, 'a')), 1);
  EXPECT_EQ(log.count(std::string(255, 'a')), 0);
  EXPECT_EQ(log.count("100% done, %d %s"), 1);
  EXPECT_EQ(log.count("value 7 of eight"), 1);
}

TEST(TransportLogTest, PointersStreamAsAddressesNotTruthValues) {
  int object = 0;
  const int* pointer = &object;
  char expected[32];
  std::snprintf(expected, sizeof(expected), "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  TransportLogStream stream;
  stream << pointer << " " << static_cast<const void*>(nullptr);
  EXPECT_EQ(stream.str(), std::string(expected) + " 0x0");
}

TEST(TransportLogTest, NothingHappensWithoutAnOpenLogger) {
  std::shared_ptr<commons::Logger> previous = commons::getLogger();
  commons::setProcessLogger(nullptr);
  g_composed = 0;
  TransportLogf(kTransportLogFatal, "dropped %d", 1);
  ZORVAT_LOG(kTransportLogInfo) << Composed();
  ZORVAT_CHECK_EQ(1, 2) << Composed();
  EXPECT_EQ(g_composed, 0);
  commons::setProcessLogger(std::make_shared<commons::Logger>());  // never opened
  TransportLogf(kTransportLogFatal, "dropped %d", 2);
  ZORVAT_LOG(kTransportLogInfo) << Composed();
  EXPECT_EQ(g_composed, 0);
  commons::setProcessLogger(previous);
}

TEST(TransportLogTest, AFilteredLevelComposesNothing) {
  // The logger lets through levels up to warning only.
  LogCapture log(commons::kLogInfo | commons::kLogWarning);
  g_composed = 0;
  ZORVAT_LOG(kTransportLogDebug) << "debug " << Composed();
  ZORVAT_LOG(kTransportLogFatal) << "fatal " << Composed();
  int continued = 0;
  ZORVAT_CHECK(continued == 1) << Composed();
  ++continued;  // the code after a failed check runs
  ZORVAT_LOG(kTransportLogInfo) << "info " << Composed();
  EXPECT_EQ(g_composed, 1);
  EXPECT_EQ(continued, 1);
  EXPECT_EQ(log.count("info 1"), 1);
  EXPECT_EQ(log.count("Check failed"), 0);
}

TEST(TransportLogTest, CheckLinesNameTheConditionAsWritten) {
  LogCapture log;
  const size_t key_size = 15;
  const unsigned key_size_ = 16;
  const bool have_preliminary_key_ = true;
  ZORVAT_CHECK_EQ(key_size, key_size_);
  ZORVAT_CHECK(!have_preliminary_key_);
  ZORVAT_CHECK_GT(256u, key_size_);  // holds: no line
  ZORVAT_CHECK(key_size == 16) << "Inconsisent iterator for map and list.";
  ZORVAT_LOG(kTransportLogDebug) << "ratio " << 0.5 << ' ' << -3 << ' ' << 18446744073709551615ull
                                 << ' ' << true;
  EXPECT_EQ(log.count("Check failed: (key_size) == (key_size_)"), 1);
  EXPECT_EQ(log.count("Check failed: !have_preliminary_key_"), 1);
  EXPECT_EQ(log.count("Check failed: (256u) > (key_size_)"), 0);
  EXPECT_EQ(log.count("Check failed: key_size == 16Inconsisent iterator for map and list."), 1);
  EXPECT_EQ(log.count("ratio 0.5 -3 18446744073709551615 1"), 1);
}

TEST(TransportLogGateTest, AdmitsTenLinesAWindowAndReportsTheRestOnce) {
  internal::TransportLogGate gate;
  int suppressed = -1;
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(gate.AdmitAt(1000 + i, &suppressed));
    EXPECT_EQ(suppressed, 0);
  }
  for (int i = 0; i < 25; ++i) EXPECT_FALSE(gate.AdmitAt(1500, &suppressed));
  EXPECT_FALSE(gate.AdmitAt(1999, &suppressed));
  // A new window: the 26 held-back lines are reported with the first line.
  EXPECT_TRUE(gate.AdmitAt(2000, &suppressed));
  EXPECT_EQ(suppressed, 26);
  EXPECT_TRUE(gate.AdmitAt(2001, &suppressed));
  EXPECT_EQ(suppressed, 0);
  EXPECT_TRUE(gate.AdmitAt(5000, &suppressed));
  EXPECT_EQ(suppressed, 0);
}

TEST(TransportLogGateTest, EachSiteHasItsOwnBudget) {
  LogCapture log;
  const int64_t start = static_cast<int64_t>(commons::tickMs());
  for (int i = 0; i < 100; ++i) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal) << "site one";
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal) << "site two";
  }
  const int64_t windows = (static_cast<int64_t>(commons::tickMs()) - start) / 1000 + 1;
  const int one = log.count("site one");
  const int two = log.count("site two");
  EXPECT_GE(one, 10);
  EXPECT_GE(two, 10);
  // Each site writes at most ten lines in each second the loop lasted.
  EXPECT_LE(one, 10 * (windows + 1));
  EXPECT_LE(two, 10 * (windows + 1));
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
