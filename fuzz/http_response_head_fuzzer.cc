// Feeds arbitrary answer bytes to the HTTPS request's head reader and
// redirect resolver: neither may read past what it was given, a complete
// head must carry a three-digit status, and a followed redirect must stay on
// https or on the same server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk/src/utils/net/http/https_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qovix::commons::HttpResponseHead;
  using qovix::commons::HttpsTarget;
  HttpResponseHead head;
  const int parsed =
      qovix::commons::parseHttpResponseHead(reinterpret_cast<const char*>(data), size, &head);
  if (parsed == qovix::commons::kHeadComplete && (head.status < 100 || head.status > 999)) abort();
  if (parsed == qovix::commons::kHeadIncomplete && head.status != 0) abort();
  HttpsTarget current;
  current.host = "127.0.0.1";
  current.tls = false;
  current.allowPlainLoopback = true;
  HttpsTarget next;
  const std::string location(reinterpret_cast<const char*>(data), size);
  if (qovix::commons::resolveRedirect(current, location, &next)) {
    if (next.host.empty() || next.port == 0 || next.path.empty() || next.path[0] != '/') abort();
    if (!next.tls && next.host != current.host) abort();
  }
  return 0;
}
