#include "qovix_universal_transport/zorvat/core/security/proof.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/security/test_pki_test_support.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

struct ProofResult {
  int runs = 0;
  bool ok = false;
  CertificateChain chain;
  std::string proof;
};

class RecordingCallback : public ProofCallback {
 public:
  explicit RecordingCallback(ProofResult* result) : result_(result) {}
  void Run(bool ok, const CertificateChain& chain, const std::string& proof) override {
    ++result_->runs;
    result_->ok = ok;
    result_->chain = chain;
    result_->proof = proof;
  }

 private:
  ProofResult* result_;
};

class ProofTest : public TestPkiSuite {
 protected:
  static CertVerifierOptions Anchors() { return TestRootOnly(); }

  static ProofSourceConfig Config(std::vector<CertificateEntry> entries) {
    ProofSourceConfig config;
    config.certificates = std::move(entries);
    config.verifier = Anchors();
    return config;
  }

  static CertificateEntry GoodEntry() {
    return {pki_->writeChain("good_chain.pem",
                             pki_->leaf.pem + pki_->intermediate.pem + pki_->root.pem),
            pki_->leaf_key_path};
  }

  static ProofResult Prove(ProofSource* source, const std::string& host,
                           const std::string& server_config, const std::string& client_hello) {
    ProofResult result;
    source->ComputeProof("192.0.2.1:443", host, server_config, client_hello,
                         std::make_unique<RecordingCallback>(&result));
    EXPECT_EQ(result.runs, 1);
    return result;
  }
};

TEST_F(ProofTest, ProofVerifiesAndEqualsOpensslSignature) {
  ProofSource source(Config({GoodEntry()}));
  EXPECT_EQ(source.material_count(), 2u);  // *.edge.test and edge.test
  const std::string server_config = "SCFG with PUBS and KEXS";
  const std::string client_hello = "CHLO with a login token";
  const ProofResult result = Prove(&source, "media.edge.test", server_config, client_hello);
  ASSERT_TRUE(result.ok);
  ASSERT_NE(result.chain, nullptr);
  ASSERT_EQ(result.chain->size(), 2u);  // the root is left out
  EXPECT_EQ((*result.chain)[0], pki_->leaf.pem);

  auto verifier = CreateProofVerifier(Anchors());
  EXPECT_TRUE(verifier->VerifyProof("media.edge.test", 443, server_config, client_hello,
                                    *result.chain, result.proof, nullptr));

  // openssl signs the same bytes to the same signature and accepts ours.
  auto& openssl = pki_->openssl();
  std::string signed_data = std::string(64, ' ') + kProofSignatureLabel + std::string(1, '\0');
  const std::string hello_path = openssl.writeFile("hello.bin", client_hello);
  ASSERT_TRUE(
      openssl.run({"dgst", "-sha256", "-binary", "-out", openssl.path("hello.sha"), hello_path})
          .ok);
  signed_data += openssl.readFile("hello.sha") + server_config;
  const std::string data_path = openssl.writeFile("signed.bin", signed_data);
  ASSERT_TRUE(openssl
                  .run({"dgst", "-sha256", "-sign", pki_->leaf_key_path, "-out",
                        openssl.path("proof.sig"), data_path})
                  .ok);
  EXPECT_EQ(openssl.readFile("proof.sig"), result.proof);
  ASSERT_TRUE(openssl
                  .run({"x509", "-in", pki_->leaf.path, "-pubkey", "-noout", "-out",
                        openssl.path("leaf_pub.pem")})
                  .ok);
  EXPECT_TRUE(openssl
                  .run({"dgst", "-sha256", "-verify", openssl.path("leaf_pub.pem"), "-signature",
                        openssl.writeFile("ours.sig", result.proof), data_path})
                  .ok);

  // The signing buffer is reused: a second, larger proof is still right.
  const std::string long_config(5000, 'x');
  const ProofResult second = Prove(&source, "edge.test", long_config, client_hello);
  EXPECT_TRUE(verifier->VerifyProof("edge.test", 443, long_config, client_hello, *second.chain,
                                    second.proof, nullptr));
}

