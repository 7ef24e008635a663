#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_DLRR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_DLRR_H_

// The extended-report blocks other than VoIP metrics (RFC 3611 sections
// 4.4 and 4.5, and the engine's own target-bitrate block 42). Each block
// starts with type (1 byte), a reserved byte and its length in 32-bit words
// after this 4-byte head.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {
namespace rtcp {

constexpr size_t kXrBlockHeaderLength = 4;

// Writes a block head: type, reserved zero, length in words.
void CreateXrBlockHeader(uint8_t block_type, uint16_t length_words, uint8_t* buffer);

// Receiver reference time (block type 4): the receiver's NTP time.
class Rrtr {
 public:
  static constexpr uint8_t kBlockType = 4;
  static constexpr uint16_t kBlockLengthWords = 2;
  static constexpr size_t kLength = kXrBlockHeaderLength + 4 * kBlockLengthWords;

  void SetNtp(uint32_t seconds, uint32_t fractions) {
    ntp_seconds_ = seconds;
    ntp_fractions_ = fractions;
  }
  uint32_t ntp_seconds() const { return ntp_seconds_; }
  uint32_t ntp_fractions() const { return ntp_fractions_; }

  // Reads a whole block (head included) whose length was checked to be 2.
  void Parse(const uint8_t* buffer);
  void Create(uint8_t* buffer) const;

 private:
  uint32_t ntp_seconds_ = 0;
  uint32_t ntp_fractions_ = 0;
};

// One DLRR item: when the last RRTR of `ssrc` arrived and how long ago.
struct ReceiveTimeInfo {
  ReceiveTimeInfo() = default;
  ReceiveTimeInfo(uint32_t ssrc, uint32_t last_rr, uint32_t delay_since_last_rr)
      : ssrc(ssrc), last_rr(last_rr), delay_since_last_rr(delay_since_last_rr) {}

  uint32_t ssrc = 0;
  uint32_t last_rr = 0;              // middle 32 bits of the RRTR's NTP time
  uint32_t delay_since_last_rr = 0;  // 1/65536 s
};

// Delay since last receiver report (block type 5): a list of items, 12
// bytes each. Absent from a packet when empty.
class Dlrr {
 public:
  static constexpr uint8_t kBlockType = 5;
  static constexpr size_t kItemLength = 12;

  Dlrr();
  Dlrr(const Dlrr&);
  Dlrr& operator=(const Dlrr&);
  ~Dlrr();

  // Reads `length_words` words of items after the block head (checked to be
  // in the buffer). A length that is not a multiple of 3 contributes
  // nothing (a warning); the caller goes on with the next block.
  void Parse(const uint8_t* buffer, uint16_t length_words);

  size_t BlockLength() const;
  // Writes the block when it holds items, nothing otherwise.
  void Create(uint8_t* buffer) const;

  void ClearItems() { sub_blocks_.clear(); }
  void AddDlrrItem(const ReceiveTimeInfo& item) { sub_blocks_.push_back(item); }
  const std::vector<ReceiveTimeInfo>& sub_blocks() const { return sub_blocks_; }
  bool empty() const { return sub_blocks_.empty(); }

 private:
  std::vector<ReceiveTimeInfo> sub_blocks_;
};

// Target bitrate (block type 42): per spatial and temporal layer the
// target in kbps. Each item is one byte of layers and 3 bytes of kbps.
class TargetBitrate {
 public:
  static constexpr uint8_t kBlockType = 42;
  static constexpr size_t kItemLength = 4;

  struct BitrateItem {
    uint8_t spatial_layer = 0;         // 0..15
    uint8_t temporal_layer = 0;        // 0..15
    uint32_t target_bitrate_kbps = 0;  // low 24 bits on the wire
  };

  TargetBitrate();
  TargetBitrate(const TargetBitrate&);
  TargetBitrate& operator=(const TargetBitrate&);
  ~TargetBitrate();

  void AddTargetBitrate(uint8_t spatial_layer, uint8_t temporal_layer,
                        uint32_t target_bitrate_kbps);
  const std::vector<BitrateItem>& GetTargetBitrates() const { return bitrates_; }

  // Reads `length_words` items after the block head (checked to be there).
  void Parse(const uint8_t* buffer, uint16_t length_words);
  size_t BlockLength() const;
  void Create(uint8_t* buffer) const;

 private:
  std::vector<BitrateItem> bitrates_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_DLRR_H_
