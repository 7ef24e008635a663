#include "qovix_universal_transport/zorvat/core/security/cert_compressor.h"

#include <zlib.h>

#include <cstring>
#include <functional>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

// Fragments that recur in certificates of public authorities: DER of
// algorithm identifiers, name attributes and extensions, authority names,
// policy, revocation-list and responder locations. Both ends of a connection
// must hold the identical block.
const char kCommonCertSubstrings[kCommonCertSubstringsSize + 1] =
    "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b\x05\x00\x30"
    "\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0c\x05\x00\x30\x0d"
    "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00\x30\x0a\x06"
    "\x08\x2a\x86\x48\xce\x3d\x04\x03\x02\x30\x0a\x06\x08\x2a\x86\x48"
    "\xce\x3d\x04\x03\x03\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01"
    "\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x30\x10\x06\x07\x2a\x86"
    "\x48\xce\x3d\x02\x01\x06\x05\x2b\x81\x04\x00\x22\x31\x0b\x30\x09"
    "\x06\x03\x55\x04\x06\x13\x02\x55\x53\x31\x13\x30\x11\x06\x03\x55"
    "\x04\x08\x0c\x0a\x31\x11\x30\x0f\x06\x03\x55\x04\x07\x0c\x08\x06"
    "\x03\x55\x04\x0a\x13\x06\x03\x55\x04\x0a\x0c\x06\x03\x55\x04\x0b"
    "\x13\x06\x03\x55\x04\x03\x0c\x06\x03\x55\x04\x03\x13\x30\x82\x01"
    "\x0a\x02\x82\x01\x01\x00\x02\x03\x01\x00\x01\x30\x1f\x06\x03\x55"
    "\x1d\x23\x04\x18\x30\x16\x80\x14\x30\x1d\x06\x03\x55\x1d\x0e\x04"
    "\x16\x04\x14\x30\x0e\x06\x03\x55\x1d\x0f\x01\x01\xff\x04\x04\x03"
    "\x02\x01\x86\x30\x0e\x06\x03\x55\x1d\x0f\x01\x01\xff\x04\x04\x03"
    "\x02\x05\xa0\x30\x0c\x06\x03\x55\x1d\x13\x01\x01\xff\x04\x02\x30"
    "\x00\x30\x12\x06\x03\x55\x1d\x13\x01\x01\xff\x04\x08\x30\x06\x01"
    "\x01\xff\x02\x01\x00\x30\x1d\x06\x03\x55\x1d\x25\x04\x16\x30\x14"
    "\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x01\x06\x08\x2b\x06\x01\x05"
    "\x05\x07\x03\x02\x06\x03\x55\x1d\x11\x04\x06\x03\x55\x1d\x1f\x04"
    "\x06\x03\x55\x1d\x20\x04\x30\x08\x06\x06\x67\x81\x0c\x01\x02\x01"
    "\x30\x08\x06\x06\x67\x81\x0c\x01\x02\x02\x06\x08\x2b\x06\x01\x05"
    "\x05\x07\x01\x01\x06\x08\x2b\x06\x01\x05\x05\x07\x30\x01\x86\x20"
    "\x06\x08\x2b\x06\x01\x05\x05\x07\x30\x02\x86\x20\x06\x0a\x2b\x06"
    "\x01\x04\x01\xd6\x79\x02\x04\x02\x06\x03\x55\x1d\x20\x04\x18\x68"
    "\x74\x74\x70\x3a\x2f\x2f\x6f\x63\x73\x70\x2e\x64\x69\x67\x69\x63"
    "\x65\x72\x74\x2e\x63\x6f\x6d\x30\x68\x74\x74\x70\x3a\x2f\x2f\x63"
    "\x72\x6c\x33\x2e\x64\x69\x67\x69\x63\x65\x72\x74\x2e\x63\x6f\x6d"
    "\x2f\x68\x74\x74\x70\x3a\x2f\x2f\x63\x72\x6c\x34\x2e\x64\x69\x67"
    "\x69\x63\x65\x72\x74\x2e\x63\x6f\x6d\x2f\x68\x74\x74\x70\x3a\x2f"
    "\x2f\x63\x61\x63\x65\x72\x74\x73\x2e\x64\x69\x67\x69\x63\x65\x72"
    "\x74\x2e\x63\x6f\x6d\x2f\x44\x69\x67\x69\x43\x65\x72\x74\x20\x49"
    "\x6e\x63\x31\x77\x77\x77\x2e\x64\x69\x67\x69\x63\x65\x72\x74\x2e"
    "\x63\x6f\x6d\x31\x44\x69\x67\x69\x43\x65\x72\x74\x20\x47\x6c\x6f"
    "\x62\x61\x6c\x20\x52\x6f\x6f\x74\x20\x47\x32\x44\x69\x67\x69\x43"
    "\x65\x72\x74\x20\x47\x6c\x6f\x62\x61\x6c\x20\x52\x6f\x6f\x74\x20"
    "\x43\x41\x44\x69\x67\x69\x43\x65\x72\x74\x20\x54\x4c\x53\x20\x52"
    "\x53\x41\x20\x53\x48\x41\x32\x35\x36\x20\x32\x30\x32\x30\x20\x43"
    "\x41\x31\x44\x69\x67\x69\x43\x65\x72\x74\x20\x53\x48\x41\x32\x20"
    "\x53\x65\x63\x75\x72\x65\x20\x53\x65\x72\x76\x65\x72\x20\x43\x41"
    "\x68\x74\x74\x70\x3a\x2f\x2f\x72\x33\x2e\x6f\x2e\x6c\x65\x6e\x63"
    "\x72\x2e\x6f\x72\x67\x30\x68\x74\x74\x70\x3a\x2f\x2f\x72\x33\x2e"
    "\x69\x2e\x6c\x65\x6e\x63\x72\x2e\x6f\x72\x67\x2f\x30\x4c\x65\x74"
    "\x27\x73\x20\x45\x6e\x63\x72\x79\x70\x74\x31\x68\x74\x74\x70\x3a"
    "\x2f\x2f\x78\x31\x2e\x63\x2e\x6c\x65\x6e\x63\x72\x2e\x6f\x72\x67"
    "\x2f\x49\x53\x52\x47\x20\x52\x6f\x6f\x74\x20\x58\x31\x49\x6e\x74"
    "\x65\x72\x6e\x65\x74\x20\x53\x65\x63\x75\x72\x69\x74\x79\x20\x52"
    "\x65\x73\x65\x61\x72\x63\x68\x20\x47\x72\x6f\x75\x70\x31\x68\x74"
    "\x74\x70\x3a\x2f\x2f\x6f\x63\x73\x70\x2e\x73\x65\x63\x74\x69\x67"
    "\x6f\x2e\x63\x6f\x6d\x30\x68\x74\x74\x70\x73\x3a\x2f\x2f\x73\x65"
    "\x63\x74\x69\x67\x6f\x2e\x63\x6f\x6d\x2f\x43\x50\x53\x30\x53\x65"
    "\x63\x74\x69\x67\x6f\x20\x4c\x69\x6d\x69\x74\x65\x64\x31\x53\x65"
    "\x63\x74\x69\x67\x6f\x20\x52\x53\x41\x20\x44\x6f\x6d\x61\x69\x6e"
    "\x20\x56\x61\x6c\x69\x64\x61\x74\x69\x6f\x6e\x20\x53\x65\x63\x75"
    "\x72\x65\x20\x53\x65\x72\x76\x65\x72\x20\x43\x41\x68\x74\x74\x70"
    "\x3a\x2f\x2f\x63\x72\x74\x2e\x73\x65\x63\x74\x69\x67\x6f\x2e\x63"
    "\x6f\x6d\x2f\x47\x72\x65\x61\x74\x65\x72\x20\x4d\x61\x6e\x63\x68"
    "\x65\x73\x74\x65\x72\x31\x53\x61\x6c\x66\x6f\x72\x64\x31\x55\x53"
    "\x45\x52\x54\x72\x75\x73\x74\x20\x52\x53\x41\x20\x43\x65\x72\x74"
    "\x69\x66\x69\x63\x61\x74\x69\x6f\x6e\x20\x41\x75\x74\x68\x6f\x72"
    "\x69\x74\x79\x54\x68\x65\x20\x55\x53\x45\x52\x54\x52\x55\x53\x54"
    "\x20\x4e\x65\x74\x77\x6f\x72\x6b\x31\x4a\x65\x72\x73\x65\x79\x20"
    "\x43\x69\x74\x79\x31\x4e\x65\x77\x20\x4a\x65\x72\x73\x65\x79\x31"
    "\x47\x6c\x6f\x62\x61\x6c\x53\x69\x67\x6e\x20\x6e\x76\x2d\x73\x61"
    "\x31\x47\x6c\x6f\x62\x61\x6c\x53\x69\x67\x6e\x20\x52\x6f\x6f\x74"
    "\x20\x43\x41\x68\x74\x74\x70\x3a\x2f\x2f\x6f\x63\x73\x70\x2e\x67"
    "\x6c\x6f\x62\x61\x6c\x73\x69\x67\x6e\x2e\x63\x6f\x6d\x2f\x68\x74"
    "\x74\x70\x3a\x2f\x2f\x63\x72\x6c\x2e\x67\x6c\x6f\x62\x61\x6c\x73"
    "\x69\x67\x6e\x2e\x63\x6f\x6d\x2f\x68\x74\x74\x70\x73\x3a\x2f\x2f"
    "\x77\x77\x77\x2e\x67\x6c\x6f\x62\x61\x6c\x73\x69\x67\x6e\x2e\x63"
    "\x6f\x6d\x2f\x72\x65\x70\x6f\x73\x69\x74\x6f\x72\x79\x2f\x30\x47"
    "\x6f\x6f\x67\x6c\x65\x20\x54\x72\x75\x73\x74\x20\x53\x65\x72\x76"
    "\x69\x63\x65\x73\x20\x4c\x4c\x43\x31\x47\x54\x53\x20\x52\x6f\x6f"
    "\x74\x20\x52\x31\x68\x74\x74\x70\x3a\x2f\x2f\x6f\x63\x73\x70\x2e"
    "\x70\x6b\x69\x2e\x67\x6f\x6f\x67\x2f\x68\x74\x74\x70\x3a\x2f\x2f"
    "\x63\x72\x6c\x2e\x70\x6b\x69\x2e\x67\x6f\x6f\x67\x2f\x68\x74\x74"
    "\x70\x3a\x2f\x2f\x70\x6b\x69\x2e\x67\x6f\x6f\x67\x2f\x72\x65\x70"
    "\x6f\x2f\x63\x65\x72\x74\x73\x2f\x41\x6d\x61\x7a\x6f\x6e\x31\x41"
    "\x6d\x61\x7a\x6f\x6e\x20\x52\x6f\x6f\x74\x20\x43\x41\x20\x31\x68"
    "\x74\x74\x70\x3a\x2f\x2f\x6f\x63\x73\x70\x2e\x72\x32\x6d\x30\x31"
    "\x2e\x61\x6d\x61\x7a\x6f\x6e\x74\x72\x75\x73\x74\x2e\x63\x6f\x6d"
    "\x30\x68\x74\x74\x70\x3a\x2f\x2f\x63\x72\x6c\x2e\x72\x32\x6d\x30"
    "\x31\x2e\x61\x6d\x61\x7a\x6f\x6e\x74\x72\x75\x73\x74\x2e\x63\x6f"
    "\x6d\x2f\x72\x32\x6d\x30\x31\x2e\x63\x72\x6c\x30\x68\x74\x74\x70"
    "\x3a\x2f\x2f\x63\x72\x74\x2e\x72\x32\x6d\x30\x31\x2e\x61\x6d\x61"
    "\x7a\x6f\x6e\x74\x72\x75\x73\x74\x2e\x63\x6f\x6d\x2f\x72\x32\x6d"
    "\x30\x31\x2e\x63\x65\x72\x30\x4d\x69\x63\x72\x6f\x73\x6f\x66\x74"
    "\x20\x43\x6f\x72\x70\x6f\x72\x61\x74\x69\x6f\x6e\x31\x52\x65\x64"
    "\x6d\x6f\x6e\x64\x31\x57\x61\x73\x68\x69\x6e\x67\x74\x6f\x6e\x31"
    "\x68\x74\x74\x70\x3a\x2f\x2f\x77\x77\x77\x2e\x6d\x69\x63\x72\x6f"
    "\x73\x6f\x66\x74\x2e\x63\x6f\x6d\x2f\x70\x6b\x69\x2f\x6d\x73\x63"
    "\x6f\x72\x70\x2f\x45\x6e\x74\x72\x75\x73\x74\x2c\x20\x49\x6e\x63"
    "\x2e\x31\x41\x72\x69\x7a\x6f\x6e\x61\x31\x47\x32";

