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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ProtocCli::ProtocCli(std::string proto_dir, std::string proto_file)
    : folder_("qovix_protoc"),
      proto_dir_(std::move(proto_dir)),
      proto_file_(std::move(proto_file)) {}

ProtocRun ProtocCli::decode(const std::string& type, const std::string& bytes) {
  return decodeAll({{type, bytes}}).front();
}

ProtocRun ProtocCli::decodeRaw(const std::string& bytes) {
  return runAll({"--decode_raw"}, {bytes}).front();
}

ProtocRun ProtocCli::encode(const std::string& type, const std::string& text) {
  return runAll({"--encode=" + type + " -I" + shellQuoted(proto_dir_) + " " +
                 shellQuoted(proto_file_)},
                {text})
      .front();
}

std::vector<ProtocRun> ProtocCli::decodeAll(const std::vector<Decoding>& inputs) {
  std::vector<std::string> modes;
  std::vector<std::string> bytes;
  for (const Decoding& input : inputs) {
    modes.push_back("--decode=" + input.type + " -I" + shellQuoted(proto_dir_) + " " +
                    shellQuoted(proto_file_));
    bytes.push_back(input.bytes);
  }
  return runAll(modes, bytes);
}

std::vector<ProtocRun> ProtocCli::runAll(const std::vector<std::string>& modes,
                                         const std::vector<std::string>& inputs) {
  std::vector<ProtocRun> results(inputs.size());
  if (findPeerProgram("protoc").empty()) {
    for (ProtocRun& result : results) result.error = "protoc is not installed";
    return results;
  }
  // Through a shell, for the redirections: protoc reads stdin and writes
  // stdout, and the child's stdin is otherwise /dev/null.
  std::string script;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string n = std::to_string(i);
    std::ofstream in(folder_.file("in" + n), std::ios::binary | std::ios::trunc);
    in.write(inputs[i].data(), static_cast<std::streamsize>(inputs[i].size()));
    script += "protoc " + modes[i] + " < " + shellQuoted(folder_.file("in" + n)) + " > " +
              shellQuoted(folder_.file("out" + n)) + " 2> " + shellQuoted(folder_.file("err" + n)) +
              "; echo $? > " + shellQuoted(folder_.file("rc" + n)) + "\n";
  }
  PeerRun peer = runPeer({"sh", "-c", script}, std::chrono::seconds(120));
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string n = std::to_string(i);
    ProtocRun& result = results[i];
    result.ok = peer.exit_code == 0 && readFile(folder_.file("rc" + n)) == "0\n";
    result.output = readFile(folder_.file("out" + n));
    result.error = readFile(folder_.file("err" + n)) + peer.error_output;
  }
  return results;
}

}  // namespace testing
}  // namespace qovix
