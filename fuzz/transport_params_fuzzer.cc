// Parses arbitrary bytes as transport parameters. A parse that fails leaves
// the options alone; parameters that parse and can be written again (a
// negative congestion-control type cannot) come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qovix_universal_transport/zorvat/core/security/transport_params.h"

using qovix::zorvat::TransportParams;
using qovix::zorvat::ZorvatConnectionOptions;

namespace {

bool Same(const ZorvatConnectionOptions& a, const ZorvatConnectionOptions& b) {
  return a.cc_type == b.cc_type && a.cc_private_flag == b.cc_private_flag &&
         a.handshake_copies == b.handshake_copies && a.default_ack_delay == b.default_ack_delay;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZorvatConnectionOptions options;
  options.handshake_copies = 3;
  if (!TransportParams::Parse(&options, data, size)) {
    ZorvatConnectionOptions untouched;
    untouched.handshake_copies = 3;
    if (!Same(options, untouched)) abort();
    return 0;
  }
  std::vector<uint8_t> encoded = {0xAA};
  if (!TransportParams::Serialize(options, &encoded)) {
    if (encoded != std::vector<uint8_t>{0xAA}) abort();
    return 0;
  }
  if (encoded.size() > 36) abort();
  ZorvatConnectionOptions again;
  if (!TransportParams::Parse(&again, encoded) || !Same(again, options)) abort();
  return 0;
}
