#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_IO_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_IO_H_

// The reader-writer through which the chunk stream and the handshake reach the
// connection: a socket stream in the product, an in-memory peer in tests.
// Codes: 1007 read error or peer closed, 1009 write error, 1011 time-out,
// 1004 peer reset on a gathered write.

#include <sys/uio.h>

#include <algorithm>
#include <cstdint>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"

namespace qovix {
namespace rtmp {

class ISrsBufferReader {
 public:
  virtual ~ISrsBufferReader() = default;
  // Reads at least one and at most `size` bytes.
  virtual int read(void* buffer, int size, int* nread) = 0;
  // One read into several places in stream order, as readv(2): each piece
  // filled before the next, at least one byte in all, `*nread` the total.
  // The default is a plain read into the first piece with room.
  virtual int readVector(const iovec* pieces, int count, int* nread) {
    for (int i = 0; i < count; ++i) {
      if (pieces[i].iov_len > 0) {
        return read(pieces[i].iov_base, static_cast<int>(pieces[i].iov_len), nread);
      }
    }
    *nread = 0;
    return kSrsErrorSocketRead;
  }
  // readVector with two pieces, the counts apart.
  int readScatter(char* direct, int direct_size, char* spill, int spill_size, int* direct_read,
                  int* spill_read) {
    *direct_read = 0;
    *spill_read = 0;
    if (direct_size < 0 || spill_size < 0) return kSrsErrorSocketRead;
    const iovec pieces[2] = {{direct, static_cast<size_t>(direct_size)},
                             {spill, static_cast<size_t>(spill_size)}};
    int nread = 0;
    const int ret = readVector(pieces, 2, &nread);
    if (ret != kSrsSuccess) return ret;
    *direct_read = std::min(nread, direct_size);
    *spill_read = nread - *direct_read;
    return kSrsSuccess;
  }
};

class ISrsProtocolStatistic {
 public:
  virtual ~ISrsProtocolStatistic() = default;
  virtual int64_t getRecvBytes() = 0;
  virtual int64_t getSendBytes() = 0;
};

class ISrsProtocolReader : public virtual ISrsBufferReader, public virtual ISrsProtocolStatistic {
 public:
  virtual void setRecvTimeout(int64_t timeout_us) = 0;
  virtual int64_t getRecvTimeout() = 0;
  // Reads exactly `size` bytes.
  virtual int readFully(void* buffer, int size, int* nread) = 0;
};

class ISrsBufferWriter {
 public:
  virtual ~ISrsBufferWriter() = default;
  virtual int write(const void* buffer, int size, int* nwrite) = 0;
  // Writes every vector or fails: a short write is finished, never reported
  // as success.
  virtual int writev(const iovec* iov, int iovcnt, int* nwrite) = 0;
};

class ISrsProtocolWriter : public virtual ISrsBufferWriter, public virtual ISrsProtocolStatistic {
 public:
  virtual void setSendTimeout(int64_t timeout_us) = 0;
  virtual int64_t getSendTimeout() = 0;
};

class ISrsProtocolReaderWriter : public virtual ISrsProtocolReader,
                                 public virtual ISrsProtocolWriter {
 public:
  // -1 means no time-out.
  virtual bool isNeverTimeout(int64_t timeout_us) { return timeout_us == -1; }
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_IO_H_
