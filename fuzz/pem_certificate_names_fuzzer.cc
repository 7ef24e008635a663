// Reads the names and checks a host against arbitrary PEM text (a damaged
// certificate or anything else).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qovix_universal_transport/zorvat/core/security/certificate_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view pem(reinterpret_cast<const char*>(data), size);
  qovix::zorvat::GetPemCertificateNames(pem);
  qovix::zorvat::CheckPemCertificateHost("media.edge.test", pem);
  return 0;
}
