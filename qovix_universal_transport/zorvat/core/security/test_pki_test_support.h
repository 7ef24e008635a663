#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_TEST_PKI_TEST_SUPPORT_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_TEST_PKI_TEST_SUPPORT_H_

// A test suite over the openssl-made test PKI (built once per suite) and the
// verifier options that trust its root alone.

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/security/certificate_utils.h"
#include "testing/openssl_cli/test_pki.h"

namespace qovix {
namespace zorvat {

class TestPkiSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(pki_->ok()) << pki_->error(); }

  // No default store: only the test root is trusted.
  static CertVerifierOptions TestRootOnly() {
    CertVerifierOptions options;
    options.extra_trust_anchors_pem.push_back(pki_->root.pem);
    options.use_default_store = false;
    return options;
  }

  inline static testing::TestPki* pki_ = nullptr;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_TEST_PKI_TEST_SUPPORT_H_
