#include "sek_sdk_private/src/call_engine/packet_encryption/packet_encryption.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/boringssl/boringssl.h"

#include <openssl/aead.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/call_engine/packet_encryption/replay_window.h"
#include "sek_sdk_private/src/call_engine/packet_encryption/sm4.h"

namespace qovix {
namespace rtc {
namespace {

constexpr size_t kGcmKeySize = 16;
constexpr size_t kGcmNonceSize = 12;
// Header + sequence + plaintext length.
constexpr size_t kGcmAadSize = PacketEncryption::kGcmHeaderSize + 4;
constexpr char kHkdfInfo[] = "qovix media aes-128-gcm v1";

const char* modeName(EncryptionMode mode) {
  switch (mode) {
    case kEncryptionModeAesGcm:
      return "aes-128-gcm";
    case kEncryptionModeSm4Ecb:
      return "sm4-128-ecb";
    default:
      return "none";
  }
}

void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void putU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t getU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
  return v;
}

uint64_t getU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

uint16_t byteSum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return static_cast<uint16_t>(sum);
}

void appendLengthPrefixed(std::vector<uint8_t>& out, const std::string& text) {
  const size_t n = text.size() > 0xffff ? 0xffff : text.size();
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

bool isIncoming(PacketEncryption::StreamIndex index) {
  return index == PacketEncryption::kInAudio || index == PacketEncryption::kInVideo;
}

}  // namespace

struct PacketEncryption::StreamState {
  StreamState() : work(kWorkBufferSize, 0) {}
  ~StreamState() {
    if (aead_ready) EVP_AEAD_CTX_cleanup(&aead);
    OPENSSL_cleanse(work.data(), work.size());
  }
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;

  EVP_AEAD_CTX aead{};
  bool aead_ready = false;
  Sm4Context sm4;
  std::vector<uint8_t> work;
  // Outgoing: the random nonce prefix and the next counter.
  uint32_t prefix = 0;
  uint64_t next_counter = 0;
  // Incoming (GCM): the replay windows of the senders.
  std::unique_ptr<ReplayTable> replay;
};

PacketEncryption::PacketEncryption(MediaEncryptionSettings config) : config_(std::move(config)) {
  for (auto& state : states_) state = std::make_unique<StreamState>();
  {
    SHA256_CTX sha;
    SHA256_Init(&sha);
    const std::string* parts[] = {&config_.mode, &config_.masterKey, &config_.channelName};
    for (const std::string* part : parts) {
      std::vector<uint8_t> framed;
      appendLengthPrefixed(framed, *part);
      SHA256_Update(&sha, framed.data(), framed.size());
    }
    SHA256_Final(settings_digest_, &sha);
  }
  if (config_.mode == "aes-128-gcm" && !config_.masterKey.empty()) {
    std::vector<uint8_t> salt;
    appendLengthPrefixed(salt, config_.appId);
    appendLengthPrefixed(salt, config_.channelName);
    uint8_t key[kGcmKeySize];
    bool ok = HKDF(key, sizeof(key), EVP_sha256(),
                   reinterpret_cast<const uint8_t*>(config_.masterKey.data()),
                   config_.masterKey.size(), salt.data(), salt.size(),
                   reinterpret_cast<const uint8_t*>(kHkdfInfo), sizeof(kHkdfInfo) - 1) == 1;
    for (auto& state : states_) {
      if (!ok) break;
      ok = EVP_AEAD_CTX_init(&state->aead, EVP_aead_aes_128_gcm(), key, sizeof(key), kGcmTagSize,
                             nullptr) == 1;
      state->aead_ready = ok;
    }
    OPENSSL_cleanse(key, sizeof(key));
    // Distinct prefixes for the sending streams: one key serves them all,
    // so equal prefixes would repeat nonces.
    for (int i = 0; ok && i < kStreamCount; ++i) {
      StreamState& state = *states_[i];
      if (isIncoming(static_cast<StreamIndex>(i))) {
        state.replay = std::make_unique<ReplayTable>();
        continue;
      }
      bool unique = false;
      while (!unique) {
        uint8_t bytes[4] = {};
        if (config_.randomBytes) {
          config_.randomBytes(bytes, sizeof(bytes));
        } else {
          RAND_bytes(bytes, sizeof(bytes));
        }
        state.prefix = getU32(bytes);
        unique = true;
        for (int j = 0; j < i; ++j)
          if (!isIncoming(static_cast<StreamIndex>(j)) && states_[j]->prefix == state.prefix)
            unique = false;
      }
    }
    if (ok) mode_ = kEncryptionModeAesGcm;
  } else if (config_.mode == "sm4-128-ecb" && !config_.masterKey.empty()) {
    uint8_t key[Sm4Context::kKeySize];
    deriveSm4Key(config_.appId, config_.channelName, config_.masterKey, key);
    for (auto& state : states_) state->sm4.setKey(key);
    OPENSSL_cleanse(key, sizeof(key));
    mode_ = kEncryptionModeSm4Ecb;
    commons::log(commons::kLogWarning,
                 "[PacketEncryption:%s] mode sm4-128-ecb is weak: no integrity, no replay "
                 "protection, key from a non-cryptographic hash",
                 "PacketEncryption");
  }
  if (mode_ == kEncryptionModeNone) {
    // Fails closed: the filter stays and drops media; the key is kept.
    commons::log(commons::kLogError, "[PacketEncryption:%s] unsupported mode, media dropped",
                 "PacketEncryption");
    if (config_.raiseError) config_.raiseError(120);
    reportEncryptionError(kEncryptionErrorInternal, 0);
  }
}

PacketEncryption::~PacketEncryption() = default;

void PacketEncryption::deriveSm4Key(const std::string& app_id, const std::string& channel_name,
                                    const std::string& master_key, uint8_t* key) {
  uint64_t h = 0;
  for (const std::string* part : {&app_id, &channel_name, &master_key}) {
    for (char c : *part)
      h = h * 31 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(c)));
  }
  for (int k = 0; k < 8; ++k) {
    const uint8_t b = static_cast<uint8_t>(h >> (8 * k));
    key[2 * k] = b >> 4;
    key[2 * k + 1] = b & 0x0f;
  }
}

