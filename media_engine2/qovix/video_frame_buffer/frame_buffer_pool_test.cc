// Frame buffer pool: reuse, stride matching, budget arithmetic over an
// injected memory probe, idle release, the meminfo probe, and release while
// other threads acquire.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/qovix/video_frame_buffer/memory_probe.h"
#include "media_engine2/qovix/video_frame_buffer/picture_block_reserve.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kReserved = 50 * kMiB;

class FakeProbe : public MemoryProbe {
 public:
  explicit FakeProbe(int64_t headroom) : total_(headroom + kReserved), available_(total_) {}
  int64_t TotalPhysicalMemory() override { return total_; }
  int64_t AvailableMemory() override { return available_; }
  int64_t total_;
  int64_t available_;
};

// The invariant: everything the limit allows is free, budgeted or allocated.
void ExpectBalanced(FrameBufferPool* pool, const std::vector<std::pair<int, int>>& sizes) {
  int64_t budgets = 0;
  for (const auto& [w, h] : sizes) budgets += pool->budgetBytes(w, h);
  EXPECT_EQ(pool->limitBytes(), pool->freeBytes() + budgets + pool->pooledBytes());
}

TEST(FrameBufferPoolTest, FirstRequestTakesHalfOfWhatIsFree) {
  FakeProbe probe(100'000'000);
  FrameBufferPool pool(&probe);
  EXPECT_EQ(pool.limitBytes(), 100'000'000);
  rtc::scoped_refptr<I420Buffer> buffer = pool.createI420(640, 360, 640, 320, 320);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(pool.budgetBytes(640, 360), 50'000'000 - 460'800);
  EXPECT_EQ(pool.freeBytes(), 50'000'000);
  EXPECT_EQ(pool.pooledBytes(), 460'800);
  ExpectBalanced(&pool, {{640, 360}});
}

TEST(FrameBufferPoolTest, ReusesOnlyIdleBuffersWithTheAskedStrides) {
  FakeProbe probe(100'000'000);
  FrameBufferPool pool(&probe);
  rtc::scoped_refptr<I420Buffer> first = pool.createI420(640, 360, 640, 320, 320);
  I420Buffer* const first_address = first.get();
  {
    VideoFrame frame(first, kVideoRotation_0, 0);
    first = nullptr;
    // Still held by the frame: a second request makes a new buffer.
    rtc::scoped_refptr<I420Buffer> second = pool.createI420(640, 360, 640, 320, 320);
    EXPECT_NE(second.get(), first_address);
  }
  rtc::scoped_refptr<I420Buffer> third = pool.createI420(640, 360, 640, 320, 320);
  EXPECT_EQ(third.get(), first_address);
  third = nullptr;
  // Wider rows are never served from a default-stride buffer.
  rtc::scoped_refptr<I420Buffer> wide = pool.createI420(640, 360, 704, 352, 352);
  ASSERT_TRUE(wide);
  EXPECT_NE(wide.get(), first_address);
  EXPECT_EQ(wide->StrideY(), 704);
  EXPECT_EQ(pool.pooledBytes(), 3 * 460'800);
}

// The monotonic clock as the test moves it.
class FakeClock : public rtc::ClockSource {
 public:
  FakeClock() : previous_(rtc::SetClockForTesting(this)) {}
  ~FakeClock() override { rtc::SetClockForTesting(previous_); }
  int64_t NowNanos() const override { return now_ns_.load(); }
  void AdvanceMs(int64_t ms) { now_ns_.fetch_add(ms * 1'000'000); }

 private:
  const rtc::ClockSource* const previous_;
  std::atomic<int64_t> now_ns_{1'000'000'000};
};

// A moment with many frames in flight leaves its buffers only until a
// window of kIdleWindowMs has passed with fewer in use: the list then keeps
// that window's peak and one spare.
TEST(FrameBufferPoolTest, IdleBuffersBeyondTheLastWindowsPeakAreFreed) {
  FakeClock clock;
  FakeProbe probe(100'000'000);
  FrameBufferPool pool(&probe);
  constexpr int64_t kOne = 2 * 64 * 64;
  auto acquire = [&] { return pool.createI420(64, 64, 64, 32, 32); };
  {
    std::vector<rtc::scoped_refptr<I420Buffer>> burst;
    for (int i = 0; i < 6; ++i) burst.push_back(acquire());
  }
  EXPECT_EQ(pool.pooledBytes(), 6 * kOne);
  // One frame at a time for two windows: the burst's window keeps all six,
  // the next (peak 1) keeps two.
  for (int step = 1; step <= 9; ++step) {
    clock.AdvanceMs(FrameBufferPool::kIdleWindowMs / 4);
    rtc::scoped_refptr<I420Buffer> one = acquire();
    ASSERT_TRUE(one);
    EXPECT_EQ(pool.pooledBytes(), (step < 8 ? 6 : 2) * kOne) << "step " << step;
  }
  ExpectBalanced(&pool, {{64, 64}});
  // Buffers in use are never freed, however long the window.
  std::vector<rtc::scoped_refptr<I420Buffer>> held;
  for (int i = 0; i < 4; ++i) held.push_back(acquire());
  clock.AdvanceMs(3 * FrameBufferPool::kIdleWindowMs);
  held.push_back(acquire());
  EXPECT_EQ(pool.pooledBytes(), 5 * kOne);
  ExpectBalanced(&pool, {{64, 64}});
}

// A user that keeps its own buffers (a decoder reusing its pictures') asks
// the pool for none while other sizes are asked for every frame: a list
// that has gone a whole window unasked frees its idle buffers at the pool's
// next look (once a window), in either list kind; a list asked within the
// window keeps them, and held buffers stay.
TEST(FrameBufferPoolTest, AListUnaskedForAWindowFreesItsIdleBuffers) {
  FakeClock clock;
  FakeProbe probe(100'000'000);
  FrameBufferPool pool(&probe);
  constexpr int64_t kSmall = 2 * 64 * 64;
  constexpr int64_t kLarge = 2 * 128 * 128;
  constexpr int64_t kCarrier = 2 * 32 * 32;
  std::vector<rtc::scoped_refptr<I420Buffer>> large;
  for (int i = 0; i < 5; ++i) large.push_back(pool.createI420(128, 128, 128, 64, 64));
  pool.createI422(32, 32);  // idle at once
  large.resize(2);          // three idle, two held
  EXPECT_EQ(pool.buffersInUse(), 2u);
  // The small size is asked for at every step, the carrier at the first.
  struct Step {
    bool ask_carrier;
    int64_t expected_bytes;
  };
  const Step steps[] = {
      {true, kSmall + 5 * kLarge + kCarrier},
      // The look a window after the first request: the large list was last
      // asked of then; the carrier half a window ago.
      {false, kSmall + 2 * kLarge + kCarrier},
      {false, kSmall + 2 * kLarge + kCarrier},
      // The next look.
      {false, kSmall + 2 * kLarge},
  };
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    clock.AdvanceMs(FrameBufferPool::kIdleWindowMs / 2);
    ASSERT_TRUE(pool.createI420(64, 64, 64, 32, 32));
    if (steps[i].ask_carrier) {
      ASSERT_TRUE(pool.createI422(32, 32));
    }
    EXPECT_EQ(pool.pooledBytes(), steps[i].expected_bytes) << "step " << i;
  }
  EXPECT_EQ(pool.buffersInUse(), 2u);
  ExpectBalanced(&pool, {{64, 64}, {128, 128}, {32, 32}});
  // Asked again, the list makes what it needs afresh.
  large.push_back(pool.createI420(128, 128, 128, 64, 64));
  EXPECT_EQ(pool.buffersInUse(), 3u);
  EXPECT_EQ(pool.pooledBytes(), kSmall + 3 * kLarge);
}

// The buffers a slow moment left go to the picture-block reserve, where they
// wait for a picture of their size. A steady call is then served from the
// pool's own buffers and asks the reserve for no block and gives it none
// back: the pool's look once a window is what returns the waiting blocks
// to the system, each of its pages with it.
TEST(FrameBufferPoolTest, BlocksItLetGoLeaveTheReserveOnceTheyWaitedTooLong) {
  if (!PictureBlockReserve::keepsBlocks()) GTEST_SKIP() << "blocks come from the heap here";
  PictureBlockReserve* reserve = PictureBlockReserve::Instance();
  FakeProbe probe(100'000'000);
  // Made before the clock and so gone after it: the buffers it holds at the
  // end wait in the reserve stamped on the real clock, as other cases expect.
  FrameBufferPool pool(&probe);
  FakeClock clock;
  // The reserve is the process's: what earlier cases left waiting goes, by
  // a clock far past any stamp.
  clock.AdvanceMs(int64_t{1} << 40);
  reserve->releaseExpired();
  ASSERT_EQ(reserve->waitingBlocks(), 0u);
  auto acquire = [&] { return pool.createI420(640, 360, 640, 320, 320); };
  {
    std::vector<rtc::scoped_refptr<I420Buffer>> burst;
    for (int i = 0; i < 4; ++i) burst.push_back(acquire());
    for (const auto& buffer : burst) std::memset(buffer->MutableDataY(), 1, 640 * 360);
  }
  // One frame at a time: the window after the burst's trims the list to two,
  // and the two blocks it lets go wait in the reserve.
  int64_t trimmed_at_ms = -1;
  for (int step = 0; step < 12 && trimmed_at_ms < 0; ++step) {
    clock.AdvanceMs(FrameBufferPool::kIdleWindowMs / 4);
    ASSERT_TRUE(acquire());
    if (pool.pooledBytes() == 2 * 460'800) trimmed_at_ms = rtc::ClockNowMillis();
  }
  ASSERT_GE(trimmed_at_ms, 0) << "the list was never trimmed";
  EXPECT_EQ(reserve->waitingBlocks(), 2u);
  FrameBufferPool::ListCount lists[2];
  ASSERT_EQ(pool.listCounts(lists, 2), 1u);
  EXPECT_EQ(lists[0].width, 640);
  EXPECT_EQ(lists[0].height, 360);
  EXPECT_EQ(lists[0].kind, 0);
  EXPECT_EQ(lists[0].buffers, 2u);
  EXPECT_EQ(lists[0].inUse, 0u);
  // Frames go on from the two the list kept, which touches the reserve no
  // more; past the wait (and the pool's next look) the blocks are gone.
  while (rtc::ClockNowMillis() - trimmed_at_ms <
         PictureBlockReserve::kWaitMs + FrameBufferPool::kIdleWindowMs) {
    clock.AdvanceMs(FrameBufferPool::kIdleWindowMs / 4);
    ASSERT_TRUE(acquire());
  }
  EXPECT_EQ(pool.pooledBytes(), 2 * 460'800);
  EXPECT_EQ(reserve->waitingBlocks(), 0u);
}

TEST(FrameBufferPoolTest, ReleaseIdleFreesOnlyIdleBuffersOfItsList) {
  FakeProbe probe(100'000'000);
  FrameBufferPool pool(&probe);
  rtc::scoped_refptr<I420Buffer> held = pool.createI420(320, 240, 320, 160, 160);
  pool.createI420(320, 240, 320, 160, 160);  // idle at once
  rtc::scoped_refptr<I422Buffer> carrier = pool.createI422(320, 480);
  carrier = nullptr;  // idle, in the second list
  const int64_t before = pool.pooledBytes();
  pool.releaseIdleI420();
  EXPECT_EQ(pool.pooledBytes(), before - 2 * 320 * 240);
  pool.releaseIdleSecond();
  EXPECT_EQ(pool.pooledBytes(), before - 2 * 320 * 240 - 2 * 320 * 480);
  EXPECT_EQ(held->width(), 320);  // untouched
  ExpectBalanced(&pool, {{320, 240}, {320, 480}});
}

TEST(FrameBufferPoolTest, BudgetsMoveBetweenSizesAndTheLimitBinds) {
  // 4 MB of headroom: a 1000x1000 buffer (2 MB accounted) needs all of it.
  FakeProbe probe(4'000'000);
  FrameBufferPool pool(&probe);
  rtc::scoped_refptr<I420Buffer> small = pool.createI420(100, 100, 100, 50, 50);
  ASSERT_TRUE(small);
  EXPECT_EQ(pool.budgetBytes(100, 100), 2'000'000 - 20'000);
  // The small size's budget is taken back for the large one.
  rtc::scoped_refptr<I420Buffer> large = pool.createI420(1000, 1000, 1000, 500, 500);
  ASSERT_TRUE(large);
  ExpectBalanced(&pool, {{100, 100}, {1000, 1000}});
  // No room for a second large buffer while both are held...
  EXPECT_FALSE(pool.createI420(1000, 1000, 1000, 500, 500));
  EXPECT_FALSE(pool.createI420(1001, 1000, 1002, 501, 501));
  // ...until the idle small one is purged... still not enough for 2 MB more.
  small = nullptr;
  EXPECT_FALSE(pool.createI420(1001, 1000, 1002, 501, 501));
  ExpectBalanced(&pool, {{100, 100}, {1000, 1000}, {1001, 1000}});
  // Releasing the large buffer makes room again.
  large = nullptr;
  EXPECT_TRUE(pool.createI420(1001, 1000, 1002, 501, 501));
  ExpectBalanced(&pool, {{100, 100}, {1000, 1000}, {1001, 1000}});
}

TEST(FrameBufferPoolTest, DeviceShortOfMemoryRefusesNewBuffers) {
  FakeProbe probe(-10 * kMiB);  // 40 MiB in all
  FrameBufferPool pool(&probe);
  EXPECT_FALSE(pool.createI420(64, 64, 64, 32, 32));
  EXPECT_EQ(pool.pooledBytes(), 0);
}

// A picture larger than the address space passes a budget this large, but
// no mapping holds it: the pool refuses it as it refuses one over the
// limit, keeps no buffer for it and still serves the next size.
TEST(FrameBufferPoolTest, APictureTheSystemHasNoMemoryForIsRefused) {
  if (!PictureBlockReserve::keepsBlocks()) GTEST_SKIP() << "the heap allocator stops the test";
  if (sizeof(size_t) < 8) GTEST_SKIP() << "a 32-bit size cannot hold such a picture's bytes";
  FakeProbe probe(int64_t{1} << 53);
  FrameBufferPool pool(&probe);
  constexpr int kSide = 1 << 24;  // each plane's rows past 2^47 bytes
  EXPECT_FALSE(pool.createI420(kSide, kSide, kSide, kSide / 2, kSide / 2));
  EXPECT_FALSE(pool.createI422(kSide, kSide));
  EXPECT_FALSE(pool.createRaw(kRawPixelRGBA, kSide, kSide));
  EXPECT_EQ(pool.pooledBytes(), 0);
  EXPECT_EQ(pool.buffersInUse(), 0u);
  rtc::scoped_refptr<I420Buffer> next = pool.createI420(640, 360, 640, 320, 320);
  ASSERT_TRUE(next);
  EXPECT_EQ(pool.pooledBytes(), 460'800);
  ExpectBalanced(&pool, {{kSide, kSide}, {640, 360}});
}

// The accounted bytes are 2 x w x h a buffer, written or not; the resident
// ones are the pages a buffer's block holds, which come in as they are
// written: none for a new block, the luma's after the luma is, the whole
// block's after all of it is. Sizes here are ones no other test uses, so
// that no block that waited for reuse with its pages in comes back.
TEST(FrameBufferPoolTest, ResidentBytesAreThePagesTheBlocksHoldNotTheAccountedOnes) {
  FakeProbe probe(100'000'000);
  FrameBufferPool pool(&probe);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto pages_of = [page](size_t bytes) { return (bytes + page - 1) / page * page; };
  const bool own = PictureBlockReserve::keepsBlocks();
  struct Case {
    int width;
    int height;
  };
  // One block mapped for itself, one from the heap (under kMinBytes).
  for (const Case& c : {Case{722, 406}, Case{162, 92}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    rtc::scoped_refptr<I420Buffer> buffer =
        pool.createI420(c.width, c.height, c.width, (c.width + 1) / 2, (c.width + 1) / 2);
    ASSERT_TRUE(buffer);
    const size_t block =
        I420Buffer::BlockSize(c.height, buffer->StrideY(), buffer->StrideU(), buffer->StrideV());
    const bool mapped = own && block >= PictureBlockReserve::kMinBytes;
    const size_t luma = static_cast<size_t>(buffer->StrideY()) * c.height;
    if (mapped) {
      EXPECT_EQ(pool.pooledResidentBytes(), 0);
    }
    std::memset(buffer->MutableDataY(), 16, luma);
    if (mapped) {
      EXPECT_EQ(pool.pooledResidentBytes(), static_cast<int64_t>(pages_of(luma)));
    }
    std::memset(buffer->MutableDataY(), 16, block);
    const int64_t resident = pool.pooledResidentBytes();
    if (mapped) {
      EXPECT_EQ(resident, static_cast<int64_t>(pages_of(block)));
    } else {
      // The pages it shares with its neighbours are not counted.
      EXPECT_LE(resident, static_cast<int64_t>(block));
      EXPECT_GE(resident, static_cast<int64_t>(block - 2 * page));
    }
    EXPECT_EQ(pool.pooledBytes(), 2 * c.width * c.height);
    EXPECT_EQ(static_cast<int64_t>(buffer->residentBytes()), resident);
    buffer = nullptr;
    pool.releaseIdleI420();
    EXPECT_EQ(pool.pooledResidentBytes(), 0);
  }
}

TEST(FrameBufferPoolTest, ReleaseWhileOtherThreadsAcquire) {
  FakeProbe probe(200'000'000);
  FrameBufferPool pool(&probe);
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, &created, t] {
      for (int i = 0; i < 200; ++i) {
        rtc::scoped_refptr<I420Buffer> buffer =
            pool.createI420(64 + 2 * (t % 2), 48, 64 + 2 * (t % 2), 33, 33);
        if (buffer) {
          buffer->MutableDataY()[0] = static_cast<uint8_t>(i);
          ++created;
        }
      }
    });
  }
  threads.emplace_back([&pool] {
    for (int i = 0; i < 200; ++i) {
      pool.releaseIdleI420();
      pool.releaseIdleSecond();
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(created.load(), 800);
  pool.releaseIdleI420();
  EXPECT_EQ(pool.pooledBytes(), 0);
  ExpectBalanced(&pool, {{64, 48}, {66, 48}});
}

TEST(MemoryProbeTest, ParsesMemAvailable) {
  EXPECT_EQ(ParseMemAvailable("MemTotal:  1000 kB\nMemFree: 20 kB\nMemAvailable:    300 kB\n"),
            300 * 1024);
  EXPECT_EQ(ParseMemAvailable("MemTotal: 1000 kB\n"), 0);
  EXPECT_EQ(ParseMemAvailable("garbage line\nMemAvailable: 5 kB\n"), 0);  // stops at no ':'
  EXPECT_EQ(ParseMemAvailable("MemTotal:\nMemAvailable: 5 kB\n"), 0);     // stops at no value
  EXPECT_EQ(ParseMemAvailable(""), 0);
}

TEST(MemoryProbeTest, ReaderCachesAndFallsBack) {
  char path[] = "/tmp/qovix_meminfo_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "MemTotal: 1000 kB\nMemAvailable: 777 kB\n";
  AvailableMemoryReader reader(path);
  EXPECT_EQ(reader.Read(), 777 * 1024);
  std::ofstream(path) << "MemTotal: 1000 kB\nMemAvailable: 1 kB\n";
  EXPECT_EQ(reader.Read(), 777 * 1024);  // within 2000 ms: cached, file not read
  EXPECT_EQ(reader.reads(), 1);

  std::ofstream(path) << "MemTotal: 1000 kB\n";
  AvailableMemoryReader without_line(path);
  EXPECT_EQ(without_line.Read(), GetTotalPhysicalMemory());
  AvailableMemoryReader missing("/nonexistent/meminfo");
  EXPECT_EQ(missing.Read(), GetTotalPhysicalMemory());
  unlink(path);
  EXPECT_GT(GetTotalPhysicalMemory(), 0);
  EXPECT_GT(GetAvailableMemory(), 0);
}

}  // namespace
}  // namespace webrtc
