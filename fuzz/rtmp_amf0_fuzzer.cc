// Reads AMF0 values from arbitrary bytes; every value read must write back
// into exactly its totalSize and read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_amf0.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

namespace {

using qovix::rtmp::SrsAmf0Any;
using qovix::rtmp::SrsStream;

std::string writeValue(SrsAmf0Any* value) {
  const int size = value->totalSize();
  if (size <= 0) std::abort();
  std::string out(static_cast<size_t>(size), '\0');
  SrsStream stream;
  if (stream.initialize(&out[0], size) != 0) std::abort();
  if (value->write(&stream) != 0 || stream.pos() != size) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  std::vector<char> bytes(data, data + size);
  SrsStream stream;
  if (stream.initialize(bytes.data(), static_cast<int>(bytes.size())) != 0) return 0;
  while (!stream.empty()) {
    std::unique_ptr<SrsAmf0Any> value;
    if (SrsAmf0Any::discovery(&stream, &value) != 0 || value->read(&stream) != 0) break;
    std::string wire = writeValue(value.get());
    SrsStream again;
    std::unique_ptr<SrsAmf0Any> back;
    if (again.initialize(&wire[0], static_cast<int>(wire.size())) != 0) std::abort();
    if (SrsAmf0Any::discovery(&again, &back) != 0 || back->read(&again) != 0) std::abort();
    if (writeValue(back.get()) != wire) std::abort();
    if (writeValue(value->copy().get()) != wire) std::abort();
    if (value->humanPrint().empty()) std::abort();
  }
  return 0;
}
