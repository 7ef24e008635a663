// Arbitrary bytes read as a worker's or an access point's answer: the first
// byte picks the reader (task response, allocation answer, stream-link
// message, report scrubbing), the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk_private/src/live_stream/live_publish_messages.h"
#include "sek_sdk_private/src/live_stream/live_stream_reporter.h"
#include "sek_sdk_private/src/live_stream/stream_link_messages.h"

using namespace qovix::live_stream;  // NOLINT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      PublishStreamResponse publish;
      parse(publish, text);
      UpdateTranscodingResponse transcoding;
      parse(transcoding, text);
      if (!transcoding.url.empty()) abort();
      break;
    }
    case 1: {
      WorkerAllocationResponse answer;
      parse(answer, text, (data[0] & 8) != 0);
      if (answer.servers.size() > kMaxAllocatedServers) abort();
      for (const ServerEntry& server : answer.servers) {
        if (server.port == 0) abort();
      }
      break;
    }
    case 2: {
      ServerResponseMessage response;
      readServerResponse(text, &response);
      ServerStatusMessage status;
      readServerStatus(text, &status);
      PongMessage pong;
      readPong(text, &pong);
      break;
    }
    case 3: {
      // The text as a client request: it is embedded only when it parses.
      TaskRequestMessage request;
      request.clientRequest = text;
      const std::string printed = toJson(request);
      if (printed.find('\n') != std::string::npos || printed.find('\t') != std::string::npos) {
        abort();
      }
      break;
    }
    case 4: {
      const std::string url = scrubStreamUrl(text);
      if (url.size() > text.size() || url.find('?') != std::string::npos) abort();
      break;
    }
    default:
      scrubReportBody(text);
      break;
  }
  return 0;
}
