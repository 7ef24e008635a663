#include "testing/openssl_cli/openssl_cli.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace testing {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hex block that follows the line `label` in `openssl pkey -text`.
std::string hexBlockAfter(const std::string& text, const std::string& label) {
  size_t at = text.find("\n" + label + "\n");
  if (at == std::string::npos) return std::string();
  at += label.size() + 2;
  std::string hex;
  while (at < text.size() && text[at] == ' ') {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    hex += text.substr(at, end - at);
    at = end + 1;
  }
  return fromHex(hex);
}

}  // namespace

std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

std::string fromHex(std::string_view hex) {
  std::string bytes;
  int high = -1;
  for (char c : hex) {
    const int value = hexValue(c);
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<char>(high << 4 | value));
      high = -1;
    }
  }
  return bytes;
}

std::string OpensslCli::writeFile(const std::string& name, std::string_view bytes) {
  const std::string file = folder_.file(name);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::string OpensslCli::readFile(const std::string& name) const {
  std::ifstream in(folder_.file(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

OpensslRun OpensslCli::run(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Generous: the suite may run on two busy cores.
  PeerRun peer = runPeer(argv, std::chrono::seconds(60));
  OpensslRun result;
  result.ok = peer.exit_code == 0;
  result.output = std::move(peer.output);
  result.error = std::move(peer.error_output);
  if (findPeerProgram("openssl").empty()) result.error = "openssl is not installed";
  return result;
}

OpensslEcKey OpensslCli::generateEcKey(const std::string& curve, const std::string& name) {
  OpensslEcKey key;
  const std::string private_pem = folder_.file(name + ".pem");
  const std::string public_pem = folder_.file(name + ".pub.pem");
  if (!run({"ecparam", "-name", curve, "-genkey", "-noout", "-out", private_pem}).ok) return key;
  if (!run({"pkey", "-in", private_pem, "-pubout", "-out", public_pem}).ok) return key;
  OpensslRun text = run({"pkey", "-in", private_pem, "-text", "-noout"});
  if (!text.ok) return key;
  key.private_pem = private_pem;
  key.public_pem = public_pem;
  key.private_scalar = hexBlockAfter(text.output, "priv:");
  key.public_point = hexBlockAfter(text.output, "pub:");
  return key;
}

std::string OpensslCli::deriveSharedSecret(const std::string& private_pem,
                                           const std::string& peer_pem) {
  const std::string out = folder_.file("derived.bin");
  if (!run({"pkeyutl", "-derive", "-inkey", private_pem, "-peerkey", peer_pem, "-out", out}).ok) {
    return std::string();
  }
  return readFile("derived.bin");
}

}  // namespace testing
}  // namespace qovix
