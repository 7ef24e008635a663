#ifndef TESTING_OPENSSL_CLI_TEST_PKI_H_
#define TESTING_OPENSSL_CLI_TEST_PKI_H_

// An RSA test PKI made by the openssl command line in a temporary folder when
// the object is built (no key is committed anywhere):
//
//   root ─ intermediate ─ leaf          "*.edge.test" (SAN *.edge.test, edge.test)
//                       ├ wrong_host    "other.test"
//                       └ expired       "*.edge.test", not valid any more
//   self_signed                         "*.edge.test", its own issuer
//   rogue_root ─ rogue_leaf             "*.edge.test" under a root nobody trusts
//
// Each certificate has a PEM text and a file; the leaf certificates share one
// RSA key (leaf_key), the intermediate signs with its own. Building takes a
// few openssl runs: make one per test suite.

#include <string>
#include <vector>

#include "testing/openssl_cli/openssl_cli.h"

namespace qovix {
namespace testing {

struct TestCertificate {
  std::string pem;
  std::string path;
};

class TestPki {
 public:
  TestPki();

  // False (with the reason) when openssl failed.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  OpensslCli& openssl() { return openssl_; }

  TestCertificate root, intermediate, leaf, wrong_host, expired, self_signed, rogue_root,
      rogue_leaf;
  // Key files: the leaves' shared key and a second RSA key that belongs to no
  // certificate; `leaf_key_pem` is the text of the former.
  std::string leaf_key_path, other_key_path, leaf_key_pem;

  // A chain file of the given certificates' PEM texts, in order.
  std::string writeChain(const std::string& name, const std::string& pems);

 private:
  bool step(const std::vector<std::string>& args);
  TestCertificate issue(const std::string& name, const std::string& subject,
                        const std::string& extensions, const std::string& ca,
                        const std::string& ca_key, const std::string& key, int days);

  OpensslCli openssl_;
  std::string error_;
  int serial_ = 4096;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_OPENSSL_CLI_TEST_PKI_H_
