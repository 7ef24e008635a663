#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/security/certificate_names.h"
#include "qovix_universal_transport/zorvat/core/security/certificate_utils.h"
#include "qovix_universal_transport/zorvat/core/security/test_pki_test_support.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

TEST(MatchHostPatternTest, WildcardRules) {
  struct Case {
    const char* pattern;
    const char* host;
    int match;
  };
  const Case cases[] = {
      {"*.b.c", "a.b.c", 1},
      {"*.b.c", "A.B.C", 1},
      {"*.B.C", "a.b.c", 1},    // suffix compared without case
      {"*.b.c", "x.y.b.c", 0},  // one label only
      {"*.b.c", "b.c", 0},      // no label for the wildcard
      {"*.b.c", ".b.c", 0},     // empty label
      {"*.c", "a.c", 0},        // two labels after the wildcard
      {"*.c", "*.c", 1},        // equal strings
      {"a*.b.c", "ax.b.c", 0},  // partial-label wildcards are refused
      {"a*z.b.c", "axyz.b.c", 0},
      {"*a.b.c", "xa.b.c", 0},
      {"a.*.c", "a.b.c", 0},  // not the left-most label
      {"*.*.c", "a.b.c", 0},
      {"xn--*.b.c", "xn--a.b.c", 0},
      {"XN--*.b.c", "xn--*.b.c", 1},  // only itself
      {"*.b.c", "xn--e1a.b.c", 0},    // no wildcard over internationalised labels
      {"*.b.c", "XN--e1a.b.c", 0},
      {"*.b..c", "*.B..c", 1},  // equal strings still match
      {"*.b..c", "x.b..c", 0},
      {"*.b.c.", "a.b.c.", 0},
      {"", "a.b.c", 0},
      {"*.b.c", "", 0},
      {"a.b.c", "a.b.cd", 0},
      {"*.b.c", "a.b.cd", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchHostPattern(c.pattern, c.host), c.match) << c.pattern << " vs " << c.host;
  }
  EXPECT_EQ(MatchHostPattern(nullptr, "a.b.c"), 0);
  EXPECT_EQ(MatchHostPattern("*.b.c", nullptr), 0);
  EXPECT_TRUE(MatchHostName("*.edge.test", "media.edge.test"));
  EXPECT_FALSE(MatchHostName(std::string("*.edge.test\0x", 13), "media.edge.test"));
}

class CertificateTest : public TestPkiSuite {
 protected:
  static CertVerifier Verifier() { return CertVerifier(TestRootOnly()); }

  // openssl's verdict on the chain: the leaf against the test root, the rest
  // as untrusted intermediates.
  static bool OpensslVerdict(const std::vector<const testing::TestCertificate*>& chain) {
    std::vector<std::string> args = {"verify", "-CAfile", pki_->root.path};
    if (chain.size() > 1) {
      std::string rest;
      for (size_t i = 1; i < chain.size(); ++i) rest += chain[i]->pem;
      args.push_back("-untrusted");
      args.push_back(pki_->writeChain("untrusted.pem", rest));
    }
    args.push_back(chain[0]->path);
    return pki_->openssl().run(args).ok;
  }
};

TEST_F(CertificateTest, ChainVerdictsAgreeWithOpensslVerify) {
  const auto& p = *pki_;
  struct Case {
    const char* name;
    std::vector<const testing::TestCertificate*> chain;
    bool valid;
  };
  const Case cases[] = {
      {"leaf+intermediate", {&p.leaf, &p.intermediate}, true},
      {"leaf+intermediate+root", {&p.leaf, &p.intermediate, &p.root}, true},
      {"wrong host still chains", {&p.wrong_host, &p.intermediate}, true},
      {"leaf alone", {&p.leaf}, false},
      {"expired", {&p.expired, &p.intermediate}, false},
      {"self-signed leaf", {&p.self_signed}, false},
      {"rogue root brought along", {&p.rogue_leaf, &p.rogue_root}, false},
      {"rogue root beside a good chain", {&p.leaf, &p.intermediate, &p.rogue_root}, true},
      {"intermediate as its own leaf", {&p.intermediate}, true},
  };
  const CertVerifier verifier = Verifier();
  for (const Case& c : cases) {
    std::vector<std::string> pems;
    for (const auto* certificate : c.chain) pems.push_back(certificate->pem);
    EXPECT_EQ(OpensslVerdict(c.chain), c.valid) << c.name;
    EXPECT_EQ(verifier.VerifyPem(pems, true), c.valid) << c.name;
    EXPECT_EQ(verifier.VerifyPem(pems, false), c.valid) << c.name;
  }
}

