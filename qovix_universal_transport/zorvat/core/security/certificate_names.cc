#include "qovix_universal_transport/zorvat/core/security/certificate_names.h"

#include <cstring>
#include <string>

#include "platform/boringssl/boringssl.h"
#include "qovix_universal_transport/zorvat/core/security/certificate_utils.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

#include <openssl/nid.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qovix {
namespace zorvat {
namespace {

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The text of an ASN.1 string, or false when it holds a zero byte.
bool Asn1Text(const ASN1_STRING* text, std::string_view* out) {
  if (text == nullptr) return false;
  const char* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(text));
  const size_t length = static_cast<size_t>(ASN1_STRING_length(text));
  if (data == nullptr || std::memchr(data, '\0', length) != nullptr) return false;
  *out = std::string_view(data, length);
  return true;
}

void LogUnreadablePem(std::string_view pem) {
  ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo) << "Fail to read cert from contenct: " << pem;
}

}  // namespace

int MatchHostPattern(const char* pattern, const char* host) {
  if (pattern == nullptr || host == nullptr) return 0;
  const std::string_view p(pattern);
  const std::string_view h(host);
  if (p.empty() || h.empty()) return 0;
  if (EqualIgnoringCase(p, h)) return 1;
  // A usable wildcard is the whole first label and the only "*".
  if (p.size() < 2 || p[0] != '*' || p[1] != '.' || p.find('*', 1) != std::string_view::npos) {
    return 0;
  }
  const std::string_view suffix = p.substr(1);  // ".b.c"
  // At least two labels after the wildcard, none of them empty.
  if (suffix.find('.', 1) == std::string_view::npos ||
      suffix.find("..") != std::string_view::npos || suffix.back() == '.') {
    return 0;
  }
  const size_t first_dot = h.find('.');
  if (first_dot == std::string_view::npos || first_dot == 0) return 0;
  if (StartsWithIgnoringCase(h, "xn--")) return 0;
  return EqualIgnoringCase(h.substr(first_dot), suffix) ? 1 : 0;
}

bool MatchHostName(std::string_view pattern, std::string_view host) {
  // Names with a zero byte inside never match.
  if (pattern.find('\0') != std::string_view::npos || host.find('\0') != std::string_view::npos) {
    return false;
  }
  return MatchHostPattern(std::string(pattern).c_str(), std::string(host).c_str()) == 1;
}

HostnameCheckResult CheckCertificateHost(const char* host, X509* certificate) {
  if (certificate == nullptr) return kHostnameError;
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (names != nullptr) {
    HostnameCheckResult result = kHostnameNoMatch;
    for (size_t i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type != GEN_DNS) continue;
      std::string_view text;
      if (!Asn1Text(name->d.dNSName, &text)) {
        result = kHostnameMalformedCertificate;
        break;
      }
      if (MatchHostPattern(std::string(text).c_str(), host) == 1) {
        result = kHostnameMatch;
        break;
      }
    }
    GENERAL_NAMES_free(names);
    return result;
  }
  X509_NAME* subject = X509_get_subject_name(certificate);
  const int index =
      subject == nullptr ? -1 : X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return kHostnameError;
  const ASN1_STRING* common_name = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  if (common_name == nullptr) return kHostnameError;
  std::string_view text;
  if (!Asn1Text(common_name, &text)) return kHostnameMalformedCertificate;
  return MatchHostPattern(std::string(text).c_str(), host) == 1 ? kHostnameMatch : kHostnameNoMatch;
}

bool CheckPemCertificateHost(std::string_view host, std::string_view pem) {
  X509Ptr certificate = ReadFirstPemCertificate(pem);
  if (certificate == nullptr) {
    LogUnreadablePem(pem);
    return false;
  }
  if (host.find('\0') != std::string_view::npos) return false;
  return CheckCertificateHost(std::string(host).c_str(), certificate.get()) == kHostnameMatch;
}

std::set<std::string> GetPemCertificateNames(std::string_view pem) {
  std::set<std::string> result;
  X509Ptr certificate = ReadFirstPemCertificate(pem);
  if (certificate == nullptr) {
    LogUnreadablePem(pem);
    return result;
  }
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr));
  if (names != nullptr) {
    for (size_t i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type != GEN_DNS || name->d.dNSName == nullptr) continue;
      const char* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName));
      const size_t length = static_cast<size_t>(ASN1_STRING_length(name->d.dNSName));
      const std::string text(data, strnlen(data, length));
      if (!text.empty()) result.insert(text);
    }
    GENERAL_NAMES_free(names);
  }
  char common_name[256] = {};
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  if (subject != nullptr) {
    X509_NAME_get_text_by_NID(subject, NID_commonName, common_name, sizeof(common_name));
  }
  result.insert(std::string(common_name));
  return result;
}

}  // namespace zorvat
}  // namespace qovix
