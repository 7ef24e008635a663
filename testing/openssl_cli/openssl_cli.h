#ifndef TESTING_OPENSSL_CLI_OPENSSL_CLI_H_
#define TESTING_OPENSSL_CLI_OPENSSL_CLI_H_

// The openssl command line as a reference of the transport's crypto tests.
// It is OpenSSL 3, run as a child process and never linked: BoringSSL is the
// only crypto library in the test processes. Inputs and outputs go through
// files in a private folder that lives as long as the object.
//
//   OpensslCli openssl;
//   OpensslRun run = openssl.run({"dgst", "-sha224", openssl.writeFile("in", "abc")});
//   ASSERT_TRUE(run.ok) << run.error;
//
// A missing openssl is a failure, never a skip: scripts/install-deps.sh
// installs it.

#include <string>
#include <string_view>
#include <vector>

#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {

struct OpensslRun {
  bool ok = false;  // exit code 0
  std::string output;
  std::string error;
};

// An EC key pair made by openssl.
struct OpensslEcKey {
  std::string private_pem;     // path of the private key file
  std::string public_pem;      // path of the public key file
  std::string private_scalar;  // big-endian bytes as openssl prints them
  std::string public_point;    // 04 || x || y, big-endian
};

class OpensslCli {
 public:
  OpensslCli() : folder_("qovix_openssl") {}

  // Writes `bytes` to `name` in the folder and answers its path.
  std::string writeFile(const std::string& name, std::string_view bytes);
  std::string readFile(const std::string& name) const;
  std::string path(const std::string& name) const { return folder_.file(name); }

  OpensslRun run(const std::vector<std::string>& args);

  // A fresh key on `curve` ("prime256v1", "sect163r2"), files named after
  // `name`; empty fields when openssl failed.
  OpensslEcKey generateEcKey(const std::string& curve, const std::string& name);
  // The ECDH shared secret of an own private key file and a peer's public
  // key file (x only, big-endian, as long as the field).
  std::string deriveSharedSecret(const std::string& private_pem, const std::string& peer_pem);

 private:
  ScopedTempDir folder_;
};

// Lower-case hex, and back (":", blanks and line ends ignored).
std::string toHex(std::string_view bytes);
std::string fromHex(std::string_view hex);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_OPENSSL_CLI_OPENSSL_CLI_H_
