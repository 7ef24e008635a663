#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_SOCKET_STREAM_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_SOCKET_STREAM_H_

// The RTMP connection's blocking TCP socket seen as a reader-writer.
//
//   SimpleSocketStream socket;
//   if (int ret = socket.createSocket(); ret != 0) return ret;      // 1000
//   if (int ret = socket.connect("127.0.0.1", 1935); ret != 0) ...  // 1012
//   socket.setRecvTimeout(3 * 1000 * 1000);
//
// Writes finish what a short write left, so success always means every byte
// went out; a time-out or error part way through is returned as such. Sends
// use MSG_NOSIGNAL: a peer's reset is a code (1004 on gathered writes, 1009
// on plain ones), never a SIGPIPE. Time-outs bound each system call.
//
// Used by one thread at a time (the connection's driver); not thread-safe.

#include <sys/types.h>

#include <cstdint>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_io.h"

namespace qovix {
namespace rtmp {

// The descriptor, time-outs and counters of one connection.
class SrsBlockSyncSocket {
 public:
  SrsBlockSyncSocket() = default;
  // Closes the descriptor (0 is a valid one).
  virtual ~SrsBlockSyncSocket();
  SrsBlockSyncSocket(const SrsBlockSyncSocket&) = delete;
  SrsBlockSyncSocket& operator=(const SrsBlockSyncSocket&) = delete;

  int32_t fd = -1;             // -1 when closed
  int64_t recvTimeoutUs = -1;  // -1: none
  int64_t sendTimeoutUs = -1;  // -1: none
  int64_t recvBytes = 0;
  int64_t sendBytes = 0;
};

class SimpleSocketStream : public ISrsProtocolReaderWriter {
 public:
  SimpleSocketStream();
  ~SimpleSocketStream() override;
  SimpleSocketStream(const SimpleSocketStream&) = delete;
  SimpleSocketStream& operator=(const SimpleSocketStream&) = delete;

  // One receive of at most `size` bytes. 1007 when the peer closed (errno
  // is then ECONNRESET) or on error, 1011 on time-out.
  int read(void* buffer, int size, int* nread) override;
  // One readv(2) into the pieces (at most IOV_MAX); the codes of `read`.
  int readVector(const iovec* pieces, int count, int* nread) override;
  void setRecvTimeout(int64_t timeout_us) override;
  int64_t getRecvTimeout() override;
  // Exactly `size` bytes; the codes of `read`, the count untouched on failure.
  int readFully(void* buffer, int size, int* nread) override;
  virtual SrsBlockSyncSocket* getSocket() { return socket_; }
  // A new IPv4 stream socket; 1000 on failure. An earlier one is closed.
  virtual int createSocket();
  // Takes over a connected descriptor (an accepted one, one end of a pair).
  void attach(int fd);
  // Connects to dotted IPv4 `ip` and sets TCP_NODELAY; 1012 on failure.
  virtual int connect(const char* ip, int port);
  virtual int setOption(int option);
  int64_t getRecvBytes() override;
  void setSendTimeout(int64_t timeout_us) override;
  int64_t getSendTimeout() override;
  int64_t getSendBytes() override;
  // Every vector or a code: 1011 time-out, 1004 peer closed or reset, 1009
  // other errors.
  int writev(const iovec* iov, int iovcnt, int* nwrite) override;
  // Every byte or a code: 1011 time-out, 1009 any other failure.
  int write(const void* buffer, int size, int* nwrite) override;

 private:
  int setTimeout(int option, int64_t timeout_us);
  // A receive call's result `n` as a code, counting the bytes it brought.
  int received(ssize_t n);

  SrsBlockSyncSocket* socket_;  // owned
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_SOCKET_STREAM_H_