TEST_F(ProofTest, VerificationFailures) {
  ProofSource source(Config({GoodEntry()}));
  const std::string config = "server config";
  const std::string hello = "client hello secret-token";
  const ProofResult result = Prove(&source, "media.edge.test", config, hello);
  ASSERT_TRUE(result.ok);
  auto verifier = CreateProofVerifier(Anchors());

  testing::LogCapture log;
  std::string changed_config = config;
  changed_config[0] ^= 1;
  std::string changed_hello = hello;
  changed_hello.back() ^= 1;
  EXPECT_FALSE(verifier->VerifyProof("media.edge.test", 443, changed_config, hello, *result.chain,
                                     result.proof, nullptr));
  EXPECT_FALSE(verifier->VerifyProof("media.edge.test", 443, config, changed_hello, *result.chain,
                                     result.proof, nullptr));
  EXPECT_FALSE(
      verifier->VerifyProof("media.edge.test", 443, config, hello, *result.chain, "", nullptr));
  EXPECT_FALSE(verifier->VerifyProof("other.test", 443, config, hello, *result.chain, result.proof,
                                     nullptr));
  EXPECT_FALSE(
      verifier->VerifyProof("media.edge.test", 443, config, hello, {}, result.proof, nullptr));
  // A chain under a root the client does not trust.
  EXPECT_FALSE(verifier->VerifyProof("media.edge.test", 443, config, hello,
                                     {pki_->rogue_leaf.pem, pki_->rogue_root.pem}, result.proof,
                                     nullptr));
  const std::string& text = log.text();
  EXPECT_EQ(log.count("Fail to verify signature: 256 bytes, sha256 "), 2);
  EXPECT_EQ(log.count("Fail to verify signature: 0 bytes"), 1);
  EXPECT_EQ(log.count(", client_hello: 25 bytes, sha256 "), 3);
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  EXPECT_EQ(log.count("Fail to verify hostname: other.test, from content: 2d2d2d2d2d"), 1);
  EXPECT_EQ(log.count("Not found cert for proof material"), 1);
  EXPECT_EQ(log.count("Fail to verify cert from remote"), 1);
}

TEST_F(ProofTest, LoadingFailuresAndHostSelection) {
  testing::LogCapture log;
  {
    ProofSource empty(Config({}));
    const ProofResult result = Prove(&empty, "media.edge.test", "c", "h");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.chain, nullptr);
    EXPECT_TRUE(result.proof.empty());
  }
  const std::string self_signed_path = pki_->writeChain("self.pem", pki_->self_signed.pem);
  const std::string rogue_path =
      pki_->writeChain("rogue.pem", pki_->rogue_leaf.pem + pki_->rogue_root.pem);
  const std::string wrong_host_path =
      pki_->writeChain("wrong_host.pem", pki_->wrong_host.pem + pki_->intermediate.pem);
  ProofSource source(Config({
      {self_signed_path, pki_->leaf_key_path},
      {rogue_path, pki_->leaf_key_path},
      {"/nonexistent/chain.pem", pki_->leaf_key_path},
      {GoodEntry().chain_path, pki_->other_key_path},
      {GoodEntry().chain_path, "/nonexistent/key.pem"},
      {wrong_host_path, pki_->leaf_key_path},
  }));
  EXPECT_EQ(source.material_count(), 1u);  // other.test only
  EXPECT_FALSE(Prove(&source, "media.edge.test", "c", "h").ok);
  EXPECT_TRUE(Prove(&source, "other.test", "c", "h").ok);
  EXPECT_EQ(log.count("Empty certificate config in proof source config"), 1);
  EXPECT_EQ(log.count("Fail to load cert from file: " + self_signed_path), 1);
  EXPECT_EQ(log.count("Fail to verify cert from file: " + rogue_path), 1);
  EXPECT_EQ(log.count("Fail to read chain file: /nonexistent/chain.pem"), 1);
  EXPECT_EQ(log.count("Fail to load and verify cert from file: "), 3);
  EXPECT_EQ(log.count("cert/key file not match, cert: "), 1);
  EXPECT_EQ(log.count("Fail to read key file: /nonexistent/key.pem"), 1);
  EXPECT_EQ(log.count("Fail to load private key from file: /nonexistent/key.pem"), 1);
  EXPECT_EQ(log.count("Successfully load cert: " + wrong_host_path), 1);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
