// Feeds arbitrary proxy replies, cut into arbitrary pieces, to the SOCKS5
// reply reader: it must never read past what it was given or accept a reply
// that is not version 5 with success.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sek_sdk/src/utils/net/socket/socks5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qovix::commons::Socks5ReplyReader;
  if (size == 0) return 0;
  // The first byte picks the size of the pieces the bytes arrive in.
  size_t piece = (data[0] % 16) + 1;
  ++data;
  --size;
  Socks5ReplyReader reader;
  size_t pos = 0;
  bool method_done = false;
  while (pos < size) {
    size_t n = size - pos < piece ? size - pos : piece;
    size_t consumed = 0;
    Socks5ReplyReader::Result r = reader.feed(data + pos, n, &consumed);
    if (consumed > n) abort();
    if (r == Socks5ReplyReader::Result::kMethodAccepted) {
      if (method_done) abort();
      method_done = true;
    } else if (r == Socks5ReplyReader::Result::kConnected) {
      if (!method_done || reader.replyCode() != 0) abort();
      break;
    } else if (r == Socks5ReplyReader::Result::kRejected) {
      break;
    } else if (consumed != n) {
      abort();
    }
    pos += consumed;
  }
  return 0;
}
