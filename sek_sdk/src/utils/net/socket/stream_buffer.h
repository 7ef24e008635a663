#ifndef SEK_SDK_SRC_UTILS_NET_SOCKET_STREAM_BUFFER_H_
#define SEK_SDK_SRC_UTILS_NET_SOCKET_STREAM_BUFFER_H_

// Reassembly of a byte stream into the owner's records. Received bytes are
// offered to a consumer that answers how many it took (0: wait for more,
// negative: the stream is damaged); what it leaves is held, up to a limit,
// and offered again with the next bytes.

#include <cstdint>
#include <functional>
#include <vector>

namespace qovix {
namespace commons {

// Used on one thread only (the stream's worker).
class StreamBuffer {
 public:
  using Consumer = std::function<int(const uint8_t* data, uint32_t length)>;

  static constexpr uint32_t kDefaultLimit = 10 * 1024 * 1024;

  explicit StreamBuffer(Consumer consumer, uint32_t limit = kDefaultLimit);

  // Offers `data` (after what is held) to the consumer. False when nothing was
  // given, the consumer answered negative, or the bytes left unconsumed do not
  // fit under the limit; the stream is then unusable and its owner closes it.
  bool feed(const uint8_t* data, uint32_t length);

  uint32_t held() const { return length_; }
  uint32_t limit() const { return limit_; }
  void setConsumer(Consumer consumer) { consumer_ = std::move(consumer); }
  void clear() {
    head_ = 0;
    length_ = 0;
  }

 private:
  // Offers data to the consumer until it takes nothing more; the number of
  // bytes taken, or kDamaged when the consumer reported damage.
  static constexpr int64_t kDamaged = -1;
  int64_t offer(const uint8_t* data, uint32_t length);
  uint32_t append(const uint8_t* data, uint32_t length);
  void dropFront(uint32_t count);

  // Bytes kept room for at least once something is held: records taken
  // from the front only move the start, and the rest moves to the front
  // only when the room behind it runs out.
  static constexpr uint32_t kMinRoom = 16384;

  uint32_t limit_;
  // The held bytes are bytes_[head_, head_ + length_).
  uint32_t head_ = 0;
  uint32_t length_ = 0;
  Consumer consumer_;
  std::vector<uint8_t> bytes_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_SOCKET_STREAM_BUFFER_H_
