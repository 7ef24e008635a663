#include "sek_sdk/src/main/worker_manager/worker_manager_messages.h"

#include <cjson/cJSON.h>

#include <utility>

#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace worker_manager {

void WorkerManagerMessage::marshalBody(commons::Packer& out) const { out.put(text); }

// The length-prefixed reader fails on a text longer than the bytes left.
void WorkerManagerMessage::unmarshalBody(commons::Unpacker& in) { text = in.getString(); }

bool parseWorkerManagerResponse(const std::string& text, WorkerManagerResponse* out) {
  *out = WorkerManagerResponse();
  commons::JsonDocument doc;
  if (!doc.parse(text) || !doc.isObject()) return false;
  out->sid = doc.getString("sid", "");
  out->ts = doc.getUint("ts", 0);
  out->seq = doc.getUint("seq", 0);
  out->cname = doc.getString("cname", "");
  out->requestId = doc.getUint("requestId", 0);
  out->code = doc.getUint("code", 0);
  out->reason = doc.getString("reason", "");
  out->vid = doc.getUint("vid", 0);
  out->serverTs = doc.getUint("serverTs", 0);
  out->workerToken = doc.getString("workerToken", "");
  const cJSON* servers = doc.getItem("servers");
  if (!cJSON_IsArray(servers)) return true;
  for (const cJSON* item = servers->child;
       item != nullptr && out->servers.size() < kMaxServersPerAnswer; item = item->next) {
    if (!cJSON_IsObject(item)) continue;
    const commons::JsonDocument entry(const_cast<cJSON*>(item), false);  // a view
    WorkerServerInfo info;
    info.address = entry.getString("address", "");
    info.tcp = entry.getUint("tcp", 0);
    info.tcps = entry.getUint("tcps", 0);
    out->servers.push_back(std::move(info));
  }
  return true;
}

commons::SocketAddress workerServerAddress(const std::string& ip, uint16_t port, bool ipv6_only) {
  const commons::SocketAddress parsed = commons::makeSocketAddress(ip, port);
  commons::SocketAddress result;
  if (parsed.isEmpty()) return result;
  if (!ipv6_only && parsed.isIpv6() && !commons::hasEmbeddedIpv4(parsed)) return result;
  if (!commons::convertSocketAddressFamily(parsed, !ipv6_only, result)) {
    return commons::SocketAddress();
  }
  return result;
}

}  // namespace worker_manager
}  // namespace qovix