namespace {

constexpr uint32_t kMaxCertificateSize = kMaxUncompressedChainSize;

void PutUint32(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetUint32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

uint64_t GetUint64(const uint8_t* in) {
  return static_cast<uint64_t>(GetUint32(in)) | static_cast<uint64_t>(GetUint32(in + 4)) << 32;
}

std::vector<uint64_t> ParseHashes(std::string_view hashes) {
  std::vector<uint64_t> result;
  if (hashes.empty() || hashes.size() % 8 != 0) return result;
  for (size_t i = 0; i < hashes.size(); i += 8) {
    result.push_back(GetUint64(reinterpret_cast<const uint8_t*>(hashes.data() + i)));
  }
  return result;
}

uint64_t Combine(uint64_t seed, uint64_t value) {
  return seed ^ (value + 0x9e3779b9 + (seed << 6) + (seed >> 2));
}

}  // namespace

uint64_t HashCertificate(std::string_view certificate) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : certificate) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string BuildZlibDictionary(const std::vector<CertEntry>& entries,
                                const std::vector<std::string>& chain) {
  std::string dictionary;
  for (size_t i = entries.size(); i > 0; --i) {
    if (entries[i - 1].kind != CertEntry::kCompressed && i - 1 < chain.size()) {
      dictionary += chain[i - 1];
    }
  }
  dictionary.append(kCommonCertSubstrings, kCommonCertSubstringsSize);
  return dictionary;
}

