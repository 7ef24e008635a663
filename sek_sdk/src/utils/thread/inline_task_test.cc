#include "sek_sdk/src/utils/thread/inline_task.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

// Counts the live copies of a captured value, so that a move that forgets
// to end its source, or a destruction that runs twice or never, shows.
struct Tracked {
  explicit Tracked(int* live) : live(live) { ++*live; }
  Tracked(const Tracked& other) : live(other.live) { ++*live; }
  Tracked(Tracked&& other) noexcept : live(other.live) { ++*live; }
  ~Tracked() { --*live; }
  Tracked& operator=(const Tracked&) = delete;
  int* live;
};

TEST(InlineTaskTest, SmallAndLargeCallablesRunMoveAndEndOnce) {
  struct Case {
    const char* name;
    bool in_place;
  };
  // A callable of a pointer or two stays in place; one past the room goes
  // to the heap; both must behave alike.
  for (const Case& c : {Case{"small", true}, Case{"large", false}}) {
    int live = 0;
    int ran = 0;
    {
      InlineTask task;
      if (c.in_place) {
        task = [tracked = Tracked(&live), &ran] { ++ran; };
      } else {
        task = [tracked = Tracked(&live), pad = std::array<char, 200>(), &ran] {
          ran += 1 + pad[0];
        };
      }
      EXPECT_EQ(task.storedInPlace(), c.in_place) << c.name;
      EXPECT_EQ(live, 1) << c.name;
      InlineTask moved(std::move(task));
      // A moved-from task is empty.
      EXPECT_FALSE(task) << c.name;  // NOLINT(bugprone-use-after-move)
      EXPECT_EQ(live, 1) << c.name;
      InlineTask assigned;
      assigned = std::move(moved);
      EXPECT_FALSE(moved) << c.name;  // NOLINT(bugprone-use-after-move)
      assigned();
      assigned();
      EXPECT_EQ(ran, 2) << c.name;
      EXPECT_EQ(live, 1) << c.name;
      assigned = nullptr;
      EXPECT_EQ(live, 0) << c.name << ": clearing ends the callable";
      assigned = [tracked = Tracked(&live)] {};
      EXPECT_EQ(live, 1) << c.name;
    }
    EXPECT_EQ(live, 0) << c.name << ": destruction ends the callable once";
  }
}

TEST(InlineTaskTest, EmptyFunctionsMakeEmptyTasks) {
  std::function<void()> empty;
  void (*null_function)() = nullptr;
  EXPECT_FALSE(InlineTask(empty));
  EXPECT_FALSE(InlineTask(null_function));
  EXPECT_FALSE(InlineTask(nullptr));
  int ran = 0;
  std::function<void()> full = [&ran] { ++ran; };
  InlineTask task(full);
  ASSERT_TRUE(task);
  task();
  EXPECT_EQ(ran, 1);
}

TEST(InlineTaskTest, MoveOnlyCallablesAreKept) {
  auto value = std::make_unique<std::string>("kept");
  std::string seen;
  InlineTask task = [value = std::move(value), &seen] { seen = *value; };
  InlineTask moved = std::move(task);
  moved();
  EXPECT_EQ(seen, "kept");
}

// A callable that counts how often it is built and moved.
template <size_t kPad>
struct Counted {
  Counted(int* built, int* moves, int* ran) : built(built), moves(moves), ran(ran) { ++*built; }
  Counted(Counted&& other) noexcept : built(other.built), moves(other.moves), ran(other.ran) {
    ++*moves;
  }
  void operator()() { *ran += 1 + pad[0]; }
  int* built;
  int* moves;
  int* ran;
  std::array<char, kPad> pad{};
};

TEST(InlineTaskTest, EmplaceBuildsTheCallableOnceWhereItIsKeptAndEndsTheOldOne) {
  struct Case {
    const char* name;
    bool in_place;
    void (*emplace)(InlineTask* task, int* built, int* moves, int* ran);
  };
  const Case cases[] = {
      {"in place", true,
       [](InlineTask* task, int* built, int* moves, int* ran) {
         task->emplace<Counted<8>>(built, moves, ran);
       }},
      {"on the heap", false,
       [](InlineTask* task, int* built, int* moves, int* ran) {
         task->emplace<Counted<200>>(built, moves, ran);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int live = 0;
    int built = 0;
    int moves = 0;
    int ran = 0;
    InlineTask task = [tracked = Tracked(&live)] {};
    ASSERT_EQ(live, 1);
    // Through a maker, as a post builds its task in the queue's node.
    auto make = [&](InlineTask* into) { c.emplace(into, &built, &moves, &ran); };
    const InlineTaskMaker maker(make);
    maker(&task);
    EXPECT_EQ(live, 0) << "the callable it held has ended";
    EXPECT_EQ(built, 1);
    EXPECT_EQ(moves, 0) << "built where it is kept, not built and moved in";
    EXPECT_EQ(task.storedInPlace(), c.in_place);
    task();
    EXPECT_EQ(ran, 1);
    InlineTask moved = std::move(task);
    moved();
    EXPECT_EQ(ran, 2);
  }
}

}  // namespace
}  // namespace commons
}  // namespace qovix
