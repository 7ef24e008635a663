#include "sek_sdk/src/main/worker_manager/worker_manager_codes.h"

#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace qovix {
namespace worker_manager {
namespace {

TEST(WorkerManagerCodesTest, AnswerCodesMapToReportsAndBackoff) {
  struct Case {
    uint32_t answer;
    int report;
    bool advances;
  };
  const Case cases[] = {
      {400, 10, false}, {404, 11, false}, {429, 12, true}, {500, 13, true}, {501, 13, true},
      {502, 13, true},  {503, 14, true},  {0, 14, true},   {201, 14, true}, {200, 14, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    if (c.answer != kWorkerAnswerOk) {
      EXPECT_EQ(workerReportForAnswer(c.answer), c.report);
    }
    EXPECT_EQ(workerAnswerAdvancesBackoff(c.answer), c.advances);
  }
}

TEST(WorkerManagerCodesTest, BackoffDoublesUpToItsCeiling) {
  const uint64_t want[] = {4000, 8000, 16000, 30000, 30000};
  uint64_t backoff = 0;
  for (uint64_t step : want) {
    backoff = nextWorkerBackoffMs(backoff);
    EXPECT_EQ(backoff, step);
  }
  EXPECT_EQ(nextWorkerBackoffMs(14999), 29998u);
  EXPECT_EQ(nextWorkerBackoffMs(15000), 30000u);
}

TEST(WorkerManagerCodesTest, CodeTexts) {
  const std::pair<int, std::string> table[] = {
      {0, "No available worker manager"},
      {1, "Udp bind socket error"},
      {2, "Tcp connection error"},
      {3, ""},
      {4, "Socket error in connection"},
      {5, ""},
      {6, "Server response success"},
      {7, "Error: Server response has not command"},
      {8, "Error: App center response without TCP port"},
      {9, "Error: App center response without valid ip"},
      {10, "Error: App center response invalid argument"},
      {11, "Error: no worker request"},
      {12, "Error: Server request too fast"},
      {13, "Error: Server temp error"},
      {14, "Error: Server error"},
      {15, ""},
      {-1, ""},
  };
  for (const auto& row : table) EXPECT_EQ(workerCodeText(row.first), row.second) << row.first;
}

}  // namespace
}  // namespace worker_manager
}  // namespace qovix
