#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_URL_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_URL_H_

// Taking an RTMP URL apart: the tcUrl (everything before the URL's last '/')
// into schema, host, port, vhost and app, and the vhost and query parameters
// out of the app and the stream name.
//
//   std::string schema, host, vhost, app, port, param, stream = "s1?vhost=v2";
//   discoverTcUrl("rtmp://h:1936/live", &schema, &host, &vhost, &app, &stream, &port, &param);
//   // host "h", port "1936", app "live", stream "s1", vhost "v2", param "?vhost=v2"
//
// Outputs a step does not reach keep what the caller put in them. Pure text
// functions; any thread. URLs and stream names go to logs only through the
// redaction helpers.

#include <string>

namespace qovix {
namespace rtmp {

void discoverTcUrl(std::string tc_url, std::string* schema, std::string* host, std::string* vhost,
                   std::string* app, std::string* stream, std::string* port, std::string* param);

// Takes "?..." parameters out of `name` (an app or a stream name) into
// `param`, and a "vhost" parameter into `vhost`. Separators ",", "...",
// "&&", "&" and "=" count as '?'.
void resolveVhost(std::string* vhost, std::string* name, std::string* param);

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_URL_H_
