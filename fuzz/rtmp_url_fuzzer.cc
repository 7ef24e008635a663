// Takes arbitrary text apart as an RTMP URL: the split at the last '/' the
// client does, then URL discovery. Nothing may read out of bounds, and the
// outputs keep to what the input held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string url(reinterpret_cast<const char*>(data), size);
  const size_t slash = url.rfind('/');
  std::string tc_url = slash == std::string::npos ? url : url.substr(0, slash);
  std::string stream = slash == std::string::npos ? "" : url.substr(slash + 1);
  std::string schema, host, vhost, app, port, param;
  qovix::rtmp::discoverTcUrl(tc_url, &schema, &host, &vhost, &app, &stream, &port, &param);
  // Separators only ever shrink a text; nothing grows past the input.
  for (const std::string* part : {&schema, &host, &vhost, &app, &stream, &param}) {
    if (part->size() > size) std::abort();
  }
  if (port.size() > size && port != "1935") std::abort();
  if (host.find('/') != std::string::npos || app.find('?') != std::string::npos ||
      stream.find('?') != std::string::npos) {
    std::abort();
  }
  return 0;
}
