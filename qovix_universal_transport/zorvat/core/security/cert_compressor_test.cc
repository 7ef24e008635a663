#include "qovix_universal_transport/zorvat/core/security/cert_compressor.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace zorvat {
namespace {

// Certificate-like bytes: fragments of the common block between random runs.
std::string FakeCertificate(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::string certificate;
  while (certificate.size() < size) {
    const size_t at = random() % (kCommonCertSubstringsSize - 40);
    certificate.append(kCommonCertSubstrings + at, 8 + random() % 32);
    for (int i = 0; i < 24; ++i) certificate.push_back(static_cast<char>(random()));
  }
  certificate.resize(size);
  return certificate;
}

std::vector<std::string> Chain() {
  return {FakeCertificate(1, 1400), FakeCertificate(2, 1100), FakeCertificate(3, 900)};
}

std::string Le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Python's zlib as the peer: inflates `stream` with `dictionary`, or
// deflates `content` with it.
class PythonZlib {
 public:
  std::string Run(const std::string& mode, const std::string& dictionary,
                  const std::string& input) {
    Write("dict.bin", dictionary);
    Write("in.bin", input);
    const std::string script =
        "import sys, zlib\n"
        "d = open(sys.argv[2], 'rb').read()\n"
        "data = open(sys.argv[3], 'rb').read()\n"
        "if sys.argv[1] == 'inflate':\n"
        "    z = zlib.decompressobj(zdict=d)\n"
        "    out = z.decompress(data) + z.flush()\n"
        "    assert z.eof and not z.unused_data\n"
        "else:\n"
        "    z = zlib.compressobj(9, zlib.DEFLATED, 15, 9, zlib.Z_DEFAULT_STRATEGY, d)\n"
        "    out = z.compress(data) + z.flush()\n"
        "open(sys.argv[4], 'wb').write(out)\n";
    Write("peer.py", script);
    testing::PeerRun run =
        // Debian's python3: the one scripts/install-deps.sh installs.
        testing::runPeer(
            {"/usr/bin/python3", folder_.file("peer.py"), mode, folder_.file("dict.bin"),
             folder_.file("in.bin"), folder_.file("out.bin")},
            std::chrono::seconds(60));
    EXPECT_EQ(run.exit_code, 0) << run.error_output;
    std::ifstream in(folder_.file("out.bin"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_.file(name), std::ios::binary) << bytes;
  }

  testing::ScopedTempDir folder_{"qovix_zlib_peer"};
};

std::string Content(const std::vector<std::string>& chain) {
  std::string content;
  for (const std::string& certificate : chain) content += Le32(certificate.size()) + certificate;
  return content;
}

TEST(CertCompressorTest, InterworksWithPythonZlibAndItsDictionary) {
  const std::vector<std::string> chain = Chain();
  const std::string compressed = CertCompressor::CompressChain(chain, "", "", nullptr);
  ASSERT_GT(compressed.size(), 8u);
  EXPECT_EQ(compressed.substr(0, 4), std::string("\x01\x01\x01\x00", 4));
  const std::string content = Content(chain);
  EXPECT_EQ(compressed.substr(4, 4), Le32(content.size()));
  EXPECT_LT(compressed.size(), content.size());
  // The zlib header names a preset dictionary: our block.
  EXPECT_NE(static_cast<uint8_t>(compressed[9]) & 0x20, 0);
  const std::string dictionary(kCommonCertSubstrings, kCommonCertSubstringsSize);
  EXPECT_EQ(
      BuildZlibDictionary(std::vector<CertEntry>(3, CertEntry{CertEntry::kCompressed}), chain),
      dictionary);

  PythonZlib python;
  EXPECT_EQ(python.Run("inflate", dictionary, compressed.substr(8)), content);
  const std::string theirs = std::string("\x01\x01\x01\x00", 4) + Le32(content.size()) +
                             python.Run("deflate", dictionary, content);
  std::vector<std::string> restored;
  ASSERT_TRUE(CertCompressor::DecompressChain(theirs, {}, nullptr, &restored));
  EXPECT_EQ(restored, chain);
  ASSERT_TRUE(CertCompressor::DecompressChain(compressed, {}, nullptr, &restored));
  EXPECT_EQ(restored, chain);
}

TEST(CertCompressorTest, CachedCertificatesTravelAsHashesAndFormTheDictionary) {
  const std::vector<std::string> chain = Chain();
  std::string cached_hashes;
  for (int i = 0; i < 2; ++i) {
    const uint64_t hash = HashCertificate(chain[1]);
    cached_hashes += Le32(static_cast<uint32_t>(hash)) + Le32(static_cast<uint32_t>(hash >> 32));
    if (i == 0) cached_hashes += std::string(8, '\x55');  // an unknown hash beside it
  }
  const std::string compressed =
      CertCompressor::CompressChain(chain, "", cached_hashes.substr(0, 16), nullptr);
  ASSERT_FALSE(compressed.empty());
  EXPECT_EQ(compressed[1], 2);
  std::vector<std::string> restored;
  ASSERT_TRUE(CertCompressor::DecompressChain(compressed, {"other", chain[1]}, nullptr, &restored));
  EXPECT_EQ(restored, chain);
  EXPECT_FALSE(CertCompressor::DecompressChain(compressed, {}, nullptr, &restored));
  // The dictionary the peer needs starts with the cached certificate.
  std::vector<CertEntry> entries(3, CertEntry{CertEntry::kCompressed});
  entries[1].kind = CertEntry::kCached;
  EXPECT_EQ(BuildZlibDictionary(entries, chain).substr(0, chain[1].size()), chain[1]);
  // A hash list whose length is not a multiple of 8 is ignored.
  EXPECT_EQ(CertCompressor::CompressChain(chain, "", cached_hashes.substr(0, 15), nullptr)[1], 1);
  // A chain without any kind-1 entry has no block.
  const std::string all_cached =
      CertCompressor::CompressChain({chain[1]}, "", cached_hashes.substr(0, 8), nullptr);
  EXPECT_EQ(all_cached.size(), 10u);
}

TEST(CertCompressorTest, MalformedInputsFail) {
  const std::vector<std::string> chain = Chain();
  const std::string good = CertCompressor::CompressChain({chain[0]}, "", "", nullptr);
  const std::string block = good.substr(6);
  std::string trailing = Content({chain[0]}) + "x";
  PythonZlib python;
  const std::string dictionary(kCommonCertSubstrings, kCommonCertSubstringsSize);
  const std::string with_trailing = std::string("\x01\x00", 2) + Le32(trailing.size()) +
                                    python.Run("deflate", dictionary, trailing);
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"empty", ""},
      {"no end marker", std::string("\x01", 1)},
      {"unknown kind", std::string("\x04\x00", 2)},
      {"kind 2 without cached certificates", std::string("\x02", 1) + std::string(8, 'h') + '\0'},
      {"kind 2 cut short", std::string("\x02\x01\x02", 3)},
      {"kind 3 without a provider", std::string("\x03", 1) + std::string(12, 's') + '\0'},
      {"kind 1 without a block", std::string("\x01\x00", 2)},
      {"length cut short", std::string("\x01\x00\x10\x00", 4)},
      {"announced length over the cap",
       std::string("\x01\x00", 2) + Le32(131073) + block.substr(4)},
      {"announced length too small", std::string("\x01\x00", 2) + Le32(100) + block.substr(4)},
      {"announced length too large",
       std::string("\x01\x00", 2) + Le32(block.size() + 100000) + block.substr(4)},
      {"stream cut short", good.substr(0, good.size() - 5)},
      {"bytes after the stream", good + "z"},
      {"trailing inflated byte", with_trailing},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    EXPECT_FALSE(CertCompressor::DecompressChain(c.input, {}, nullptr, &out)) << c.name;
  }
  std::vector<std::string> out = {"stale"};
  EXPECT_EQ(CertCompressor::CompressChain({}, "", "", nullptr), std::string(1, '\0'));
  ASSERT_TRUE(CertCompressor::DecompressChain(std::string(1, '\0'), {}, nullptr, &out));
  EXPECT_TRUE(out.empty());
}

