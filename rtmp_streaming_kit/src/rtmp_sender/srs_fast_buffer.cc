#include "rtmp_streaming_kit/src/rtmp_sender/srs_fast_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/aliased_copy.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_io.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"

namespace qovix {
namespace rtmp {

SrsFastBuffer::SrsFastBuffer(int capacity)
    : block_(new char[static_cast<size_t>(capacity)]), capacity_(capacity) {}

void SrsFastBuffer::setBuffer(int size) {
  if (size > kSrsMaxReadBuffer) {
    srsWarn("limit the user-space buffer from %d to %d", size, kSrsMaxReadBuffer);
    size = kSrsMaxReadBuffer;
  }
  if (capacity_ >= size) return;
  std::unique_ptr<char[]> block(new char[static_cast<size_t>(size)]);
  memcpy(block.get(), block_.get(), static_cast<size_t>(end_));
  block_ = std::move(block);
  capacity_ = size;
}

char SrsFastBuffer::read1Byte() { return block_[pos_++]; }

char* SrsFastBuffer::readSlice(int n) {
  char* slice = block_.get() + pos_;
  pos_ += n;
  return slice;
}

void SrsFastBuffer::readInto(char* to, int n) {
  if (n <= 0) return;
  rtc::CopyAvoidingAliasedStringMove(to, block_.get() + pos_, static_cast<size_t>(n));
  pos_ += n;
}

void SrsFastBuffer::skip(int n) { pos_ += n; }

int SrsFastBuffer::readThrough(ISrsBufferReader* reader, char* to, int n) {
  // What grow(n) refuses is refused here too, though the block need not
  // hold the bytes.
  if (n < 0 || n > capacity_) return kSrsErrorReadBufferFull;
  for (;;) {
    const int held = std::min(n, end_ - pos_);
    readInto(to, held);
    to += held;
    n -= held;
    if (n == 0) return kSrsSuccess;
    pos_ = end_ = 0;  // every byte held was taken
    int direct = 0;
    int spilled = 0;
    const int ret = reader->readScatter(to, n, block_.get(), capacity_, &direct, &spilled);
    if (ret != kSrsSuccess) return ret;
    // A reader that claims more than it was given room for, or bytes in the
    // buffer after a part of the payload's piece (a plain read fills only the
    // buffer), is not believed.
    if (direct < 0 || direct > n || spilled < 0 || spilled > capacity_ || direct + spilled <= 0 ||
        (direct > 0 && direct < n && spilled > 0)) {
      return kSrsErrorSocketRead;
    }
    if (merged_read_ && merge_handler_ != nullptr) merge_handler_->onBufferRead(direct + spilled);
    to += direct;
    n -= direct;
    end_ = spilled;
  }
}

int SrsFastBuffer::grow(ISrsBufferReader* reader, int required) {
  if (required < 0) return kSrsErrorReadBufferFull;
  if (end_ - pos_ >= required) return kSrsSuccess;
  if (capacity_ - end_ < required - (end_ - pos_)) {
    if (pos_ == end_) {
      pos_ = end_ = 0;
    } else if (pos_ > 0) {
      const int unread = end_ - pos_;
      memmove(block_.get(), block_.get() + pos_, static_cast<size_t>(unread));
      pos_ = 0;
      end_ = unread;
    }
    if (capacity_ - end_ < required - (end_ - pos_)) {
      srsError("buffer overflow, required=%d, max=%d, left=%d, ret=%d", required, capacity_,
               capacity_ - end_, kSrsErrorReadBufferFull);
      return kSrsErrorReadBufferFull;
    }
  }
  while (end_ - pos_ < required) {
    int nread = 0;
    const int ret = reader->read(block_.get() + end_, capacity_ - end_, &nread);
    if (ret != kSrsSuccess) return ret;
    // A reader that claims more than it was given room for is not believed.
    if (nread <= 0 || nread > capacity_ - end_) return kSrsErrorSocketRead;
    if (merged_read_ && merge_handler_ != nullptr) merge_handler_->onBufferRead(nread);
    end_ += nread;
  }
  return kSrsSuccess;
}

}  // namespace rtmp
}  // namespace qovix
