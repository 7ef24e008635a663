#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_STREAM_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_STREAM_H_

// A big-endian cursor over a caller-owned byte buffer, through which the AMF0
// codec, the packets and the chunk stream read and write.
//
//   SrsStream s;
//   if (s.initialize(data, size) != 0) return ...;
//   if (!s.require(4)) return kSrsErrorProtocolDecode;  // the caller's code
//   int32_t v = s.readInt32();
//
// Every read and write checks the bounds itself: one that does not fit reads
// zeros (or writes nothing), leaves the cursor where it was and marks the
// stream overrun, which `check` turns into the caller's error code. Peer
// bytes can therefore never make it touch memory outside the buffer.
//
// Not thread-safe; used by the thread that drives the RTMP connection.

#include <cstdint>
#include <string>

namespace qovix {
namespace rtmp {

class SrsStream {
 public:
  SrsStream() = default;
  virtual ~SrsStream() = default;

  // Binds the stream to `bytes` (not owned) and puts the cursor at its
  // start. 3038 for a null buffer or a size of 0 or less; then unchanged.
  virtual int initialize(char* bytes, int size);

  virtual char* data() { return bytes_; }
  virtual int size() { return size_; }
  virtual int pos() { return pos_; }
  // True without a buffer or with the cursor at the end.
  virtual bool empty() { return bytes_ == nullptr || pos_ >= size_; }
  // True when at least n bytes lie between the cursor and the end.
  virtual bool require(int n);
  // Moves the cursor by n (negative steps back); a move out of the buffer
  // is refused and marks the stream overrun.
  virtual void skip(int n);

  virtual int8_t readInt8();
  virtual int16_t readInt16();
  virtual int32_t readInt24();
  virtual int32_t readInt32();
  virtual int64_t readInt64();
  virtual std::string readString(int len);
  virtual void readBytes(char* destination, int n);

  virtual void writeInt8(int8_t value);
  virtual void writeInt16(int16_t value);
  virtual void writeInt32(int32_t value);
  virtual void writeInt24(int32_t value);
  virtual void writeInt64(int64_t value);
  virtual void writeString(const std::string& value);
  virtual void writeBytes(const char* source, int n);

  // True once any read, write or skip did not fit.
  bool overrun() const { return overrun_; }
  // `code` when the stream was overrun, else 0.
  int check(int code) const { return overrun_ ? code : 0; }

 private:
  // True when n more bytes fit; otherwise marks the stream overrun.
  bool fits(int n);
  uint64_t readBigEndian(int n);
  void writeBigEndian(uint64_t value, int n);

  char* bytes_ = nullptr;
  int size_ = 0;
  int pos_ = 0;  // the cursor, 0 to size_
  bool overrun_ = false;
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_STREAM_H_
