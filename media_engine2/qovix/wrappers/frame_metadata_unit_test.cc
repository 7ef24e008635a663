#include "media_engine2/qovix/wrappers/frame_metadata_unit.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

std::vector<uint8_t> pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  // Zero runs force emulation prevention inside the unit.
  for (size_t i = 0; i < length; ++i) bytes[i] = (i % 5 < 3) ? 0 : static_cast<uint8_t>(i);
  return bytes;
}

TEST(FrameMetadataUnitTest, RoundTripsAndCodesLengthsAsFfRuns) {
  struct Case {
    size_t length;
    std::vector<uint8_t> sizeBytes;
  };
  const Case cases[] = {{0, {0x00}},         {1, {0x01}},         {254, {0xfe}},
                        {255, {0xff, 0x00}}, {300, {0xff, 0x2d}}, {600, {0xff, 0xff, 0x5a}}};
  for (const Case& c : cases) {
    // Bytes without zero runs keep the header readable before unescaping.
    const std::vector<uint8_t> plain(c.length, 0x11);
    const std::vector<uint8_t> unit = buildFrameMetadataUnit(plain.data(), plain.size());
    ASSERT_GE(unit.size(), 3 + c.sizeBytes.size()) << c.length;
    EXPECT_EQ(unit[0], 6);
    EXPECT_EQ(unit[1], 0x65);
    EXPECT_EQ(std::vector<uint8_t>(unit.begin() + 2, unit.begin() + 2 + c.sizeBytes.size()),
              c.sizeBytes)
        << c.length;
    EXPECT_EQ(unit.back(), 0x80);

    const std::vector<uint8_t> metadata = pattern(c.length);
    const std::vector<uint8_t> escaped = buildFrameMetadataUnit(metadata.data(), metadata.size());
    absl::optional<std::vector<uint8_t>> parsed =
        parseFrameMetadataUnit(escaped.data(), escaped.size());
    ASSERT_TRUE(parsed.has_value()) << c.length;
    EXPECT_EQ(*parsed, metadata);
  }
}

TEST(FrameMetadataUnitTest, RefusesMalformedUnits) {
  const std::vector<uint8_t> good = buildFrameMetadataUnit(pattern(20).data(), 20);
  struct Case {
    const char* name;
    std::vector<uint8_t> unit;
  };
  std::vector<uint8_t> other_type = good;
  other_type[1] = 100;
  std::vector<uint8_t> bad_trailer(good.begin(), good.end() - 1);
  bad_trailer.push_back(0x81);
  std::vector<uint8_t> too_long = good;
  too_long[2] = 200;  // claims more payload than the unit holds
  std::vector<uint8_t> no_trailer(good.begin(), good.end() - 1);
  const Case cases[] = {{"other payload type", other_type},
                        {"trailing byte not 0x80", bad_trailer},
                        {"size past the end", too_long},
                        {"size reaching the end", no_trailer},
                        {"header only", {6}},
                        {"type run without end", {6, 0xff, 0xff}},
                        {"empty", {}}};
  for (const Case& c : cases) {
    EXPECT_FALSE(parseFrameMetadataUnit(c.unit.data(), c.unit.size()).has_value()) << c.name;
  }
}

TEST(FrameMetadataUnitTest, FindsTheFirstMetadataUnitOfAnAccessUnit) {
  const std::vector<uint8_t> metadata = {1, 2, 3, 0, 0, 1, 9};
  const std::vector<uint8_t> unit = buildFrameMetadataUnit(metadata.data(), metadata.size());
  std::vector<uint8_t> other_sei = unit;
  other_sei[1] = 5;  // an SEI of another payload type comes first
  std::vector<uint8_t> access_unit = {0, 0, 0, 1, 0x09, 0xf0};
  access_unit.insert(access_unit.end(), {0, 0, 0, 1});
  access_unit.insert(access_unit.end(), other_sei.begin(), other_sei.end());
  access_unit.insert(access_unit.end(), {0, 0, 0, 1});
  access_unit.insert(access_unit.end(), unit.begin(), unit.end());
  access_unit.insert(access_unit.end(), {0, 0, 0, 1, 0x65, 0x88, 0x84});
  absl::optional<FoundFrameMetadata> found =
      findFrameMetadata(access_unit.data(), access_unit.size());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->metadata, metadata);
  EXPECT_EQ(found->unitSize, unit.size() + 4);

  const std::vector<uint8_t> no_sei = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x41, 0x9a};
  EXPECT_FALSE(findFrameMetadata(no_sei.data(), no_sei.size()).has_value());
  EXPECT_FALSE(findFrameMetadata(nullptr, 0).has_value());
}

}  // namespace
}  // namespace webrtc
