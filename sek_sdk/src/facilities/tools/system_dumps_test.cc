#include "sek_sdk/src/facilities/tools/system_dumps.h"

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace util {
namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(SystemDumpsTest, SystemInformationLines) {
  SystemFacts facts;
  facts.processors = -1;
  facts.residentBytes = 1048575;
  facts.totalPhysicalBytes = 3 * 1048576 + 5;
  facts.availableBytes = 2 * 1048576;
  facts.frameBufferPoolBytes = 1048576;
  std::ostringstream out;
  dumpSystemInformation(out, facts);
  EXPECT_EQ(splitLines(out.str()),
            (std::vector<std::string>{
                "<System information>:", "==============", "Total CPU number: 0",
                "Memory used by this process: 0 MB", "Overall physical memory in system: 3 MB",
                "Free physical memory in system: 2 MB", "I420 buffer cache used: 1 MB"}));
  SystemFacts real = currentSystemFacts();
  EXPECT_GT(real.processors, 0);
  EXPECT_GT(real.residentBytes, 0);
  EXPECT_GT(real.totalPhysicalBytes, 0);
}

TEST(SystemDumpsTest, TaskHistoryHasABlockPerWorker) {
  commons::ThreadPool pool(4);
  std::vector<std::string> names = {pool.majorWorker()->name(), pool.callbackWorker()->name(),
                                    pool.eventListenerWorker()->name()};
  // The major worker has run tasks, so its latest list is not empty.
  ASSERT_EQ(pool.majorWorker()->syncCall(QOVIX_FROM_HERE, [] { return 0; }).status,
            commons::SyncCallStatus::kRan);
  std::ostringstream out;
  dumpThreadTaskHistory(out, &pool);
  std::vector<std::string> lines = splitLines(out.str());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "<Thread task history>:");
  EXPECT_EQ(lines[1], "==============");
  size_t i = 2;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_LT(i + 4, lines.size());
    EXPECT_EQ(lines[i++], name);
    EXPECT_EQ(lines[i++], "  latest:");
    size_t latest = 0;
    while (i < lines.size() && lines[i].rfind("    [", 0) == 0) {
      EXPECT_EQ(lines[i].rfind("    [" + std::to_string(latest) + "] ", 0), 0u) << lines[i];
      EXPECT_EQ(lines[i].back(), ')') << lines[i];
      ++latest;
      ++i;
    }
    if (name == names[0]) {
      EXPECT_GT(latest, 0u);
    }
    EXPECT_EQ(lines[i++], "  longest execute time:");
    while (i < lines.size() && lines[i].rfind("    [", 0) == 0) ++i;
    EXPECT_EQ(lines[i++], "  longest overall time:");
    while (i < lines.size() && lines[i].rfind("    [", 0) == 0) ++i;
    EXPECT_EQ(lines[i++], "");
  }
  ASSERT_LT(i + 1, lines.size());
  EXPECT_EQ(lines[i++], "<Thread current invokers>:");
  EXPECT_EQ(lines[i++], "==============");
  for (const std::string& name : names) {
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(lines[i++], name + ":");
    EXPECT_EQ(lines[i++], "");
  }
  EXPECT_EQ(i, lines.size());
  pool.stop();
}

}  // namespace
}  // namespace util
}  // namespace qovix
