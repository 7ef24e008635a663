#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CERTIFICATE_NAMES_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CERTIFICATE_NAMES_H_

// Host names of certificates. A name pattern matches a host name when both
// are equal ignoring ASCII case, or by a wildcard under the rules of RFC 6125:
// "*" only as the whole left-most label, standing for exactly one non-empty
// label, with at least two labels after it, and never for an
// internationalised ("xn--") label. So "*.b.c" matches "a.b.c" and "A.B.C",
// but not "x.y.b.c", "b.c" or "xn--e1a.b.c"; "a*.b.c" and "*.c" match only
// themselves.
//
//   if (!CheckPemCertificateHost("media.edge.test", leaf_pem)) { /* refuse */ }
//
// Thread: any; stateless.

#include <set>
#include <string>
#include <string_view>

struct x509_st;

namespace qovix {
namespace zorvat {

enum HostnameCheckResult : int {
  kHostnameMatch = 0,
  kHostnameNoMatch = 1,
  // A name with an embedded zero byte.
  kHostnameMalformedCertificate = 3,
  // No subject alternative names and no usable common name.
  kHostnameError = 4,
};

// 1 on a match, 0 otherwise (also for a null or empty argument).
int MatchHostPattern(const char* pattern, const char* host);
bool MatchHostName(std::string_view pattern, std::string_view host);

// The DNS subject alternative names when the certificate has the extension
// (the common name is then not consulted), else the subject's common name.
HostnameCheckResult CheckCertificateHost(const char* host, x509_st* certificate);
// The first certificate of the PEM text; false unless it matches.
bool CheckPemCertificateHost(std::string_view host, std::string_view pem);
// Its non-empty DNS names and its common name (also when empty); empty when
// the PEM text holds no certificate.
std::set<std::string> GetPemCertificateNames(std::string_view pem);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CERTIFICATE_NAMES_H_
