// Our Reed-Solomon shards against zfec (Debian's python3-zfec), over every
// erasure pattern of small shapes: both must recover exactly the same
// patterns. zfec's parity differs from ours, so only recoverability is
// compared; the content of what we rebuild is checked against the message.
#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/reed_solomon_shards.h"
#include "qovix_universal_transport/zorvat/core/transport_text.h"
#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace zorvat {
namespace {

struct Case {
  int k;
  int m;
  std::string message;
  uint32_t missing;  // bit i: shard i lost
};

// Whether our decoder rebuilds the message from the shards not in `missing`.
bool OursRecovers(const Case& c) {
  const std::vector<std::string> shards = ReedSolomonEncode(c.message, c.k, c.m);
  if (shards.empty()) return false;
  std::map<uint8_t, std::string> held;
  for (int i = 0; i < c.k + c.m; ++i) {
    if ((c.missing & (1u << i)) == 0) held[static_cast<uint8_t>(i)] = shards[i];
  }
  const std::string out = ReedSolomonDecode(held, c.k, c.m);
  if (out.empty()) return false;
  const size_t n = shards[0].size();
  std::string padded = c.message;
  padded.resize(n * static_cast<size_t>(c.k), '\0');
  return out.compare(0, padded.size(), padded) == 0;
}

std::string Argument(const Case& c) {
  std::string missing;
  for (int i = 0; i < c.k + c.m; ++i) {
    if ((c.missing & (1u << i)) == 0) continue;
    if (!missing.empty()) missing += ',';
    missing += std::to_string(i);
  }
  return std::to_string(c.k) + ":" + std::to_string(c.m) + ":" + HexEncode(c.message) + ":" +
         missing;
}

TEST(RsZfecPeerTest, SameErasurePatternsRecover) {
  struct Shape {
    int k;
    int m;
    size_t length;
  };
  const Shape shapes[] = {{1, 1, 1},  {2, 1, 5},  {3, 3, 17}, {4, 2, 9},
                          {2, 5, 40}, {5, 0, 11}, {1, 4, 3}};
  std::vector<Case> cases;
  for (const Shape& shape : shapes) {
    std::string message;
    for (size_t i = 0; i < shape.length; ++i) {
      message.push_back(static_cast<char>(0x35 * (i + 1) + shape.k));
    }
    const int total = shape.k + shape.m;
    for (uint32_t missing = 0; missing < (1u << total); ++missing) {
      cases.push_back({shape.k, shape.m, message, missing});
    }
  }
  // Debian's interpreter, where python3-zfec lives.
  std::vector<std::string> argv{"/usr/bin/python3",
                                QOVIX_SOURCE_ROOT "/testing/transport/rs_zfec_check.py"};
  for (const Case& c : cases) argv.push_back(Argument(c));
  testing::PeerProcess peer;
  ASSERT_TRUE(peer.start(argv));
  ASSERT_EQ(peer.wait(std::chrono::seconds(60)), 0) << peer.errorOutput();
  std::istringstream lines(peer.output());
  std::string line;
  size_t recovered = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(std::getline(lines, line)) << Argument(c);
    const bool theirs = line == "1";
    EXPECT_EQ(OursRecovers(c), theirs) << Argument(c);
    if (theirs) ++recovered;
  }
  EXPECT_FALSE(std::getline(lines, line));
  // Both outcomes occur.
  EXPECT_GT(recovered, 100u);
  EXPECT_GT(cases.size() - recovered, 100u);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
