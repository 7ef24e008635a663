#include "sek_sdk/src/main/base_context/rtc_android_bridge.h"

#include <fstream>

#include "gtest/gtest.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace base {
namespace {

constexpr char kRoute[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth1\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "eth0\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";

constexpr char kIpv6Route[] =
    "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001 eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n";

TEST(LinuxPlatformBridgeTest, ParsesRoutesAndNameServers) {
  DefaultRoute route;
  ASSERT_TRUE(parseDefaultRoute(kRoute, &route));
  EXPECT_EQ(route.interfaceName, "eth0");
  EXPECT_EQ(route.gateway, "192.168.2.1");
  EXPECT_FALSE(parseDefaultRoute("Iface\tDestination\n", &route));
  EXPECT_FALSE(parseDefaultRoute("", &route));
  EXPECT_EQ(parseIpv6DefaultGateway(kIpv6Route), "fe80::1");
  EXPECT_EQ(parseIpv6DefaultGateway("garbage\n"), "");
  EXPECT_EQ(parseNameServers("# local\nnameserver 10.0.0.53\nsearch example\n"
                             "nameserver 2001:db8::53\nnameserver\n"),
            (std::vector<std::string>{"10.0.0.53", "2001:db8::53"}));
}

TEST(LinuxPlatformBridgeTest, ReportsTheConfiguredFacts) {
  testing::ScopedTempDir folder("qovix_bridge");
  LinuxNetworkPaths paths;
  paths.route = folder.file("route");
  paths.ipv6Route = folder.file("ipv6_route");
  paths.resolvConf = folder.file("resolv.conf");
  std::ofstream(paths.route) << kRoute;
  std::ofstream(paths.ipv6Route) << kIpv6Route;
  std::ofstream(paths.resolvConf) << "nameserver 127.0.0.1\n";
  LinuxPlatformBridge bridge(paths);
  NetworkInfo info;
  ASSERT_TRUE(bridge.getNetworkInfo(&info));
  EXPECT_EQ(info.gatewayIp4, "192.168.2.1");
  EXPECT_EQ(info.gatewayIp6, "fe80::1");
  EXPECT_EQ(info.dnsList, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(info.networkType, kNetworkLan);
  EXPECT_EQ(info.uuid, "eth0/192.168.2.1");
  EXPECT_EQ(bridge.batteryLevel(), kBatteryLevelUnknown);
  bridge.start(810, true);
  EXPECT_TRUE(bridge.started());
  EXPECT_EQ(bridge.magicId(), 810);
  EXPECT_TRUE(bridge.lowCpuDevice());
  bridge.stop();
  EXPECT_FALSE(bridge.started());
}

}  // namespace
}  // namespace base
}  // namespace qovix
