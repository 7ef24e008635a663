#include "rtmp_streaming_kit/src/rtmp_sender/srs_url.h"

#include <gtest/gtest.h>

#include <string>

namespace qovix {
namespace rtmp {
namespace {

struct UrlParts {
  std::string schema, host, vhost, app, stream, port, param;
  bool operator==(const UrlParts& o) const {
    return schema == o.schema && host == o.host && vhost == o.vhost && app == o.app &&
           stream == o.stream && port == o.port && param == o.param;
  }
};

std::ostream& operator<<(std::ostream& os, const UrlParts& p) {
  return os << "{schema=" << p.schema << " host=" << p.host << " vhost=" << p.vhost
            << " app=" << p.app << " stream=" << p.stream << " port=" << p.port
            << " param=" << p.param << "}";
}

TEST(SrsUrlTest, DiscoverTcUrlCases) {
  const struct {
    const char* tc_url;
    UrlParts before;  // what the caller's fields held
    UrlParts want;
  } cases[] = {
      {"rtmp://H/live", {"", "", "", "", "s", "", ""}, {"rtmp", "H", "H", "live", "s", "1935", ""}},
      {"rtmp://H:1936/live", {}, {"rtmp", "H", "H", "live", "", "1936", ""}},
      {"rtmp://H/live?vhost=V&k=1", {}, {"rtmp", "H", "V", "live", "", "1935", "?vhost=V&k=1"}},
      // The stream name is looked at last and wins.
      {"rtmp://H/live?vhost=V",
       {"", "", "", "", "s1?vhost=V2", "", ""},
       {"rtmp", "H", "V2", "live", "s1", "1935", "?vhost=V2"}},
      {"rtmp://H/live/_definst_", {}, {"rtmp", "H", "H", "live", "", "1935", ""}},
      // The suffix test comes before the query is cut off.
      {"rtmp://H/live/_definst_?vhost=V",
       {},
       {"rtmp", "H", "V", "live/_definst_", "", "1935", "?vhost=V"}},
      {"rtmp://H/live...vhost...V", {}, {"rtmp", "H", "V", "live", "", "1935", ""}},
      {"rtmp://H/live?vhost=__defaultVhost__",
       {},
       {"rtmp", "H", "__defaultVhost__", "live", "", "1935", ""}},
      {"rtmp://H/live?vhost=__defaultVhost__&a=1",
       {},
       {"rtmp", "H", "__defaultVhost__", "live", "", "1935", "?vhost=__defaultVhost__&a=1"}},
      // Without "://" the schema stays; without '/' the host stays.
      {"H/live", {"old", "", "", "", "", "", ""}, {"old", "H", "H", "live", "", "1935", ""}},
      {"rtmp://H", {}, {"rtmp", "", "", "H", "", "1935", ""}},
      {"rtmp://H/live?", {}, {"rtmp", "H", "H", "live", "", "1935", "?"}},
      // The vhost ends at the next separator.
      {"rtmp://H/app?vhost=V&x=1,y",
       {"", "", "", "", "st", "", ""},
       {"rtmp", "H", "V", "app", "st", "1935", "?vhost=V&x=1,y"}},
      {"rtmp://H/app?vhost=", {}, {"rtmp", "H", "H", "app", "", "1935", "?vhost="}},
      {"", {}, {"", "", "", "", "", "1935", ""}},
  };
  for (const auto& c : cases) {
    UrlParts got = c.before;
    discoverTcUrl(c.tc_url, &got.schema, &got.host, &got.vhost, &got.app, &got.stream, &got.port,
                  &got.param);
    EXPECT_EQ(got, c.want) << c.tc_url;
  }
}

TEST(SrsUrlTest, ResolveVhostKeepsAnEarlierParamWithoutQuery) {
  std::string vhost = "v";
  std::string name = "stream";
  std::string param = "?from=app";
  resolveVhost(&vhost, &name, &param);
  EXPECT_EQ(vhost, "v");
  EXPECT_EQ(name, "stream");
  EXPECT_EQ(param, "?from=app");
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
