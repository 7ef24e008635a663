#include "testing/openssl_cli/test_pki.h"

namespace qovix {
namespace testing {

namespace {

constexpr char kExtensions[] =
    "[ca]\n"
    "basicConstraints=critical,CA:TRUE\n"
    "keyUsage=critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier=hash\n"
    "[edge]\n"
    "basicConstraints=CA:FALSE\n"
    "subjectAltName=DNS:*.edge.test,DNS:edge.test\n"
    "[other]\n"
    "basicConstraints=CA:FALSE\n"
    "subjectAltName=DNS:other.test\n";

}  // namespace

bool TestPki::step(const std::vector<std::string>& args) {
  if (!error_.empty()) return false;
  OpensslRun run = openssl_.run(args);
  if (!run.ok) error_ = "openssl " + args[0] + ": " + run.error;
  return run.ok;
}

TestCertificate TestPki::issue(const std::string& name, const std::string& subject,
                               const std::string& extensions, const std::string& ca,
                               const std::string& ca_key, const std::string& key, int days) {
  TestCertificate certificate;
  certificate.path = openssl_.path(name + ".pem");
  const std::string request = openssl_.path(name + ".csr");
  step({"req", "-new", "-key", key, "-subj", subject, "-out", request});
  step({"x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-set_serial",
        std::to_string(++serial_), "-days", std::to_string(days), "-sha256", "-extfile",
        openssl_.path("ext.cnf"), "-extensions", extensions, "-out", certificate.path});
  certificate.pem = openssl_.readFile(name + ".pem");
  return certificate;
}

TestPki::TestPki() {
  openssl_.writeFile("ext.cnf", kExtensions);
  const std::string root_key = openssl_.path("root.key");
  const std::string intermediate_key = openssl_.path("intermediate.key");
  const std::string rogue_key = openssl_.path("rogue.key");
  leaf_key_path = openssl_.path("leaf.key");
  other_key_path = openssl_.path("other.key");
  for (const std::string& key :
       {root_key, intermediate_key, rogue_key, leaf_key_path, other_key_path}) {
    step({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key});
  }
  leaf_key_pem = openssl_.readFile("leaf.key");

  auto make_root = [this](const std::string& name, const std::string& key,
                          const std::string& subject) {
    TestCertificate certificate;
    certificate.path = openssl_.path(name + ".pem");
    step({"req", "-x509", "-new", "-key", key, "-subj", subject, "-days", "30", "-sha256",
          "-config", openssl_.path("req.cnf"), "-extensions", "ca", "-out", certificate.path});
    certificate.pem = openssl_.readFile(name + ".pem");
    return certificate;
  };
  openssl_.writeFile("req.cnf", std::string("[req]\ndistinguished_name=dn\n[dn]\n") + kExtensions);
  root = make_root("root", root_key, "/O=Qovix Test/CN=Qovix Test Root");
  rogue_root = make_root("rogue_root", rogue_key, "/O=Qovix Test/CN=Qovix Test Root");
  intermediate = issue("intermediate", "/O=Qovix Test/CN=Qovix Test Intermediate", "ca", root.path,
                       root_key, intermediate_key, 30);
  leaf = issue("leaf", "/O=Qovix Test/CN=*.edge.test", "edge", intermediate.path, intermediate_key,
               leaf_key_path, 30);
  wrong_host = issue("wrong_host", "/O=Qovix Test/CN=other.test", "other", intermediate.path,
                     intermediate_key, leaf_key_path, 30);
  expired = issue("expired", "/O=Qovix Test/CN=*.edge.test", "edge", intermediate.path,
                  intermediate_key, leaf_key_path, -1);
  rogue_leaf = issue("rogue_leaf", "/O=Qovix Test/CN=*.edge.test", "edge", rogue_root.path,
                     rogue_key, leaf_key_path, 30);
  self_signed.path = openssl_.path("self_signed.pem");
  step({"req", "-x509", "-new", "-key", leaf_key_path, "-subj", "/O=Qovix Test/CN=*.edge.test",
        "-days", "30", "-sha256", "-config", openssl_.path("req.cnf"), "-extensions", "edge",
        "-out", self_signed.path});
  self_signed.pem = openssl_.readFile("self_signed.pem");
}

std::string TestPki::writeChain(const std::string& name, const std::string& pems) {
  return openssl_.writeFile(name, pems);
}

}  // namespace testing
}  // namespace qovix
