#ifndef SEK_SDK_SRC_UTILS_NET_TLS_TLS_ROOT_CERTIFICATES_H_
#define SEK_SDK_SRC_UTILS_NET_TLS_TLS_ROOT_CERTIFICATES_H_

#include <string_view>
#include <vector>

namespace qovix {
namespace commons {

// The two public root certificates (PEM) that TLS links trust by default:
// the Go Daddy Class 2 Certification Authority and the DigiCert Global Root CA.
const std::vector<std::string_view>& embeddedRootCertificates();

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_TLS_TLS_ROOT_CERTIFICATES_H_