bool PacketEncryption::matches(const std::string& mode, const std::string& master_key,
                               const std::string& channel_name) const {
  SHA256_CTX sha;
  SHA256_Init(&sha);
  for (const std::string* part : {&mode, &master_key, &channel_name}) {
    std::vector<uint8_t> framed;
    appendLengthPrefixed(framed, *part);
    SHA256_Update(&sha, framed.data(), framed.size());
  }
  uint8_t digest[32];
  SHA256_Final(digest, &sha);
  return CRYPTO_memcmp(digest, settings_digest_, sizeof(digest)) == 0;
}

int64_t PacketEncryption::tick() const {
  return config_.tickMs ? config_.tickMs() : static_cast<int64_t>(commons::tickMs());
}

uint32_t PacketEncryption::serverSeconds(uint64_t tick_ms) const {
  const int64_t offset = config_.serverTimeOffsetMs ? config_.serverTimeOffsetMs() : 0;
  return static_cast<uint32_t>((tick_ms + static_cast<uint64_t>(offset)) / 1000);
}

size_t PacketEncryption::maxPlaintext() const {
  if (mode_ == kEncryptionModeSm4Ecb) return kWorkBufferSize - kSm4HeaderSize - 16;
  return kWorkBufferSize - kGcmHeaderSize - kGcmTagSize;
}

const PacketEncryption::Counters& PacketEncryption::counters(StreamIndex index) const {
  return counters_[index];
}

void PacketEncryption::setSendCounterForTest(StreamIndex index, uint64_t counter) {
  states_[index]->next_counter = counter;
}

uint32_t PacketEncryption::sendPrefixForTest(StreamIndex index) const {
  return states_[index]->prefix;
}

bool PacketEncryption::reportEncryptionError(int32_t type, uint64_t event_time_ms) {
  if (type == kEncryptionErrorDecrypt) {
    // Records without a receive time are timed by the filter's clock. A
    // time before the last report (records of several paths arrive a little
    // out of order) counts as inside the interval rather than wrapping.
    if (event_time_ms == 0) event_time_ms = static_cast<uint64_t>(tick());
    const uint64_t last = last_decrypt_error_ms_.load(std::memory_order_relaxed);
    if (last != 0 && (event_time_ms < last || event_time_ms - last < kDecryptErrorIntervalMs))
      return false;
    last_decrypt_error_ms_.store(event_time_ms != 0 ? event_time_ms : 1, std::memory_order_relaxed);
    if (config_.raiseError) config_.raiseError(120);
  }
  if (config_.postEncryptionError) config_.postEncryptionError(type);
  commons::log(commons::kLogError, "[PacketEncryption::%s] errorType[%d]", "reportEncryptionError",
               type);
  return true;
}

