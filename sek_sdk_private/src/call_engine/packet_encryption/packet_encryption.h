#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_ENCRYPTION_PACKET_ENCRYPTION_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_ENCRYPTION_PACKET_ENCRYPTION_H_

// The media encryption filter of one call. The call manager makes one when
// the application set a master key, and puts it in the audio packet, audio
// frame and video packet chains: outgoing records (uid 0) are encrypted,
// received ones (sender uid) checked and decrypted. A filter answer other
// than 0 drops the record.
//
// Modes ("rtc.encryption.mode"):
//  - "aes-128-gcm" (default): key = HKDF-SHA256(master key, salt = app id
//    and channel, each with a 16-bit length). Protected payload:
//      [0] mode byte 1, [1..4] the sending stream's random prefix,
//      [5..12] 64-bit counter (big-endian), then ciphertext and 16-byte tag.
//    Nonce = prefix + counter; the header, the record's sequence number and
//    the plaintext length are authenticated. A counter is never reused: at
//    its end the stream stops sending. Received counters pass a replay
//    window per (sender uid, prefix).
//  - "sm4-128-ecb": the older peers' form (10-byte header: server seconds,
//    sequence, length, byte-sum checksum; SM4-ECB ciphertext). It has no
//    integrity or replay protection and its key comes from a weak hash, so
//    it is built only when the application names it, and logged as weak.
//  - anything else: the filter is not ready and fails closed. It reports
//    error 120 and an internal encryption error once, then drops every
//    record; media never falls back to the clear.
//
// Decryption failures raise error 120 and an encryption-error event of
// type 1, at most once per 2000 ms of the records' receive times. Replayed
// packets (resends and repeated frames of packets already received) are
// dropped without an error.
//
//   PacketEncryption encryption(config);
//   if (!encryption.isReady()) ...;          // still drops, fail closed
//   encryption.filter(outgoing_audio);       // 0: payload now protected
//   encryption.receive(received_audio);      // 0: payload now plain
//
// Thread: the major worker. Each stream state has its own cipher context
// and work buffer; only the error clock is shared (atomic).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk_private/src/call_types/media_encryption_interface.h"

namespace qovix {
namespace rtc {

enum EncryptionErrorType : int32_t {
  kEncryptionErrorInternal = 0,
  kEncryptionErrorDecrypt = 1,
  kEncryptionErrorEncrypt = 2,
};

enum EncryptionMode : int32_t {
  kEncryptionModeNone = 0,
  kEncryptionModeAesGcm = 1,
  kEncryptionModeSm4Ecb = 2,
};

class PacketEncryption : public IMediaEncryption {
 public:
  static constexpr size_t kWorkBufferSize = 1442;
  static constexpr size_t kGcmHeaderSize = 13;
  static constexpr size_t kGcmTagSize = 16;
  static constexpr size_t kSm4HeaderSize = 10;
  static constexpr uint8_t kGcmModeByte = 1;
  static constexpr uint64_t kDecryptErrorIntervalMs = 2000;

  // Stream states: one per direction and medium.
  enum StreamIndex : int {
    kOutAudio = 0,
    kInAudio = 1,
    kOutVideo0 = 2,
    kOutVideo1 = 3,
    kInVideo = 4,
    kOutFrame = 5,
    kStreamCount = 6,
  };

  // Per stream state: records filtered, milliseconds spent, failures;
  // replays counts received duplicates dropped.
  struct Counters {
    uint32_t passed = 0;
    uint32_t spentMs = 0;
    uint32_t failed = 0;
    uint32_t replays = 0;
  };

  explicit PacketEncryption(MediaEncryptionSettings config);
  ~PacketEncryption() override;
  PacketEncryption(const PacketEncryption&) = delete;
  PacketEncryption& operator=(const PacketEncryption&) = delete;

  bool isReady() const override { return mode_ != kEncryptionModeNone; }
  EncryptionMode mode() const { return mode_; }
  // Whether the filter was made for these settings (a new master key,
  // mode or channel needs a new filter).
  bool matches(const std::string& mode, const std::string& master_key,
               const std::string& channel_name) const override;

  // Both directions, by the record's uid (0 outgoing).
  int filter(AudioPacketRecord& packet) override { return filterAudio(packet, packet.uid != 0); }
  int filter(VideoPacketRecord& packet) override { return filterVideo(packet, packet.uid != 0); }
  // Outgoing frames (the assembler packs them; they arrive as audio packets).
  int filter(AudioFrameRecord& frame) override;
  // Received records, whatever uid they carry.
  int receive(AudioPacketRecord& packet) override { return filterAudio(packet, true); }
  int receive(VideoPacketRecord& packet) override { return filterVideo(packet, true); }
  // Every packet of a received list; failing packets leave the list, and
  // the answer is 1 when none is left.
  int receive(AudioPacketList& list) override;

  // Reports an error of `type`; false when a decryption error falls within
  // 2000 ms of the last reported one (by `event_time_ms`).
  bool reportEncryptionError(int32_t type, uint64_t event_time_ms);

  const Counters& counters(StreamIndex index) const;
  // The largest plaintext the mode can protect.
  size_t maxPlaintext() const;
  // Tests: the next counter of an outgoing stream (its end stops sending).
  void setSendCounterForTest(StreamIndex index, uint64_t counter);
  uint32_t sendPrefixForTest(StreamIndex index) const;
  // Tests and the legacy form: the 16 key bytes (values 0 to 15) derived
  // from the texts.
  static void deriveSm4Key(const std::string& app_id, const std::string& channel_name,
                           const std::string& master_key, uint8_t* key);

 private:
  struct StreamState;

  int filterAudio(AudioPacketRecord& packet, bool incoming);
  int filterVideo(VideoPacketRecord& packet, bool incoming);
  int64_t tick() const;
  uint32_t serverSeconds(uint64_t tick_ms) const;
  int notReady(const char* operation, int type, int index);
  // Replace `payload` in place; 0 success, else the drop answer.
  int protect(StreamIndex index, uint16_t sequence, uint64_t time_ms, std::string& payload);
  int unprotect(StreamIndex index, uint32_t uid, uint16_t sequence, uint64_t receive_ms,
                std::string& payload);
  int sealGcm(StreamState& state, uint16_t sequence, std::string& payload);
  int openGcm(StreamState& state, uint32_t uid, uint16_t sequence, uint64_t receive_ms,
              std::string& payload);
  int sealSm4(StreamState& state, uint16_t sequence, uint64_t time_ms, std::string& payload);
  int openSm4(StreamState& state, uint16_t sequence, uint64_t receive_ms, std::string& payload);
  void count(StreamIndex index, int result, int64_t started);

  MediaEncryptionSettings config_;
  EncryptionMode mode_ = kEncryptionModeNone;
  // SHA-256 of the settings the filter was made for.
  uint8_t settings_digest_[32] = {};
  std::atomic<uint64_t> last_decrypt_error_ms_{0};
  std::unique_ptr<StreamState> states_[kStreamCount];
  Counters counters_[kStreamCount];
  bool not_ready_reported_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_ENCRYPTION_PACKET_ENCRYPTION_H_
