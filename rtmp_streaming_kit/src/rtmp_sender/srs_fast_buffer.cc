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
  int completed = 0;
  return readThroughExpected(reader, to, n, nullptr, 0, &completed);
}

int SrsFastBuffer::readThroughExpected(ISrsBufferReader* reader, char* to, int n,
                                       const SrsExpectedPiece* expected, int count,
                                       int* completed) {
  *completed = 0;
  // What grow(n) refuses is refused here too, though the block need not
  // hold the bytes.
  if (n < 0 || n > capacity_) return kSrsErrorReadBufferFull;
  const int held = std::min(n, end_ - pos_);
  readInto(to, held);
  to += held;
  n -= held;
  if (n == 0) return kSrsSuccess;
  pos_ = end_ = 0;  // every byte held was taken

  // A miss moves the bytes read past it into the block, in front of what
  // the block took, so the pieces tried are those the block can hold back.
  count = std::clamp(count, 0, kSrsMaxExpectedPieces);
  int expected_room = 0;
  int tried = 0;
  for (; tried < count; ++tried) {
    const SrsExpectedPiece& piece = expected[tried];
    const int room = piece.separatorSize + piece.size;
    if (piece.separatorSize <= 0 ||
        piece.separatorSize > static_cast<int>(sizeof piece.separator) || piece.size <= 0 ||
        room > capacity_ - expected_room - 1) {
      break;
    }
    expected_room += room;
  }
  int spill_room = capacity_ - expected_room;
  if (read_window_ > 0) spill_room = std::min(spill_room, read_window_);

  char separators[kSrsMaxExpectedPieces][sizeof expected->separator];
  iovec pieces[2 * kSrsMaxExpectedPieces + 2];
  int current = -1;  // the piece being filled: -1 is the caller's
  for (;;) {
    int used = 0;
    int room = n;
    pieces[used++] = {to, static_cast<size_t>(n)};
    for (int i = current + 1; i < tried; ++i) {
      pieces[used++] = {separators[i], static_cast<size_t>(expected[i].separatorSize)};
      pieces[used++] = {expected[i].to, static_cast<size_t>(expected[i].size)};
      room += expected[i].separatorSize + expected[i].size;
    }
    pieces[used++] = {block_.get(), static_cast<size_t>(spill_room)};
    room += spill_room;
    int nread = 0;
    const int ret = reader->readVector(pieces, used, &nread);
    if (ret != kSrsSuccess) return ret;
    // A reader that claims more than it was given room for is not believed.
    if (nread <= 0 || nread > room) return kSrsErrorSocketRead;
    if (merged_read_ && merge_handler_ != nullptr) merge_handler_->onBufferRead(nread);

    int rest = nread;
    const int took = std::min(rest, n);
    to += took;
    n -= took;
    rest -= took;
    if (n > 0) continue;  // the read ended inside the piece being filled
    *completed = current + 1;
    for (int i = current + 1; i < tried && rest > 0; ++i) {
      const SrsExpectedPiece& piece = expected[i];
      const int got = std::min(rest, piece.separatorSize);
      if (got < piece.separatorSize ||
          memcmp(separators[i], piece.separator, static_cast<size_t>(got)) != 0) {
        // Missed: what was read from this separator on goes back to the
        // block, in stream order, for the chunk parser.
        int back = 0;
        for (int j = i; j < tried && back < rest; ++j) {
          back += std::min(rest - back, expected[j].separatorSize);
          back += std::min(rest - back, expected[j].size);
        }
        const int spilled = rest - back;
        memmove(block_.get() + back, block_.get(), static_cast<size_t>(spilled));
        int at = 0;
        for (int j = i; j < tried && at < back; ++j) {
          const int s = std::min(back - at, expected[j].separatorSize);
          memcpy(block_.get() + at, separators[j], static_cast<size_t>(s));
          at += s;
          const int p = std::min(back - at, expected[j].size);
          memcpy(block_.get() + at, expected[j].to, static_cast<size_t>(p));
          at += p;
        }
        end_ = rest;
        return kSrsSuccess;
      }
      rest -= got;
      current = i;
      to = piece.to;
      n = piece.size;
      const int payload = std::min(rest, n);
      to += payload;
      n -= payload;
      rest -= payload;
      if (n == 0) *completed = i + 1;
    }
    if (n > 0) continue;
    end_ = rest;  // what the block took after the last piece
    return kSrsSuccess;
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
    int room = capacity_ - end_;
    if (read_window_ > 0) room = std::min(room, std::max(required - (end_ - pos_), read_window_));
    const int ret = reader->read(block_.get() + end_, room, &nread);
    if (ret != kSrsSuccess) return ret;
    // A reader that claims more than it was given room for is not believed.
    if (nread <= 0 || nread > room) return kSrsErrorSocketRead;
    if (merged_read_ && merge_handler_ != nullptr) merge_handler_->onBufferRead(nread);
    end_ += nread;
  }
  return kSrsSuccess;
}

}  // namespace rtmp
}  // namespace qovix
