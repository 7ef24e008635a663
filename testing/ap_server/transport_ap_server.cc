#include "testing/ap_server/transport_ap_server.h"

#include <utility>
#include <vector>

#include "testing/ap_server/ap_server.h"

namespace qovix {
namespace testing {

TransportApServer::TransportApServer(ApServer* ap)
    : ap_(ap), server_([this](const uint8_t* frame, size_t length) {
        return ap_->answerFrame(ApServer::kZorvat, frame, length);
      }) {}

void TransportApServer::setCertificate(const TestCertificate& certificate,
                                       const StandInProofOptions& options) {
  certificate_ = certificate;
  options_ = options;
}

bool TransportApServer::start(uint16_t port, const std::string& ip) {
  server_.setProofSource(makeEdgeProofSource(certificate_, options_));
  return server_.start(port, ip);
}

}  // namespace testing
}  // namespace qovix
