#include "sek_sdk/src/facilities/stats_events/reporter/report_redaction.h"

#include <openssl/digest.h>
#include <openssl/hmac.h>

#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"

namespace qovix {
namespace rtc {

std::string reportIdHashWithKey(const std::string& key, const std::string& id) {
  if (id.empty()) return std::string();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (HMAC(EVP_sha256(), key.data(), key.size(), reinterpret_cast<const uint8_t*>(id.data()),
           id.size(), digest, &digest_size) == nullptr ||
      digest_size < 8) {
    // Never the id itself.
    return std::string();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(16);
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

std::string reportIdHash(const std::string& id) {
  if (id.empty()) return std::string();
  // A device reports the same few ids (device, install) again and again:
  // each thread keeps its last few hashes with their key and id.
  struct Kept {
    std::string key;
    std::string id;
    std::string hash;
  };
  constexpr size_t kKept = 4;
  thread_local Kept kept[kKept];
  thread_local size_t next = 0;
  // The key is copied again only after it changed. The generation is read
  // first: a key installed meanwhile only makes the next call copy again.
  thread_local std::string key;
  thread_local uint64_t key_generation = 0;
  thread_local bool key_read = false;
  const uint64_t generation = commons::DeploymentSettings::reportIdKeyGeneration();
  if (!key_read || generation != key_generation) {
    key = commons::DeploymentSettings::currentReportIdKey();
    key_generation = generation;
    key_read = true;
  }
  for (const Kept& entry : kept) {
    if (!entry.hash.empty() && entry.id == id && entry.key == key) return entry.hash;
  }
  Kept& slot = kept[next];
  next = (next + 1) % kKept;
  slot.hash = reportIdHashWithKey(key, id);
  slot.key = key;
  slot.id = id;
  return slot.hash;
}

std::string reportUrl(const std::string& url) {
  std::string out = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = out.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path = out.find('/', authority);
  const size_t at = out.rfind('@', path == std::string::npos ? std::string::npos : path);
  if (at != std::string::npos && at >= authority) out.erase(authority, at + 1 - authority);
  return out;
}

}  // namespace rtc
}  // namespace qovix
