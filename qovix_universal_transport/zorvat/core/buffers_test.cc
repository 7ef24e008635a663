#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"
#include "qovix_universal_transport/zorvat/core/guarded_object.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

RefBufferSlice SliceOf(const std::string& text) {
  return RefBufferSlice(RefBuffer::CreateCopy(text.data(), static_cast<uint32_t>(text.size())));
}

std::string Text(const BufferSliceList& list) {
  const std::vector<uint8_t> bytes = list.Flatten();
  return std::string(bytes.begin(), bytes.end());
}

TEST(BufferSliceListTest, FlattensFromTheLastSliceToTheFirst) {
  BufferSliceList list;
  list.Append(SliceOf("A"));
  list.Append(SliceOf("BB"));
  list.Append(SliceOf("CCC"));
  EXPECT_EQ(Text(list), "CCCBBA");
  EXPECT_EQ(list.total_length(), 6u);
  // Into a reused buffer: longer and shorter old contents are replaced, an
  // empty list empties it.
  for (const std::string& old : {std::string("0123456789"), std::string("x"), std::string()}) {
    std::vector<uint8_t> out(old.begin(), old.end());
    list.FlattenInto(&out);
    EXPECT_EQ(std::string(out.begin(), out.end()), "CCCBBA") << old;
    BufferSliceList().FlattenInto(&out);
    EXPECT_TRUE(out.empty());
  }

  // Storage grows 4 -> 8 -> 16, keeping every slice.
  list.Append(SliceOf("D"));
  EXPECT_EQ(list.capacity(), 4u);
  list.Append(SliceOf("E"));
  EXPECT_EQ(list.capacity(), 8u);
  for (const char* s : {"F", "G", "H"}) list.Append(SliceOf(s));
  EXPECT_EQ(list.capacity(), 8u);
  list.Append(SliceOf("I"));
  EXPECT_EQ(list.capacity(), 16u);
  EXPECT_EQ(Text(list), "IHGFEDCCCBBA");

  // Copies share buffers, moves leave the source empty.
  BufferSliceList copy = list;
  EXPECT_EQ(copy.slice(0).buffer()->ref_count(), 2);
  BufferSliceList moved = std::move(list);
  EXPECT_EQ(list.count(), 0u);  // NOLINT(bugprone-use-after-move): the state after a move
  EXPECT_EQ(list.total_length(), 0u);
  EXPECT_EQ(Text(moved), Text(copy));
  BufferSliceList small(SliceOf("x"));
  small = std::move(moved);
  EXPECT_EQ(Text(small), "IHGFEDCCCBBA");

  list.Assign(SliceOf("new"));
  EXPECT_EQ(Text(list), "new");
  list.Assign(RefBufferSlice());
  EXPECT_EQ(list.count(), 0u);
}

TEST(BufferSliceListTest, ConstructorsAndSliceBounds) {
  BufferSliceList empty_copy("", 0);
  EXPECT_EQ(empty_copy.count(), 1u);
  EXPECT_EQ(empty_copy.total_length(), 0u);
  EXPECT_TRUE(empty_copy.Flatten().empty());
  EXPECT_EQ(BufferSliceList(static_cast<RefBuffer*>(nullptr)).count(), 0u);
  EXPECT_EQ(BufferSliceList(RefBufferSlice()).count(), 0u);
  EXPECT_EQ(Text(BufferSliceList("abc", 3)), "abc");

  RefBufferSlice slice = SliceOf(std::string(50, 'z'));
  slice.SetLength(100);
  EXPECT_EQ(slice.end(), 50u);
  RefBufferSlice four = SliceOf("four");
  four.RemovePrefix(10);
  EXPECT_TRUE(four.empty());

  // Two slices over one buffer: the buffer lives until the second goes.
  RefBuffer* shared = RefBuffer::CreateCopy("xy", 2);
  auto first = std::make_unique<RefBufferSlice>(shared);
  auto second = std::make_unique<RefBufferSlice>(shared);
  first.reset();
  EXPECT_EQ(shared->ref_count(), 1);
  second.reset();  // Frees it; AddressSanitizer reports a leak otherwise.
}

TEST(BufferSliceListTest, AssignPartCutsAndReusesItsSlice) {
  const RefBufferSlice packet = SliceOf("headerpayload");
  BufferSliceList list;
  list.Append(SliceOf("old"));
  list.Append(SliceOf("older"));
  list.AssignPart(packet, 6, 7);
  EXPECT_EQ(Text(list), "payload");
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(packet.buffer()->ref_count(), 2);
  // Again on the same buffer: the list keeps its one reference.
  list.AssignPart(packet, 0, 6);
  EXPECT_EQ(Text(list), "header");
  EXPECT_EQ(list.total_length(), 6u);
  EXPECT_EQ(packet.buffer()->ref_count(), 2);
  // Cut past the end: what is there; cut to nothing: an empty list that
  // holds no reference.
  list.AssignPart(packet, 10, 100);
  EXPECT_EQ(Text(list), "oad");
  list.AssignPart(packet, 13, 5);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(packet.buffer()->ref_count(), 1);
}

TEST(BufferSliceListTest, RefusesBuffersAboveFourMegabytes) {
  testing::LogCapture log;
  RefBuffer* big = RefBuffer::Create(kMaxRefBufferSliceLength + 1);
  ASSERT_NE(big, nullptr);
  BufferSliceList list(big);  // Released, not leaked.
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.total_length(), 0u);
  std::vector<uint8_t> bytes(kMaxRefBufferSliceLength + 1);
  EXPECT_EQ(BufferSliceList(bytes.data(), bytes.size()).count(), 0u);
  RefBuffer* exact = RefBuffer::Create(kMaxRefBufferSliceLength);
  EXPECT_EQ(BufferSliceList(exact).total_length(), kMaxRefBufferSliceLength);
  EXPECT_EQ(log.count("buffer slice list refuses"), 2);
}

class Tracked : public GuardedObject {
 public:
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  ~Tracked() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(GuardedObjectTest, DestructionWaitsForTheOutermostScope) {
  int destroyed = 0;
  DestroyOrDefer(new Tracked(&destroyed));
  EXPECT_EQ(destroyed, 1);

  auto* object = new Tracked(&destroyed);
  {
    CallbackScope outer(object);
    {
      CallbackScope inner(object);
      DestroyOrDefer(object);
      EXPECT_TRUE(object->delete_pending());
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(object->in_callback());
  }
  EXPECT_EQ(destroyed, 2);

  auto* kept = new Tracked(&destroyed);
  { CallbackScope scope(kept); }
  EXPECT_FALSE(kept->in_callback());
  EXPECT_EQ(destroyed, 2);
  DestroyOrDefer(kept);
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