TEST_F(CertificateTest, NothingIsTrustedWithoutAnAnchor) {
  CertVerifierOptions options;
  options.use_default_store = false;
  const CertVerifier bare(options);
  EXPECT_FALSE(bare.VerifyPem({pki_->leaf.pem, pki_->intermediate.pem, pki_->root.pem}, false));
  // The rogue root as an anchor trusts only its own leaf.
  options.extra_trust_anchors_pem.push_back(pki_->rogue_root.pem);
  const CertVerifier rogue(options);
  EXPECT_TRUE(rogue.VerifyPem({pki_->rogue_leaf.pem}, true));
  EXPECT_FALSE(rogue.VerifyPem({pki_->leaf.pem, pki_->intermediate.pem}, true));
  // The deployment form: the default store plus the operator's root.
  CertVerifierOptions deployed;
  deployed.extra_trust_anchors_pem.push_back(pki_->root.pem);
  EXPECT_TRUE(CertVerifier(deployed).VerifyPem({pki_->leaf.pem, pki_->intermediate.pem}, true));
  EXPECT_FALSE(CertVerifier().VerifyPem({pki_->leaf.pem, pki_->intermediate.pem}, true));
}

TEST_F(CertificateTest, FailureLines) {
  testing::LogCapture log;
  const CertVerifier verifier = Verifier();
  EXPECT_FALSE(verifier.VerifyPem({}, true));
  EXPECT_FALSE(verifier.VerifyPem({pki_->leaf.pem, "not a certificate"}, true));
  EXPECT_FALSE(verifier.VerifyPem({pki_->expired.pem, pki_->intermediate.pem}, true));
  EXPECT_FALSE(verifier.VerifyPem({pki_->self_signed.pem}, true));
  EXPECT_EQ(log.count("No pem cert loaded"), 1);
  EXPECT_EQ(log.count("Fail to read x509 cert from content: not a certificate"), 1);
  EXPECT_EQ(log.count("Error verifying the certificate, reason: certificate has expired, depth: "
                      "0, x509: -----BEGIN CERTIFICATE-----"),
            1);
  EXPECT_EQ(log.count("ignore self signed cert: /O=Qovix Test/CN=*.edge.test"), 1);
}