int PacketEncryption::notReady(const char* operation, int type, int index) {
  // Reported once, at construction; every record is dropped.
  if (!not_ready_reported_) {
    not_ready_reported_ = true;
    commons::log(commons::kLogError, "[PacketEncryption:%s] type[%d] l_nerr[%d]", operation, type,
                 index);
  }
  return 1;
}

void PacketEncryption::count(StreamIndex index, int result, int64_t started) {
  Counters& c = counters_[index];
  if (result == 0) {
    ++c.passed;
    c.spentMs += static_cast<uint32_t>(tick() - started);
  } else {
    ++c.failed;
  }
}

int PacketEncryption::protect(StreamIndex index, uint16_t sequence, uint64_t time_ms,
                              std::string& payload) {
  StreamState& state = *states_[index];
  if (mode_ == kEncryptionModeAesGcm) return sealGcm(state, sequence, payload);
  return sealSm4(state, sequence, time_ms, payload);
}

int PacketEncryption::unprotect(StreamIndex index, uint32_t uid, uint16_t sequence,
                                uint64_t receive_ms, std::string& payload) {
  StreamState& state = *states_[index];
  if (mode_ == kEncryptionModeAesGcm) {
    const int result = openGcm(state, uid, sequence, receive_ms, payload);
    if (result == 2) {
      ++counters_[index].replays;
      return 1;
    }
    return result;
  }
  return openSm4(state, sequence, receive_ms, payload);
}

int PacketEncryption::sealGcm(StreamState& state, uint16_t sequence, std::string& payload) {
  const size_t length = payload.size();
  if (length + kGcmHeaderSize + kGcmTagSize > state.work.size()) {
    reportEncryptionError(kEncryptionErrorEncrypt, 0);
    commons::log(commons::kLogError,
                 "[PacketEncryption:%s] invalid buffer.size[%lu], origin_length[%lu]",
                 "onSendPacket", static_cast<unsigned long>(state.work.size()),
                 static_cast<unsigned long>(length));
    return errorResult(kErrFailed);
  }
  if (state.next_counter == UINT64_MAX) {
    // Every nonce of this stream is used: sending stops rather than reuse one.
    reportEncryptionError(kEncryptionErrorEncrypt, 0);
    commons::log(commons::kLogError, "[PacketEncryption:%s] counter exhausted", "onSendPacket");
    return errorResult(kErrFailed);
  }
  const uint64_t counter = state.next_counter++;
  uint8_t* out = state.work.data();
  out[0] = kGcmModeByte;
  putU32(out + 1, state.prefix);
  putU64(out + 5, counter);
  uint8_t aad[kGcmAadSize];
  std::memcpy(aad, out, kGcmHeaderSize);
  putU16(aad + kGcmHeaderSize, sequence);
  putU16(aad + kGcmHeaderSize + 2, static_cast<uint16_t>(length));
  size_t sealed = 0;
  if (EVP_AEAD_CTX_seal(&state.aead, out + kGcmHeaderSize, &sealed,
                        state.work.size() - kGcmHeaderSize, out + 1, kGcmNonceSize,
                        reinterpret_cast<const uint8_t*>(payload.data()), length, aad,
                        sizeof(aad)) != 1) {
    commons::log(commons::kLogError,
                 "packet encrypt mode: %s, error: roundup_length/encrypt_length: %d/%d",
                 modeName(mode_), static_cast<int>(length), 0);
    reportEncryptionError(kEncryptionErrorEncrypt, 0);
    return errorResult(kErrFailed);
  }
  payload.assign(reinterpret_cast<const char*>(out), kGcmHeaderSize + sealed);
  return 0;
}

