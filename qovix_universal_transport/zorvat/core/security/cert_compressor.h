#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CERT_COMPRESSOR_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CERT_COMPRESSOR_H_

// Compression of the certificate chain a server sends in the handshake, and
// the server's cache of compressed chains.
//
// Compressed form (integers little-endian):
//   entries   per certificate: kind 1 (inside the block) | 2 (cached: FNV-1a
//             64 hash, 8 bytes) | 3 (common set: set hash 8, index 4)
//   0         end of entries
//   block     only with a kind-1 entry: inflated length N (4), then a zlib
//             stream whose content is, per kind-1 certificate, its length (4)
//             and its bytes
// The zlib dictionary is the non-kind-1 certificates from last to first,
// then the common-substrings block (kCommonCertSubstrings, the same on both
// ends). N above kMaxUncompressedChainSize is refused before allocating.
//
//   std::string compressed = CertCompressor::CompressChain(chain, "", "", nullptr);
//   std::vector<std::string> restored;
//   if (!CertCompressor::DecompressChain(compressed, {}, nullptr, &restored)) { /* refuse */ }
//
// Compression and decompression are stateless.
// Thread: the dispatcher's thread owns a CertCache; it has no lock.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qovix {
namespace zorvat {

constexpr size_t kCommonCertSubstringsSize = 1484;
extern const char kCommonCertSubstrings[kCommonCertSubstringsSize + 1];
constexpr uint32_t kMaxUncompressedChainSize = 128 * 1024;

// Sets of well-known certificates a peer may name by position. This system
// has none; callers pass null.
class CommonCertSets {
 public:
  virtual ~CommonCertSets() = default;
  // Empty when the set or the index is unknown.
  virtual std::string_view GetCommonCert(uint64_t set_hash, uint32_t index) const = 0;
  virtual bool MatchCommonCert(std::string_view certificate, std::string_view common_set_hashes,
                               uint64_t* set_hash, uint32_t* index) const = 0;
};

struct CertEntry {
  enum Kind : uint8_t { kEmpty = 0, kCompressed = 1, kCached = 2, kCommon = 3 };
  Kind kind = kEmpty;
  uint64_t hash = 0;
  uint64_t set_hash = 0;
  uint32_t index = 0;
};

// FNV-1a 64 over the certificate's bytes.
uint64_t HashCertificate(std::string_view certificate);

// The dictionary of both ends for these entries of `chain`.
std::string BuildZlibDictionary(const std::vector<CertEntry>& entries,
                                const std::vector<std::string>& chain);

class CertCompressor {
 public:
  // Empty on failure. `cached_hashes` (little-endian FNV-1a 64 values) is
  // used when its length is a non-zero multiple of 8.
  static std::string CompressChain(const std::vector<std::string>& chain,
                                   std::string_view common_set_hashes,
                                   std::string_view cached_hashes, const CommonCertSets* sets);
  // False for anything malformed; `out` then means nothing.
  static bool DecompressChain(std::string_view compressed,
                              const std::vector<std::string>& cached_certificates,
                              const CommonCertSets* sets, std::vector<std::string>* out);
};

// A chain object the cache recognises by identity; the entry keeps it alive,
// so a new chain can never take its address while the entry exists.
using SharedCertChain = std::shared_ptr<const std::vector<std::string>>;

class CertCache {
 public:
  struct Entry {
    SharedCertChain chain;
    std::string common_set_hashes;
    std::string cached_hashes;
    std::string compressed;
    std::vector<std::string> pieces;
  };

  explicit CertCache(size_t capacity) : capacity_(capacity) {}

  // The entry of this chain object and these hash lists, now the most
  // recently used; null when absent.
  const Entry* Lookup(const SharedCertChain& chain, std::string_view common_set_hashes,
                      std::string_view cached_hashes);
  void Insert(const SharedCertChain& chain, std::string compressed, std::vector<std::string> pieces,
              std::string_view common_set_hashes, std::string_view cached_hashes);
  void Clear();
  size_t size() const { return order_.size(); }

 private:
  using Order = std::list<std::pair<uint64_t, Entry>>;
  static uint64_t Key(const SharedCertChain& chain, std::string_view common_set_hashes,
                      std::string_view cached_hashes);
  void Remove(uint64_t key);

  size_t capacity_;
  Order order_;  // least recently used first
  std::unordered_map<uint64_t, Order::iterator> index_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CERT_COMPRESSOR_H_
