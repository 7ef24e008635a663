#ifndef SEK_SDK_SRC_UTILS_NET_SOCKET_SOCKS5_H_
#define SEK_SDK_SRC_UTILS_NET_SOCKET_SOCKS5_H_

// The client side of a SOCKS5 CONNECT without authentication: the bytes the
// client sends and a reader of the proxy's two replies that buffers partial
// replies and accepts nothing but version 5 with success.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qovix {
namespace commons {

// 05 01 00: one method offered, "no authentication".
std::vector<uint8_t> socks5Greeting();
// 05 01 00 01, the IPv4 address and the port, both as given (network order).
std::vector<uint8_t> socks5ConnectRequestIpv4(const uint8_t address[4], const uint8_t port[2]);

// Reads the method reply, then the connect reply, from bytes as they arrive.
// Used on one thread only.
class Socks5ReplyReader {
 public:
  enum class Result {
    kNeedMore,        // every byte given was taken; the reply is not complete
    kMethodAccepted,  // 05 00: send the connect request next
    kConnected,       // version 5, reply code 0: the tunnel is up
    kRejected,        // anything else; the connection is unusable
  };

  // Longest connect reply: header, a 255-byte domain with its length, port.
  static constexpr size_t kMaxReply = 4 + 1 + 255 + 2;

  // Takes bytes up to the end of the reply being read and says how many in
  // `consumed`; bytes after a complete connect reply belong to the tunnel.
  Result feed(const uint8_t* data, size_t length, size_t* consumed);

  // replyCode() before a connect reply was read.
  static constexpr int kNoReply = -1;

  // Reply code of a rejected connect reply (kNoReply when none was read).
  int replyCode() const { return reply_code_; }
  bool expectingMethodReply() const { return phase_ == Phase::kMethod; }
  void reset();

 private:
  enum class Phase { kMethod, kConnect, kDone };
  // Bytes the connect reply needs, as far as its header tells; 0 when the
  // header names an unknown address type.
  size_t connectReplyLength() const;

  Phase phase_ = Phase::kMethod;
  uint8_t buffer_[kMaxReply] = {};
  size_t held_ = 0;
  int reply_code_ = kNoReply;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_SOCKET_SOCKS5_H_
