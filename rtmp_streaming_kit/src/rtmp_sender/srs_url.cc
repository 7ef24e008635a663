#include "rtmp_streaming_kit/src/rtmp_sender/srs_url.h"

#include "rtmp_streaming_kit/src/rtmp_sender/srs_utility.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr char kDefaultPort[] = "1935";
constexpr char kDefaultVhostParam[] = "?vhost=__defaultVhost__";
constexpr char kInstanceSuffix[] = "/_definst_";

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void resolveVhost(std::string* vhost, std::string* name, std::string* param) {
  std::string& s = *name;
  size_t pos = s.find('?');
  if (pos != std::string::npos) *param = s.substr(pos);

  for (const char* separator : {",", "...", "&&", "&", "="}) s = replaceAll(s, separator, "?");

  if (endsWith(s, kInstanceSuffix)) s = eraseLastSubstring(s, kInstanceSuffix);

  pos = s.find('?');
  if (pos == std::string::npos) return;
  const std::string query = s.substr(pos + 1);
  s.erase(pos);
  const size_t key = query.find("vhost?");
  if (key == std::string::npos) return;
  const std::string value = query.substr(key + 6);
  if (!value.empty()) *vhost = value;
  const size_t end = vhost->find('?');
  if (end != std::string::npos) vhost->erase(end);
}

void discoverTcUrl(std::string tc_url, std::string* schema, std::string* host, std::string* vhost,
                   std::string* app, std::string* stream, std::string* port, std::string* param) {
  std::string& u = tc_url;
  size_t pos = std::string::npos;
  if (u.size() >= 3 && (pos = u.find("://")) != std::string::npos) {
    *schema = u.substr(0, pos);
    u.erase(0, pos + 3);
  }
  if ((pos = u.find('/')) != std::string::npos) {
    *host = u.substr(0, pos);
    u.erase(0, pos + 1);
  }
  *port = kDefaultPort;
  if ((pos = host->find(':')) != std::string::npos) {
    *port = host->substr(pos + 1);
    host->erase(pos);
  }
  *app = u;
  *vhost = *host;
  resolveVhost(vhost, app, param);
  resolveVhost(vhost, stream, param);
  if (*param == kDefaultVhostParam) param->clear();
}

}  // namespace rtmp
}  // namespace qovix