int PacketEncryption::openGcm(StreamState& state, uint32_t uid, uint16_t sequence,
                              uint64_t receive_ms, std::string& payload) {
  const size_t n = payload.size();
  const auto* in = reinterpret_cast<const uint8_t*>(payload.data());
  if (n < kGcmHeaderSize + kGcmTagSize || in[0] != kGcmModeByte ||
      n - kGcmHeaderSize > state.work.size()) {
    if (reportEncryptionError(kEncryptionErrorDecrypt, receive_ms))
      commons::log(commons::kLogError, "packet decrypt error: malformed, seq: %d len: %d",
                   static_cast<int>(sequence), static_cast<int>(n));
    return 1;
  }
  const uint32_t prefix = getU32(in + 1);
  const uint64_t counter = getU64(in + 5);
  // Resends and repeated frames of packets already here: dropped quietly.
  if (!state.replay->check(uid, prefix, counter)) return 2;
  const size_t length = n - kGcmHeaderSize - kGcmTagSize;
  uint8_t aad[kGcmAadSize];
  std::memcpy(aad, in, kGcmHeaderSize);
  putU16(aad + kGcmHeaderSize, sequence);
  putU16(aad + kGcmHeaderSize + 2, static_cast<uint16_t>(length));
  size_t opened = 0;
  if (EVP_AEAD_CTX_open(&state.aead, state.work.data(), &opened, state.work.size(), in + 1,
                        kGcmNonceSize, in + kGcmHeaderSize, n - kGcmHeaderSize, aad,
                        sizeof(aad)) != 1 ||
      opened != length) {
    if (reportEncryptionError(kEncryptionErrorDecrypt, receive_ms))
      commons::log(commons::kLogError, "packet decrypt error: verify failed, seq: %d len: %d",
                   static_cast<int>(sequence), static_cast<int>(n));
    return 1;
  }
  state.replay->accept(uid, prefix, counter);
  payload.assign(reinterpret_cast<const char*>(state.work.data()), opened);
  return 0;
}

int PacketEncryption::sealSm4(StreamState& state, uint16_t sequence, uint64_t time_ms,
                              std::string& payload) {
  const size_t length = payload.size();
  if (state.work.size() < length + kSm4HeaderSize + 16) {
    reportEncryptionError(kEncryptionErrorEncrypt, 0);
    commons::log(commons::kLogError,
                 "[PacketEncryption:%s] invalid buffer.size[%lu], origin_length[%lu]",
                 "onSendPacket", static_cast<unsigned long>(state.work.size()),
                 static_cast<unsigned long>(length));
    return errorResult(kErrFailed);
  }
  uint8_t* out = state.work.data();
  const auto* in = reinterpret_cast<const uint8_t*>(payload.data());
  putU32(out, serverSeconds(time_ms));
  putU16(out + 4, sequence);
  putU16(out + 6, static_cast<uint16_t>(length));
  putU16(out + 8, byteSum(in, length));
  const int n = sm4EncryptEcb(state.sm4, in, length, out + kSm4HeaderSize,
                              state.work.size() - kSm4HeaderSize);
  if (n <= 0) {
    commons::log(commons::kLogError,
                 "packet encrypt mode: %s, error: roundup_length/encrypt_length: %d/%d",
                 modeName(mode_), n, n);
    reportEncryptionError(kEncryptionErrorEncrypt, 0);
    return errorResult(kErrFailed);
  }
  payload.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(n) + kSm4HeaderSize);
  return 0;
}

int PacketEncryption::openSm4(StreamState& state, uint16_t sequence, uint64_t receive_ms,
                              std::string& payload) {
  const size_t n = payload.size();
  const auto* in = reinterpret_cast<const uint8_t*>(payload.data());
  if (n <= kSm4HeaderSize) {
    reportEncryptionError(kEncryptionErrorDecrypt, receive_ms);
    return 1;
  }
  const uint16_t header_sequence = getU16(in + 4);
  const uint16_t length = getU16(in + 6);
  const uint16_t checksum = getU16(in + 8);
  if (header_sequence != sequence) {
    if (reportEncryptionError(kEncryptionErrorDecrypt, receive_ms))
      commons::log(commons::kLogError,
                   "packet decrypt error: verify failed, seq: %d %d, server ts: %u %u",
                   static_cast<int>(header_sequence), static_cast<int>(sequence), getU32(in),
                   serverSeconds(static_cast<uint64_t>(tick())));
    return 1;
  }
  const size_t cipher = n - kSm4HeaderSize;
  if (state.work.size() < cipher || cipher < length) {
    reportEncryptionError(kEncryptionErrorDecrypt, receive_ms);
    return 1;
  }
  const int result =
      sm4DecryptEcb(state.sm4, in + kSm4HeaderSize, cipher, state.work.data(), state.work.size());
  // The stated length must lie inside the blocks decrypted now, or stale
  // bytes of an earlier packet would be handed on.
  const size_t whole = cipher - cipher % Sm4Context::kBlockSize;
  if (result <= 0 || length > whole) {
    if (reportEncryptionError(kEncryptionErrorDecrypt, receive_ms))
      commons::log(commons::kLogError, "packet decrypt mode: %s, error: len0/len1: %d/%d",
                   modeName(mode_), result, result);
    return 1;
  }
  payload.assign(reinterpret_cast<const char*>(state.work.data()), length);
  const uint16_t actual = byteSum(state.work.data(), length);
  if (actual == checksum) return 0;
  if (reportEncryptionError(kEncryptionErrorDecrypt, receive_ms))
    commons::log(commons::kLogError,
                 "packet decrypt error: packet %d len %d len0/len1 %d/%d checksum exp/act %u/%u",
                 static_cast<int>(sequence), static_cast<int>(payload.size()),
                 static_cast<int>(length), result + static_cast<int>(kSm4HeaderSize),
                 static_cast<unsigned>(checksum), static_cast<unsigned>(actual));
  return 1;
}

