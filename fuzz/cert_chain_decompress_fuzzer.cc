// Decompresses arbitrary bytes as a compressed certificate chain, with one
// cached certificate on offer (so kind-2 entries can resolve). Whatever
// decompresses (and fits the cap) must compress again and decompress to the
// same chain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qovix_universal_transport/zorvat/core/security/cert_compressor.h"

using qovix::zorvat::CertCompressor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> cached = {"cached certificate"};
  std::vector<std::string> chain;
  if (!CertCompressor::DecompressChain(input, cached, nullptr, &chain)) return 0;
  // Cached entries travel inside the block once compressed again: the peer's
  // cap may then be exceeded.
  size_t content = 0;
  for (const std::string& certificate : chain) content += 4 + certificate.size();
  if (content > qovix::zorvat::kMaxUncompressedChainSize) return 0;
  const std::string again = CertCompressor::CompressChain(chain, "", "", nullptr);
  std::vector<std::string> restored;
  if (again.empty() || !CertCompressor::DecompressChain(again, {}, nullptr, &restored) ||
      restored != chain) {
    abort();
  }
  return 0;
}
