// Filter chains: order, the first non-zero answer and the filters it skips,
// for every chain length the unrolled run takes apart.
#include "sek_sdk/src/engine_adapter/base/packet_filter.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

// Answers `answer` and notes its name in the shared trace.
class TracingFilter : public IPacketFilter<int> {
 public:
  TracingFilter(char name, int answer, std::string* trace)
      : name_(name), answer_(answer), trace_(trace) {}
  int filter(int& packet) override {
    *trace_ += name_;
    ++packet;
    return answer_;
  }

 private:
  char name_;
  int answer_;
  std::string* trace_;
};

TEST(FilterChainTest, FirstNonZeroAnswerStopsTheChain) {
  struct Case {
    std::vector<int> answers;  // per filter, in order
    int result;
    std::string trace;
  };
  const std::vector<Case> cases = {
      {{}, 0, ""},
      {{0}, 0, "a"},
      {{5}, 5, "a"},
      {{0, 0}, 0, "ab"},
      {{3, 0}, 3, "a"},
      {{0, -1}, -1, "ab"},
      {{0, 0, 0}, 0, "abc"},
      {{0, 4, 0}, 4, "ab"},
      {{0, 0, 0, 0}, 0, "abcd"},
      {{0, 0, 7, 0}, 7, "abc"},
      {{0, 0, 0, 9}, 9, "abcd"},
  };
  for (const Case& c : cases) {
    std::string trace;
    std::vector<TracingFilter> filters;
    filters.reserve(c.answers.size());
    for (size_t i = 0; i < c.answers.size(); ++i)
      filters.emplace_back(static_cast<char>('a' + i), c.answers[i], &trace);
    FilterChain<int> chain;
    // Added in reverse: the chain runs them by their order.
    for (size_t i = filters.size(); i-- > 0;) chain.add(static_cast<int>(i), &filters[i]);
    chain.add(99, nullptr);  // left out
    chain.sort();
    int packet = 0;
    EXPECT_EQ(chain.run(packet), c.result) << c.answers.size();
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(packet, static_cast<int>(c.trace.size()));  // each saw the same packet
  }
}

// A chain built again (as a call does when its media changes) runs the
// filters it holds now, whatever it held before.
TEST(FilterChainTest, ARebuiltChainRunsWhatItHoldsNow) {
  std::string trace;
  TracingFilter a('a', 0, &trace), b('b', 0, &trace), c('c', 2, &trace), d('d', 0, &trace);
  FilterChain<int> chain;
  const struct {
    std::vector<TracingFilter*> filters;
    int result;
    const char* trace;
  } builds[] = {
      {{&a, &b}, 0, "ab"},     {{&c}, 2, "c"},      {{}, 0, ""},
      {{&d, &c, &a}, 2, "dc"}, {{&b, &d}, 0, "bd"},
  };
  for (const auto& build : builds) {
    chain.clear();
    int order = 0;
    for (TracingFilter* filter : build.filters) chain.add(order++, filter);
    chain.sort();
    trace.clear();
    int packet = 0;
    EXPECT_EQ(chain.run(packet), build.result) << build.trace;
    EXPECT_EQ(trace, build.trace);
  }
  // A filter added after a run joins the next one.
  chain.add(9, &a);
  trace.clear();
  int packet = 0;
  EXPECT_EQ(chain.run(packet), 0);
  EXPECT_EQ(trace, "bda");
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
