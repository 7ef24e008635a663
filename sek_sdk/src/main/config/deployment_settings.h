#ifndef SEK_SDK_SRC_MAIN_CONFIG_DEPLOYMENT_SETTINGS_H_
#define SEK_SDK_SRC_MAIN_CONFIG_DEPLOYMENT_SETTINGS_H_

// The process's record of values the operator of the server network decides:
// values its servers expect of every client, which are not the application's
// to choose and not secrets of a call. Installed once at start-up, before
// the first call; read by the protocol clients whenever they need a value.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace commons {

struct DeploymentSettings {
  // The byte the media-relay protocol exclusive-ors into its scrambled
  // fields (login details, tokens). It must equal the servers' value; 0, the
  // value until the operator installs one, leaves the fields unchanged.
  uint8_t kemScrambleByte = 0;

  // What the base context answers before the preset address manager is
  // ready: access-point addresses by list kind (0 IPv4, 1 IPv6), domains by
  // domain kind (0, 1, 2) and the area's name. None are built in.
  std::vector<std::string> defaultApIpv4List;
  std::vector<std::string> defaultApIpv6List;
  std::vector<std::string> defaultApDomains;
  std::string defaultAreaName = "GLOBAL";
  // Ports paired with access-point addresses, by address kind: 0 plain
  // (crypto access off), 1 universal transport and 2 TLS (crypto access on).
  std::vector<uint16_t> apKind0Ports = {8000, 1080, 25000};
  std::vector<uint16_t> apKind1Ports = {8443};
  std::vector<uint16_t> apKind2Ports = {8443};
  // The access points scramble their configuration documents (CDS text,
  // TDS keys and values): plain byte i = byte ^ apScrambleByte ^
  // apScrambleKey[i % 7]. This only keeps the documents from reading as
  // text on the wire; it authenticates nothing. Both must equal the access
  // points' values; all zero, the value until the operator installs one,
  // leaves the texts unchanged.
  uint8_t apScrambleByte = 0;
  std::array<uint8_t, 7> apScrambleKey = {0, 0, 0, 0, 0, 0, 0};

  // A copy of the installed record. Any thread.
  static DeploymentSettings current();
  // Replaces the record. Any thread; calls already running may still use
  // the previous values.
  static void install(const DeploymentSettings& settings);
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CONFIG_DEPLOYMENT_SETTINGS_H_