std::string CertCompressor::CompressChain(const std::vector<std::string>& chain,
                                          std::string_view common_set_hashes,
                                          std::string_view cached_hashes,
                                          const CommonCertSets* sets) {
  const std::vector<uint64_t> cached = ParseHashes(cached_hashes);
  std::vector<CertEntry> entries;
  entries.reserve(chain.size());
  size_t uncompressed = 0;
  size_t entry_bytes = 1;
  for (const std::string& certificate : chain) {
    CertEntry entry;
    if (!cached.empty()) {
      const uint64_t hash = HashCertificate(certificate);
      for (uint64_t candidate : cached) {
        if (candidate == hash) {
          entry.kind = CertEntry::kCached;
          entry.hash = hash;
          break;
        }
      }
    }
    if (entry.kind == CertEntry::kEmpty && sets != nullptr &&
        sets->MatchCommonCert(certificate, common_set_hashes, &entry.set_hash, &entry.index)) {
      entry.kind = CertEntry::kCommon;
    }
    if (entry.kind == CertEntry::kEmpty) {
      entry.kind = CertEntry::kCompressed;
      uncompressed += 4 + certificate.size();
    }
    entry_bytes += entry.kind == CertEntry::kCompressed ? 1
                   : entry.kind == CertEntry::kCached   ? 9
                                                        : 13;
    entries.push_back(entry);
  }
  if (uncompressed > UINT32_MAX) return std::string();

  std::string out(entry_bytes, '\0');
  size_t position = 0;
  for (const CertEntry& entry : entries) {
    uint8_t* at = reinterpret_cast<uint8_t*>(out.data() + position);
    at[0] = entry.kind;
    if (entry.kind == CertEntry::kCached) {
      PutUint32(static_cast<uint32_t>(entry.hash), at + 1);
      PutUint32(static_cast<uint32_t>(entry.hash >> 32), at + 5);
      position += 9;
    } else if (entry.kind == CertEntry::kCommon) {
      PutUint32(static_cast<uint32_t>(entry.set_hash), at + 1);
      PutUint32(static_cast<uint32_t>(entry.set_hash >> 32), at + 5);
      PutUint32(entry.index, at + 9);
      position += 13;
    } else {
      position += 1;
    }
  }
  // out[position] is the end marker, already zero.
  if (uncompressed == 0) return out;

  z_stream z = {};
  int rv = deflateInit(&z, Z_DEFAULT_COMPRESSION);
  if (rv != Z_OK) {
    ZORVAT_CHECK_EQ(0, rv);
    return std::string();
  }
  const std::string dictionary = BuildZlibDictionary(entries, chain);
  rv = deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                            static_cast<uInt>(dictionary.size()));
  if (rv != Z_OK) {
    ZORVAT_CHECK_EQ(0, rv);
    deflateEnd(&z);
    return std::string();
  }
  const uLong bound = deflateBound(&z, static_cast<uLong>(uncompressed));
  const size_t header = out.size();
  out.resize(header + 4 + bound);
  PutUint32(static_cast<uint32_t>(uncompressed), reinterpret_cast<uint8_t*>(&out[header]));
  z.next_out = reinterpret_cast<Bytef*>(&out[header + 4]);
  z.avail_out = static_cast<uInt>(bound);

  bool ok = true;
  for (size_t i = 0; ok && i < chain.size(); ++i) {
    if (entries[i].kind != CertEntry::kCompressed) continue;
    uint8_t length[4];
    PutUint32(static_cast<uint32_t>(chain[i].size()), length);
    z.next_in = length;
    z.avail_in = sizeof(length);
    rv = deflate(&z, Z_NO_FLUSH);
    ok = rv == Z_OK && z.avail_in == 0;
    if (!ok) break;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chain[i].data()));
    z.avail_in = static_cast<uInt>(chain[i].size());
    rv = deflate(&z, Z_NO_FLUSH);
    ok = rv == Z_OK && z.avail_in == 0;
  }
  if (!ok) {
    ZORVAT_CHECK_EQ(0, rv);
    ZORVAT_CHECK_EQ(0u, z.avail_in);
  } else {
    rv = deflate(&z, Z_FINISH);
    ok = rv == Z_STREAM_END;
    ZORVAT_CHECK_EQ(1, rv);
  }
  const uInt unused = z.avail_out;
  deflateEnd(&z);
  if (!ok) return std::string();
  out.resize(out.size() - unused);
  return out;
}