TEST_F(CertificateTest, ReadsPemFilesAndSkipsSelfSigned) {
  const std::string all = pki_->leaf.pem + pki_->intermediate.pem + pki_->root.pem;
  EXPECT_EQ(ReadPemCertificates(all, false).size(), 3u);
  const auto without_root = ReadPemCertificates(all, true);
  ASSERT_EQ(without_root.size(), 2u);
  EXPECT_EQ(CertificateToPem(without_root[0].get()), pki_->leaf.pem);
  EXPECT_TRUE(ReadPemCertificates("junk", false).empty());

  std::vector<uint8_t> bytes = {1, 2, 3};
  EXPECT_FALSE(ReadFileBytes("/nonexistent/qovix.pem", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(ReadFileBytes(pki_->leaf.path.c_str(), &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), pki_->leaf.pem);
  EXPECT_TRUE(ReadFileBytes(pki_->writeChain("empty.pem", "").c_str(), &bytes));
  EXPECT_TRUE(bytes.empty());
  // A directory opens but cannot be read.
  EXPECT_FALSE(ReadFileBytes("/", &bytes));
}

TEST_F(CertificateTest, SignaturesMatchOpensslByteForByte) {
  EvpKeyPtr key = ReadRsaPrivateKey(pki_->leaf_key_pem);
  ASSERT_NE(key, nullptr);
  const std::string data = "server config and client hello digest";
  const std::string signature = SignSha256(key.get(), data);
  ASSERT_EQ(signature.size(), 256u);
  auto& openssl = pki_->openssl();
  const std::string data_path = openssl.writeFile("data.bin", data);
  ASSERT_TRUE(openssl
                  .run({"dgst", "-sha256", "-sign", pki_->leaf_key_path, "-out",
                        openssl.path("sig.bin"), data_path})
                  .ok);
  EXPECT_EQ(openssl.readFile("sig.bin"), signature);
  ASSERT_TRUE(openssl
                  .run({"x509", "-in", pki_->leaf.path, "-pubkey", "-noout", "-out",
                        openssl.path("leaf.pub")})
                  .ok);
  const std::string signature_path = openssl.writeFile("ours.sig", signature);
  EXPECT_TRUE(openssl
                  .run({"dgst", "-sha256", "-verify", openssl.path("leaf.pub"), "-signature",
                        signature_path, data_path})
                  .ok);

  EXPECT_TRUE(VerifySha256Signature(pki_->leaf.pem, data, signature));
  EXPECT_FALSE(VerifySha256Signature(pki_->leaf.pem, data + "x", signature));
  EXPECT_FALSE(VerifySha256Signature(pki_->root.pem, data, signature));
  EXPECT_TRUE(KeyMatchesCertificate(key.get(), pki_->leaf.pem));
  EXPECT_FALSE(KeyMatchesCertificate(key.get(), pki_->root.pem));
  std::vector<uint8_t> other;
  ASSERT_TRUE(ReadFileBytes(pki_->other_key_path.c_str(), &other));
  EvpKeyPtr other_key = ReadRsaPrivateKey(std::string(other.begin(), other.end()));
  ASSERT_NE(other_key, nullptr);
  EXPECT_FALSE(KeyMatchesCertificate(other_key.get(), pki_->leaf.pem));

  EvpKeyPtr public_only = CopyRsaPublicKey(key.get());
  ASSERT_NE(public_only, nullptr);
  EXPECT_TRUE(SignSha256(public_only.get(), data).empty());
  EXPECT_EQ(
      ReadRsaPrivateKey("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"),
      nullptr);
  EXPECT_EQ(Sha256Digest(""),
            testing::fromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST_F(CertificateTest, HostChecksOfCertificates) {
  EXPECT_TRUE(CheckPemCertificateHost("media.edge.test", pki_->leaf.pem));
  EXPECT_TRUE(CheckPemCertificateHost("edge.test", pki_->leaf.pem));
  EXPECT_FALSE(CheckPemCertificateHost("a.media.edge.test", pki_->leaf.pem));
  EXPECT_FALSE(CheckPemCertificateHost("media.edge.test", pki_->wrong_host.pem));
  EXPECT_TRUE(CheckPemCertificateHost("other.test", pki_->wrong_host.pem));
  // The common name is not consulted when names are present: the root has
  // none, so its common name counts.
  EXPECT_TRUE(CheckPemCertificateHost("Qovix Test Root", pki_->root.pem));
  EXPECT_EQ(GetPemCertificateNames(pki_->leaf.pem),
            (std::set<std::string>{"*.edge.test", "edge.test"}));
  EXPECT_EQ(GetPemCertificateNames(pki_->wrong_host.pem), (std::set<std::string>{"other.test"}));
  testing::LogCapture log;
  EXPECT_TRUE(GetPemCertificateNames("garbage").empty());
  EXPECT_FALSE(CheckPemCertificateHost("edge.test", "garbage"));
  EXPECT_EQ(log.count("Fail to read cert from contenct: garbage"), 2);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
