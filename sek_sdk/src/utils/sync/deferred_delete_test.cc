#include "sek_sdk/src/utils/sync/deferred_delete.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qovix {
namespace commons {
namespace {

// A callback source that calls out to its owner, who may release it from
// inside; the callbacks nest when the owner calls back in.
class Source : public DeferredDeletable {
 public:
  Source(std::vector<const char*>* events, std::function<void(Source*, int)> owner)
      : events_(events), owner_(std::move(owner)) {}

  void fire(int depth) {
    CallbackScope scope(this);
    owner_(this, depth);
    // Still alive here, however deep the release came from.
    events_->push_back(deletionPending() ? "returned, pending" : "returned");
  }
  void release() { deleteOrDefer(); }
  void takeBack() { keepAlive(); }

 private:
  ~Source() override { events_->push_back("deleted"); }

  std::vector<const char*>* events_;
  std::function<void(Source*, int)> owner_;
};

TEST(DeferredDeleteTest, ReleaseInsideNestedCallbacksWaitsForTheOutermost) {
  std::vector<const char*> events;
  auto* source = new Source(&events, [&](Source* s, int depth) {
    if (depth < 2) {
      s->fire(depth + 1);  // the owner calls back in
      return;
    }
    EXPECT_TRUE(s->inCallback());
    s->release();
    events.push_back("released");
  });
  source->fire(0);
  EXPECT_EQ(events, (std::vector<const char*>{"released", "returned, pending", "returned, pending",
                                              "returned, pending", "deleted"}));
}

TEST(DeferredDeleteTest, ReleaseOutsideAnyCallbackDeletesAtOnce) {
  std::vector<const char*> events;
  auto* source = new Source(&events, [](Source*, int) {});
  source->fire(0);
  EXPECT_EQ(events, (std::vector<const char*>{"returned"}));
  source->release();
  EXPECT_EQ(events, (std::vector<const char*>{"returned", "deleted"}));
}

TEST(DeferredDeleteTest, ATakenBackReleaseIsNotCarriedOut) {
  std::vector<const char*> events;
  auto* source = new Source(&events, [](Source* s, int) {
    s->release();
    s->takeBack();
  });
  source->fire(0);
  EXPECT_EQ(events, (std::vector<const char*>{"returned"}));
  EXPECT_FALSE(source->inCallback());
  source->release();
  EXPECT_EQ(events.back(), std::string("deleted"));
}

}  // namespace
}  // namespace commons
}  // namespace qovix
