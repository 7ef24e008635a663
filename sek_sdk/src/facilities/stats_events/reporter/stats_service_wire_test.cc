#include "sek_sdk/src/facilities/stats_events/reporter/stats_service_wire.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

std::vector<std::string> datagramsOf(const std::string& text, uint32_t sequence) {
  std::vector<std::string> out;
  forEachStatsServiceDatagram(StatsServiceMessageKind::kStatsDump, sequence, text,
                              [&out](const uint8_t* data, size_t size) {
                                out.emplace_back(reinterpret_cast<const char*>(data), size);
                              });
  return out;
}

TEST(StatsServiceWireTest, FragmentsByLength) {
  struct Case {
    size_t length;
    std::vector<uint32_t> fragmentLengths;
  };
  const std::vector<Case> cases = {
      {0, {}}, {1, {1}}, {1024, {1024}}, {1025, {1024, 1}}, {3000, {1024, 1024, 952}}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.length);
    std::string text(test.length, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    const std::vector<std::string> datagrams = datagramsOf(text, 0xABCD1234);
    ASSERT_EQ(datagrams.size(), test.fragmentLengths.size());
    EXPECT_EQ(statsServiceFragmentCount(test.length), test.fragmentLengths.size());
    std::string joined;
    for (size_t i = 0; i < datagrams.size(); ++i) {
      ASSERT_EQ(datagrams[i].size(), kStatsServiceDatagramSize);
      // The magic's bytes as they stand on the wire.
      EXPECT_EQ(datagrams[i].substr(0, 4), "LDXQ");
      StatsServiceHeader header;
      ASSERT_TRUE(readStatsServiceHeader(reinterpret_cast<const uint8_t*>(datagrams[i].data()),
                                         datagrams[i].size(), &header));
      EXPECT_EQ(header.kind, 1u);
      EXPECT_EQ(header.sequence, 0xABCD1234u);
      EXPECT_EQ(header.fragmentCount, datagrams.size());
      EXPECT_EQ(header.fragmentIndex, i);
      EXPECT_EQ(header.fragmentLength, test.fragmentLengths[i]);
      joined += datagrams[i].substr(kStatsServiceHeaderSize, header.fragmentLength);
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(StatsServiceWireTest, HeaderReaderRefusesBrokenDatagrams) {
  std::string good = datagramsOf("hello", 7).front();
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
    size_t size;
  };
  const std::vector<Case> cases = {
      {"short", 0, 0x5158444C, 1047},  {"magic", 0, 0x5158444D, 1048},
      {"no fragments", 12, 0, 1048},   {"index past count", 16, 1, 1048},
      {"empty fragment", 20, 0, 1048}, {"fragment too long", 20, 1025, 1048},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string bad = good;
    memcpy(&bad[test.offset], &test.value, 4);
    StatsServiceHeader header;
    EXPECT_FALSE(
        readStatsServiceHeader(reinterpret_cast<const uint8_t*>(bad.data()), test.size, &header));
  }
}

TEST(StatsServiceWireTest, ParsesRequests) {
  struct Case {
    const char* text;
    bool parses;
    const char* name;
    std::map<std::string, std::string> params;
  };
  const std::vector<Case> cases = {
      {R"({"req": "enum"})", true, "enum", {}},
      {R"({"req": "Enum"})", true, "Enum", {}},
      {R"({"REQ": "enum"})", true, "", {}},
      {R"({"req": 5})", true, "", {}},
      {R"({"req": "x", "params": {"a": "b", "n": 3, "o": {"k": [1, 2]}, "a": "c"}})",
       true,
       "x",
       {{"a", "c"}, {"n", "3"}, {"o", "{\"k\":[1,2]}"}}},
      {R"({"req": "x", "params": [1]})", true, "x", {}},
      {R"(["req"])", false, "", {}},
      {R"({"req": "x")", false, "", {}},
      {"", false, "", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    StatsServiceRequest request;
    EXPECT_EQ(parseStatsServiceRequest(reinterpret_cast<const uint8_t*>(test.text),
                                       strlen(test.text), &request),
              test.parses);
    EXPECT_EQ(request.name, test.name);
    EXPECT_EQ(request.params, test.params);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
