#ifndef SEK_SDK_SRC_MAIN_CONFIG_DEPLOYMENT_SETTINGS_H_
#define SEK_SDK_SRC_MAIN_CONFIG_DEPLOYMENT_SETTINGS_H_

// The process's record of values the operator of the server network decides:
// values its servers expect of every client, which are not the application's
// to choose and not secrets of a call. Installed once at start-up, before
// the first call; read by the protocol clients whenever they need a value.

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

  // A copy of the installed record. Any thread.
  static DeploymentSettings current();
  // Replaces the record. Any thread; calls already running may still use
  // the previous values.
  static void install(const DeploymentSettings& settings);
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CONFIG_DEPLOYMENT_SETTINGS_H_
