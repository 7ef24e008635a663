// Feeds arbitrary bytes to every frame reader of the universal transport and
// to TagValueMap::Parse. Readers must stay inside the bytes given; whatever
// they accept must serialise again, exactly as long as SerializedSize says,
// and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qovix_universal_transport/zorvat/core/ack_frame.h"
#include "qovix_universal_transport/zorvat/core/cc_frame.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/tag_value_map.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

namespace {

RefBufferSlice sliceOf(const uint8_t* data, size_t size) {
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  return RefBufferSlice(RefBuffer::CreateCopy(data, static_cast<uint32_t>(size)));
}

template <typename Frame>
RefBufferSlice rewrite(const Frame& frame) {
  std::vector<uint8_t> out(4096);
  DataWriter writer(out.size(), out.data());
  if (!frame.Serialize(writer) || writer.length() != frame.SerializedSize()) abort();
  return sliceOf(out.data(), writer.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const RefBufferSlice slice = sliceOf(data, size);

  CloseFrame close;
  if (close.Parse(slice)) {
    CloseFrame again;
    if (!again.Parse(rewrite(close)) || again.detail != close.detail ||
        again.stream_id != close.stream_id || again.error_code != close.error_code) {
      abort();
    }
  }
  ControlFrame control;
  if (control.Parse(slice)) {
    ControlFrame again;
    if (!again.Parse(rewrite(control)) || again.payload != control.payload) abort();
    control.GetArgument();
    control.GetOptions();
  }
  StreamFrame stream;
  if (stream.Parse(slice)) {
    StreamFrame again;
    if (!again.Parse(rewrite(stream)) || again.data.Flatten() != stream.data.Flatten() ||
        again.params() != stream.params() || again.meta() != stream.meta()) {
      abort();
    }
  }
  CcFrame cc;
  if (cc.Parse(slice)) {
    CcFrame again;
    if (!again.Parse(rewrite(cc)) || again.stream_rates_.size() != cc.stream_rates_.size()) abort();
  }
  AckFrame ack;
  if (ack.Parse(slice)) {
    // Encode what was read afresh: the same numbers come back.
    AckFrame built;
    built.Build(ack.ack_delay_, ack.packets_, ack.receive_times_, PacketNumber(), PacketNumber());
    AckFrame again;
    if (!again.Parse(rewrite(built))) abort();
    if (AckFrame::EstimatePairs(ack.packets_) < 255 && !(again.packets_ == ack.packets_)) abort();
  }
  TagValueMap map;
  if (map.Parse(data, size)) {
    TagValueMap again;
    if (!again.Parse(map.Serialize()) || again.values() != map.values()) abort();
  }
  return 0;
}
