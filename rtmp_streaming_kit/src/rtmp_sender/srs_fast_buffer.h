#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_FAST_BUFFER_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_FAST_BUFFER_H_

// The chunk stream's read buffer: refills itself from the reader so chunks do
// not cost a system call each, and grows on demand up to a cap.
//
//   if (int ret = buffer.grow(reader, 3); ret != 0) return ret;
//   const char* p = buffer.readSlice(3);
//
// The bytes just taken stay in the block until the next grow, so stepping
// back with a negative skip is always possible. Used by one thread.

#include <memory>

namespace qovix {
namespace rtmp {

class ISrsBufferReader;

// Told how many bytes each read from the reader brought, into the buffer or
// straight into a payload. Implemented by the host of a protocol that turns
// merged reads on (setMergeRead) to pace its own receive loop; the kit's
// publishing client reads only the server's few answers and never turns
// them on, so nothing in the kit implements it.
class IBufferReadObserver {
 public:
  virtual ~IBufferReadObserver() = default;
  virtual void onBufferRead(int nread) = 0;
};

constexpr int kSrsDefaultReadBuffer = 131072;
constexpr int kSrsMaxReadBuffer = 262144;
// The most pieces one readThroughExpected takes.
constexpr int kSrsMaxExpectedPieces = 48;

// A payload piece the stream is expected to carry next, after `separator`
// (a chunk header, predicted by the caller).
struct SrsExpectedPiece {
  char separator[8];
  int separatorSize = 0;
  char* to = nullptr;
  int size = 0;
};

class SrsFastBuffer {
 public:
  explicit SrsFastBuffer(int capacity = kSrsDefaultReadBuffer);
  virtual ~SrsFastBuffer() = default;

  // Unread bytes.
  virtual int size() { return end_ - pos_; }
  virtual char* bytes() { return block_.get() + pos_; }
  // Raises the capacity (cut to 262144); never shrinks.
  virtual void setBuffer(int size);
  // The caller made sure (grow) that the bytes are there.
  virtual char read1Byte();
  virtual char* readSlice(int n);
  // readSlice(n) copied to `to`, which must not overlap the block.
  void readInto(char* to, int n);
  // `n` bytes into `to`, which must not overlap the block: what the block
  // holds is copied, the rest is read straight into `to` and the block's
  // free room filled after it in the same read, so those bytes are copied
  // once. Never writes past to + n. The codes of grow(n).
  int readThrough(ISrsBufferReader* reader, char* to, int n);
  // readThrough, whose reads also put the `count` pieces that may follow
  // straight into place: each one whose separator arrives as predicted is
  // read into its `to`, and the reads go on until the last piece begun is
  // whole. At the first separator that differs or is cut short, it and
  // every byte after it are left in the block, as if read by grow, and
  // nothing more is read. `*completed` is the number of pieces taken whole.
  // Pieces past what the block could hold back on a miss are not tried.
  int readThroughExpected(ISrsBufferReader* reader, char* to, int n,
                          const SrsExpectedPiece* expected, int count, int* completed);
  // At most `window` bytes (0: no limit) per read into the block beyond
  // what is asked for, so that what follows a header is left to the socket
  // for reads straight into a payload.
  void setReadWindow(int window) { read_window_ = window; }
  virtual void skip(int n);
  // Reads until `required` unread bytes are there. 1022 when the block
  // cannot hold them; the reader's code when a read fails.
  virtual int grow(ISrsBufferReader* reader, int required);
  // While enabled, `handler` (not owned) hears of every refill.
  virtual void setMergeRead(bool enabled, IBufferReadObserver* handler) {
    merged_read_ = enabled;
    merge_handler_ = handler;
  }

 private:
  bool merged_read_ = false;
  IBufferReadObserver* merge_handler_ = nullptr;
  std::unique_ptr<char[]> block_;
  int capacity_;
  int read_window_ = 0;
  int pos_ = 0;  // read cursor, 0 to end_
  int end_ = 0;  // end of the bytes read so far, pos_ to capacity_
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_FAST_BUFFER_H_
