#include "testing/protoc/protoc_cli.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace testing {
namespace {

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

ProtocCli::ProtocCli(std::string protoDir, std::string protoFile)
    : folder_("qovix_protoc"), proto_dir_(std::move(protoDir)), proto_file_(std::move(protoFile)) {}

ProtocRun ProtocCli::decode(const std::string& type, const std::string& bytes) {
  return run("--decode=" + type + " -I" + shellQuoted(proto_dir_) + " " + shellQuoted(proto_file_),
             bytes);
}

ProtocRun ProtocCli::decodeRaw(const std::string& bytes) { return run("--decode_raw", bytes); }

ProtocRun ProtocCli::encode(const std::string& type, const std::string& text) {
  return run("--encode=" + type + " -I" + shellQuoted(proto_dir_) + " " + shellQuoted(proto_file_),
             text);
}

ProtocRun ProtocCli::run(const std::string& mode, const std::string& input) {
  ProtocRun result;
  const std::string in_path = folder_.file("in");
  const std::string out_path = folder_.file("out");
  {
    std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
    in.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  if (findPeerProgram("protoc").empty()) {
    result.error = "protoc is not installed";
    return result;
  }
  // Through a shell, for the redirections: protoc reads stdin and writes
  // stdout, and the child's stdin is otherwise /dev/null.
  const std::string command =
      "protoc " + mode + " < " + shellQuoted(in_path) + " > " + shellQuoted(out_path);
  PeerRun peer = runPeer({"sh", "-c", command}, std::chrono::seconds(60));
  result.ok = peer.exit_code == 0;
  result.error = peer.error_output;
  std::ifstream out(out_path, std::ios::binary);
  result.output.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  return result;
}

}  // namespace testing
}  // namespace qovix
