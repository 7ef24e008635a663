// Feeds arbitrary server bytes to the chunk stream: the first byte picks how
// many bytes each read hands out (its low six bits) and whether reads of a
// payload go straight into it as a socket's readv does (its top bit), the
// rest is the server's stream. Every
// message handed up must be whole and decode to a packet or a clean error;
// the read must end in an error code. A connect and a createStream go out
// first, so "_result" answers decode by their requests.
#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_io.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_packets.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_protocol.h"

namespace {

class FuzzPeer : public qovix::rtmp::ISrsProtocolReaderWriter {
 public:
  FuzzPeer(const uint8_t* data, size_t size, size_t piece, bool scatter)
      : data_(data), size_(size), piece_(piece), scatter_(scatter) {}
  int readVector(const iovec* pieces, int count, int* nread) override {
    if (!scatter_) return ISrsBufferReader::readVector(pieces, count, nread);
    if (offset_ >= size_) return 1007;
    size_t n = std::min(piece_, size_ - offset_);
    *nread = 0;
    for (int i = 0; i < count && n > 0; ++i) {
      const size_t take = std::min(n, pieces[i].iov_len);
      memcpy(pieces[i].iov_base, data_ + offset_, take);
      offset_ += take;
      n -= take;
      *nread += static_cast<int>(take);
    }
    return 0;
  }
  int read(void* buffer, int size, int* nread) override {
    if (offset_ >= size_) return 1007;
    const size_t n = std::min({static_cast<size_t>(size), piece_, size_ - offset_});
    memcpy(buffer, data_ + offset_, n);
    offset_ += n;
    *nread = static_cast<int>(n);
    return 0;
  }
  int readFully(void* buffer, int size, int* nread) override { return read(buffer, size, nread); }
  void setRecvTimeout(int64_t) override {}
  int64_t getRecvTimeout() override { return -1; }
  void setSendTimeout(int64_t) override {}
  int64_t getSendTimeout() override { return -1; }
  int64_t getRecvBytes() override { return static_cast<int64_t>(offset_); }
  int64_t getSendBytes() override { return 0; }
  int write(const void*, int size, int* nwrite) override {
    *nwrite = size;
    return 0;
  }
  int writev(const iovec*, int, int* nwrite) override {
    *nwrite = 0;
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t piece_;
  bool scatter_;
  size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzPeer peer(data + 1, size - 1, 1 + data[0] % 64, (data[0] & 0x80) != 0);
  qovix::rtmp::SrsProtocol protocol(&peer);
  if (protocol.sendAndFreePacket(std::make_unique<qovix::rtmp::SrsConnectAppPacket>(), 0) != 0 ||
      protocol.sendAndFreePacket(std::make_unique<qovix::rtmp::SrsCreateStreamPacket>(), 0) != 0) {
    std::abort();
  }
  for (;;) {
    std::unique_ptr<qovix::rtmp::SrsCommonMessage> msg;
    const int ret = protocol.recvMessage(&msg);
    if (ret != 0) break;
    if (!msg || msg->size != msg->header.payloadLength || msg->size <= 0) std::abort();
    std::unique_ptr<qovix::rtmp::SrsPacket> packet;
    if (protocol.decodeMessage(msg.get(), &packet) != 0 && packet) std::abort();
    if (packet && packet->getSize() > 0) {
      // What decoded encodes again (received-only kinds refuse cleanly).
      int encoded_size = 0;
      std::unique_ptr<char[]> body;
      packet->encode(&encoded_size, &body);
    }
  }
  return 0;
}
