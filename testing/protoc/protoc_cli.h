#ifndef TESTING_PROTOC_PROTOC_CLI_H_
#define TESTING_PROTOC_PROTOC_CLI_H_

// The protobuf compiler's command line as the reference of the report
// schema tests: it reads the same .proto files the build generates C code
// from, and decodes what our code packs (--decode, --decode_raw) or encodes
// text fixtures for our code to unpack (--encode). Run as a child process
// through files in a private folder.
//
// A missing protoc is a failure, never a skip: scripts/install-deps.sh
// installs protobuf-compiler.

#include <string>
#include <vector>

#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {

struct ProtocRun {
  bool ok = false;  // exit code 0
  std::string output;
  std::string error;
};

class ProtocCli {
 public:
  // `proto_dir` holds the .proto files; `proto_file` is one of them by name.
  ProtocCli(std::string proto_dir, std::string proto_file);

  // Text form of `bytes` read as the full message type `type`.
  ProtocRun decode(const std::string& type, const std::string& bytes);
  // Field numbers and raw values of `bytes`, without a schema.
  ProtocRun decodeRaw(const std::string& bytes);
  // Binary form of the text-format message `text` of `type`.
  ProtocRun encode(const std::string& type, const std::string& text);

  // decode() of each (type, bytes) pair, in one child process: starting a
  // child from a large test binary costs more than protoc itself.
  struct Decoding {
    std::string type;
    std::string bytes;
  };
  std::vector<ProtocRun> decodeAll(const std::vector<Decoding>& inputs);

 private:
  std::vector<ProtocRun> runAll(const std::vector<std::string>& modes,
                                const std::vector<std::string>& inputs);

  ScopedTempDir folder_;
  std::string proto_dir_;
  std::string proto_file_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_PROTOC_PROTOC_CLI_H_
