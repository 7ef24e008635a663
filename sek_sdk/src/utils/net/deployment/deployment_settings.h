#ifndef SEK_SDK_SRC_UTILS_NET_DEPLOYMENT_DEPLOYMENT_SETTINGS_H_
#define SEK_SDK_SRC_UTILS_NET_DEPLOYMENT_DEPLOYMENT_SETTINGS_H_

// The process's record of values the operator of the server network decides:
// values its servers expect of every client, which are not the application's
// to choose and not secrets of a call. Installed once at start-up, before
// the first call; read by the protocol clients whenever they need a value.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qovix {
namespace commons {

struct DeploymentSettings {
  static std::map<int32_t, std::map<uint32_t, std::vector<std::string>>> builtInPresetIpLists();
  static std::map<int32_t, std::map<uint32_t, std::vector<std::string>>> builtInPresetDomainLists();

  // The byte the media-relay protocol exclusive-ors into its scrambled
  // fields (login details, tokens). It must equal the servers' value; 0, the
  // value until the operator installs one, leaves the fields unchanged.
  uint8_t kemScrambleByte = 0;

  // The preset server addresses the SDK starts from before any server has
  // answered, by kind and area bit (1 CN, 2 US, 4 EU, 8 AS). Address kinds:
  // 0 access points, 1 access points over TLS, 2 cloud proxy, 3 cloud proxy
  // over TLS; no port. Domain kinds: 0 access points, 1 access points for
  // IPv6 networks, 2 access points over TLS, 3 cloud proxy, 4 cloud proxy
  // over TLS; area key 0xFFFFFFFF holds the list used when several areas are
  // selected. The IPv6 addresses end every resolved address list. The
  // built-in values are documentation addresses and names under ".invalid":
  // an operator installs its own.
  std::map<int32_t, std::map<uint32_t, std::vector<std::string>>> presetIpLists =
      builtInPresetIpLists();
  std::map<int32_t, std::map<uint32_t, std::vector<std::string>>> presetDomainLists =
      builtInPresetDomainLists();
  std::vector<std::string> presetIpv6Ips = {"2001:db8::a1", "2001:db8::a2"};
  // Ports paired with access-point addresses, by address kind: 0 plain
  // (crypto access off), 1 universal transport and 2 TLS (crypto access on).
  std::vector<uint16_t> apKind0Ports = {8000, 1080, 25000};
  std::vector<uint16_t> apKind1Ports = {8443};
  std::vector<uint16_t> apKind2Ports = {8443};
  // Ports of the channel gateways at the same preset addresses, by request
  // link type: 0 UDP, 1 universal transport, 2 TCP/TLS.
  std::vector<uint16_t> gatewayUdpPorts = {8000, 1080, 25000};
  std::vector<uint16_t> gatewayTransportPorts = {8443};
  std::vector<uint16_t> gatewayStreamPorts = {8443};
  // The host name TLS links verify when their owner names none, and extra
  // trust anchors (PEM) beside the two embedded public roots; empty adds
  // none. Applied to the links made after install().
  std::string tlsServerName = "ap.qovix.io";
  std::string tlsRootCertificates;
  // The access points scramble their configuration documents (CDS text,
  // TDS keys and values): plain byte i = byte ^ apScrambleByte ^
  // apScrambleKey[i % 7]. This only keeps the documents from reading as
  // text on the wire; it authenticates nothing. Both must equal the access
  // points' values; all zero, the value until the operator installs one,
  // leaves the texts unchanged.
  uint8_t apScrambleByte = 0;
  std::array<uint8_t, 7> apScrambleKey = {0, 0, 0, 0, 0, 0, 0};
  // The domain under which IPv4 peers of the universal transport are named
  // (zorvat::EdgeHostName): "10-1-2-3" followed by this suffix. The built-in
  // value is a name under ".invalid"; an operator installs its own.
  std::string edgeDomainSuffix = ".edge1.invalid";
  // The access-point domains the worker-manager channel asks for its
  // servers, and the name the worker managers' TLS certificates (the edge
  // servers' wildcard certificate) must match. Built-in names are under
  // ".invalid"; an operator installs its own.
  std::vector<std::string> workerManagerApDomains = {
      "wm-ap1.invalid", "wm-ap2.invalid", "wm-ap3.invalid", "wm-ap4.invalid", "wm-ap5.invalid"};
  std::string edgeTlsServerName = "wm.edge1.invalid";
  // The key of the keyed hash that stands for device and install ids in
  // quality reports (reports are cached on disk for days, so the ids never
  // go out plain). The built-in key only serves tests and development: an
  // operator installs its own.
  std::string reportIdKey = "qovix-report-ids-development-key";
  // Where quality reports go: the report servers' domain and built-in IPv4
  // addresses (no port). Empty, the value until the operator installs its
  // own: the service makes no report service and reports nothing.
  std::string reportDomain;
  std::vector<std::string> reportServers;
  // The diagnostics service that debug-command material is uploaded to
  // (over HTTPS, checked against the roots above, on its port) and the
  // service key its analyzer endpoint expects. The built-in host is a name
  // under ".invalid": an operator installs its own.
  // The operator's Vesk messaging service of the live-stream signalling
  // (reached over TLS with the TLS name and roots above). The built-in host
  // is a name under ".invalid": an operator installs its own.
  std::string veskHost = "vesk.qovix.invalid";
  uint16_t veskPort = 443;
  std::string diagServiceHost = "diag.qovix.invalid";
  uint16_t diagServicePort = 443;
  std::string diagServiceKey = "Lp8vNw2KdT5sHy7RbQ4mXc9ZfJ3uGe6A";

  // A copy of the installed record. Any thread.
  static DeploymentSettings current();
  // The installed reportIdKey alone, without copying the whole record.
  static std::string currentReportIdKey();
  // Changes whenever an installed record brings another reportIdKey, so a
  // reader may keep its copy of the key until then. Any thread.
  static uint64_t reportIdKeyGeneration();
  // Replaces the record. Any thread; calls already running may still use
  // the previous values.
  static void install(const DeploymentSettings& settings);
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_DEPLOYMENT_DEPLOYMENT_SETTINGS_H_