bool CertCompressor::DecompressChain(std::string_view compressed,
                                     const std::vector<std::string>& cached_certificates,
                                     const CommonCertSets* sets, std::vector<std::string>* out) {
  if (out == nullptr) return false;
  out->clear();
  if (compressed.empty()) return false;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t remaining = compressed.size();
  std::vector<CertEntry> entries;
  std::vector<uint64_t> cached_hashes;
  bool hashed = false;
  for (;;) {
    if (remaining == 0) return false;  // no end marker
    const uint8_t kind = *in++;
    --remaining;
    if (kind == 0) break;
    CertEntry entry;
    entry.kind = static_cast<CertEntry::Kind>(kind);
    if (kind == CertEntry::kCompressed) {
      out->emplace_back();
    } else if (kind == CertEntry::kCached) {
      if (remaining < 8) return false;
      entry.hash = GetUint64(in);
      in += 8;
      remaining -= 8;
      if (!hashed) {
        for (const std::string& certificate : cached_certificates) {
          cached_hashes.push_back(HashCertificate(certificate));
        }
        hashed = true;
      }
      size_t i = 0;
      while (i < cached_hashes.size() && cached_hashes[i] != entry.hash) ++i;
      if (i == cached_hashes.size()) return false;
      out->push_back(cached_certificates[i]);
    } else if (kind == CertEntry::kCommon) {
      if (sets == nullptr || remaining < 12) return false;
      entry.set_hash = GetUint64(in);
      entry.index = GetUint32(in + 8);
      in += 12;
      remaining -= 12;
      const std::string_view certificate = sets->GetCommonCert(entry.set_hash, entry.index);
      if (certificate.empty()) return false;
      out->emplace_back(certificate);
    } else {
      return false;
    }
    entries.push_back(entry);
  }
  ZORVAT_CHECK_EQ(entries.size(), out->size());

  std::vector<uint8_t> inflated;
  if (remaining > 0) {
    if (remaining < 4) return false;
    const uint32_t size = GetUint32(in);
    in += 4;
    remaining -= 4;
    if (size > kMaxUncompressedChainSize) return false;
    inflated.resize(size);
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(remaining);
    // The output is bounded by the announced length: inflate writes at most
    // avail_out bytes.
    z.next_out = inflated.data();
    z.avail_out = size;
    int rv = inflate(&z, Z_FINISH);
    if (rv == Z_NEED_DICT) {
      const std::string dictionary = BuildZlibDictionary(entries, *out);
      if (inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                               static_cast<uInt>(dictionary.size())) != Z_OK) {
        inflateEnd(&z);
        return false;
      }
      rv = inflate(&z, Z_FINISH);
    }
    const bool ok = rv == Z_STREAM_END && z.avail_in == 0 && z.total_out == size;
    inflateEnd(&z);
    if (!ok) return false;
  }

  size_t position = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind != CertEntry::kCompressed) continue;
    if (inflated.size() - position < 4) return false;
    const uint32_t length = GetUint32(&inflated[position]);
    position += 4;
    if (length > kMaxCertificateSize || inflated.size() - position < length) return false;
    (*out)[i].assign(reinterpret_cast<const char*>(&inflated[position]), length);
    position += length;
  }
  return position == inflated.size();
}