TEST(CertCacheTest, IdentityAndRecency) {
  CertCache cache(100);
  auto first = std::make_shared<const std::vector<std::string>>(Chain());
  auto twin = std::make_shared<const std::vector<std::string>>(Chain());
  cache.Insert(first, "c1", {"p1"}, "", "");
  cache.Insert(twin, "c2", {"p2"}, "", "");
  EXPECT_EQ(cache.size(), 2u);
  ASSERT_NE(cache.Lookup(first, "", ""), nullptr);
  EXPECT_EQ(cache.Lookup(first, "", "")->compressed, "c1");
  EXPECT_EQ(cache.Lookup(twin, "", "")->pieces, std::vector<std::string>{"p2"});
  EXPECT_EQ(cache.Lookup(first, "", "hashes"), nullptr);

  // The entry keeps its chain alive: a new chain cannot take the address.
  std::weak_ptr<const std::vector<std::string>> watched = first;
  first.reset();
  EXPECT_FALSE(watched.expired());

  // 100 entries: the least recently used goes first; a lookup refreshes.
  std::vector<SharedCertChain> chains;
  for (int i = 0; i < 98; ++i) {
    chains.push_back(std::make_shared<const std::vector<std::string>>());
    cache.Insert(chains.back(), "x", {}, "", "");
  }
  EXPECT_EQ(cache.size(), 100u);
  ASSERT_NE(cache.Lookup(watched.lock(), "", ""), nullptr);  // first is now the newest
  chains.push_back(std::make_shared<const std::vector<std::string>>());
  cache.Insert(chains.back(), "x", {}, "", "");  // evicts the twin
  EXPECT_EQ(cache.size(), 100u);
  EXPECT_EQ(cache.Lookup(twin, "", ""), nullptr);
  EXPECT_NE(cache.Lookup(watched.lock(), "", ""), nullptr);
  EXPECT_NE(cache.Lookup(chains[0], "", ""), nullptr);
  cache.Clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