int PacketEncryption::filterAudio(AudioPacketRecord& packet, bool incoming) {
  const StreamIndex index = incoming ? kInAudio : kOutAudio;
  if (!isReady()) {
    ++counters_[index].failed;
    return notReady("onFilterAudioPacket", incoming ? 1 : 0, -1);
  }
  const int64_t started = tick();
  const int result =
      incoming ? unprotect(index, packet.uid, packet.sequence, packet.receiveMs, packet.payload)
               : protect(index, packet.sequence, static_cast<uint64_t>(started), packet.payload);
  count(index, result, started);
  // Only failures are logged: a line per media packet would cost more than
  // the cipher (the logger is looked up under a lock).
  if (result != 0 && commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug, "[PacketEncryption:%s] filter result[%d]",
                 "onFilterAudioPacket", result);
  return result;
}

int PacketEncryption::filter(AudioFrameRecord& frame) {
  if (!isReady()) {
    ++counters_[kOutFrame].failed;
    return notReady("onFilterAudioFrame", 0, -1);
  }
  const int64_t started = tick();
  const int result = protect(kOutFrame, frame.seq, static_cast<uint64_t>(started), frame.payload);
  count(kOutFrame, result, started);
  // Only failures are logged: a line per media packet would cost more than
  // the cipher (the logger is looked up under a lock).
  if (result != 0 && commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug, "[PacketEncryption:%s] filter result[%d]",
                 "onFilterAudioFrame", result);
  return result;
}

int PacketEncryption::filterVideo(VideoPacketRecord& packet, bool incoming) {
  StreamIndex index = kInVideo;
  if (!incoming) {
    if (packet.streamType == 0) {
      index = kOutVideo0;
    } else if (packet.streamType == 1) {
      index = kOutVideo1;
    } else {
      reportEncryptionError(kEncryptionErrorInternal, 0);
      commons::log(commons::kLogError, "[PacketEncryption:%s] type[%d] l_nerr[%d]",
                   "onFilterVideoPacket", 5, -1);
      return 1;
    }
  }
  if (!isReady()) {
    ++counters_[index].failed;
    return notReady("onFilterVideoPacket", index, -1);
  }
  const int64_t started = tick();
  const int result =
      incoming ? unprotect(index, packet.uid, packet.sequence, packet.receiveMs, packet.payload)
               : protect(index, packet.sequence, static_cast<uint64_t>(started), packet.payload);
  count(index, result, started);
  if (result != 0 && commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug, "[PacketEncryption:%s] filter result[%d] elaps[%llu]",
                 "onFilterVideoPacket", result, static_cast<unsigned long long>(tick() - started));
  return result;
}

int PacketEncryption::receive(AudioPacketList& list) {
  size_t kept = 0;
  uint32_t bytes = 33;
  for (size_t i = 0; i < list.packets.size(); ++i) {
    AudioPacketRecord& packet = list.packets[i];
    // List members carry the list's sender.
    if (packet.uid == 0) packet.uid = list.uid;
    if (receive(packet) != 0) continue;
    bytes += static_cast<uint32_t>(packet.payload.size()) + 13;
    if (kept != i) std::swap(list.packets[kept], packet);
    ++kept;
  }
  // Erasing from the end keeps the vector's capacity.
  list.packets.resize(kept);
  list.byteSize = bytes;
  return kept == 0 ? 1 : 0;
}

}  // namespace rtc
}  // namespace qovix