uint64_t CertCache::Key(const SharedCertChain& chain, std::string_view common_set_hashes,
                        std::string_view cached_hashes) {
  const std::hash<std::string_view> hash;
  return Combine(Combine(hash(common_set_hashes), hash(cached_hashes)),
                 reinterpret_cast<uintptr_t>(chain.get()));
}

const CertCache::Entry* CertCache::Lookup(const SharedCertChain& chain,
                                          std::string_view common_set_hashes,
                                          std::string_view cached_hashes) {
  auto found = index_.find(Key(chain, common_set_hashes, cached_hashes));
  if (found == index_.end()) return nullptr;
  order_.splice(order_.end(), order_, found->second);
  const Entry& entry = found->second->second;
  if (entry.chain != chain || entry.common_set_hashes != common_set_hashes ||
      entry.cached_hashes != cached_hashes) {
    return nullptr;
  }
  return &entry;
}

void CertCache::Insert(const SharedCertChain& chain, std::string compressed,
                       std::vector<std::string> pieces, std::string_view common_set_hashes,
                       std::string_view cached_hashes) {
  const uint64_t key = Key(chain, common_set_hashes, cached_hashes);
  Remove(key);
  Entry entry{chain, std::string(common_set_hashes), std::string(cached_hashes),
              std::move(compressed), std::move(pieces)};
  order_.emplace_back(key, std::move(entry));
  index_[key] = std::prev(order_.end());
  if (order_.size() > capacity_) Remove(order_.front().first);
  ZORVAT_CHECK_LE(order_.size(), capacity_);
}

void CertCache::Remove(uint64_t key) {
  auto found = index_.find(key);
  if (found == index_.end()) return;
  order_.erase(found->second);
  index_.erase(found);
}

void CertCache::Clear() {
  index_.clear();
  order_.clear();
}

}  // namespace zorvat
}  // namespace qovix
