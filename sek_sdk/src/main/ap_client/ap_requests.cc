#include "sek_sdk/src/main/ap_client/ap_requests.h"

#include <atomic>
#include <utility>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace base {
namespace {

std::atomic<uint64_t> g_next_request_id{0};

// Configuration parameters whose values must not reach the log in clear.
bool isSecretParameter(const std::string& key) {
  static const char* const kSecretParts[] = {"appid", "app_id",  "token",  "key",
                                             "sid",   "account", "ticket", "install_id"};
  for (const char* part : kSecretParts) {
    if (key.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool RequireAddressRequest::update(uint32_t flag, const std::string& channel,
                                   const std::string& key, uint32_t uid, uint32_t call_value,
                                   const std::string& sid, const std::string& account,
                                   const std::string& area, uint64_t now_ms) {
  const bool changed = key != key_ || uid != uid_ || call_value != call_value_ || flag != flags_ ||
                       account != account_ || area != area_;
  channel_ = channel;
  key_ = key;
  sid_ = sid;
  uid_ = uid;
  call_value_ = call_value;
  account_ = account;
  area_ = area;
  flags_ |= flag;
  if (created_ms_ == 0) created_ms_ = now_ms;
  if (changed) {
    message_.sid = sid_;
    message_.channel = channel_;
    message_.key = key_;
    message_.uid = uid_;
    message_.flags = flags_;
    if (!account_.empty()) message_.details[kApDetailUserAccount] = account_;
    message_.details[kApDetailAreaName] = area_;
    attempt_ = 1;
  }
  return changed;
}

int RequireAddressRequest::validate(std::string* error) const {
  if (channel_.empty()) {
    *error = "invalid channel name to create channel";
    return rtc::errorResult(rtc::kErrInvalidChannelName);
  }
  if (key_.empty()) {
    *error = "invalid app ID or token to create channel";
    return rtc::errorResult(rtc::kErrInvalidAppId);
  }
  return 0;
}

void RequireAddressRequest::setFlags(uint32_t flags) {
  flags_ = flags;
  message_.flags = flags;
}

std::unique_ptr<ApRequest> RequireAddressRequest::clone() const {
  return std::make_unique<RequireAddressRequest>(*this);
}

CdsTdsRequest::CdsTdsRequest(std::map<std::string, std::string> params, uint32_t flags) {
  flags_ = flags;
  message_.flags = flags;
  message_.params = std::move(params);
  message_.cipher = 1;
}

const commons::PackableMessage& CdsTdsRequest::message() {
  std::string text;
  for (const auto& param : message_.params) {
    text += param.first + ": ";
    if (param.first == "vendor") {
      text += "******";
    } else if (isSecretParameter(param.first)) {
      text += commons::maskTokenForLog(param.second);
    } else {
      text += param.second;
    }
    text += ", ";
  }
  commons::log(commons::kLogInfo, "[ap] CdsTdsRequest, %scipher: %u", text.c_str(),
               message_.cipher);
  return message_;
}

void CdsTdsRequest::setFlags(uint32_t flags) {
  flags_ = flags;
  message_.flags = flags;
}

std::unique_ptr<ApRequest> CdsTdsRequest::clone() const {
  return std::make_unique<CdsTdsRequest>(*this);
}

WorkerManagerRequest::WorkerManagerRequest(std::string name, std::string req) {
  flags_ = kApKindWorkerManager;
  message_.name = std::move(name);
  message_.req = std::move(req);
}

bool WorkerManagerRequest::update(const std::string& name, const std::string& req) {
  if (name == message_.name && req == message_.req) return false;
  message_.name = name;
  message_.req = req;
  attempt_ = 0;
  pending_ = true;
  return true;
}

const commons::PackableMessage& WorkerManagerRequest::message() {
  commons::log(commons::kLogInfo, "[ap] workerManagerRequest, name: %s, req: %s",
               message_.name.c_str(), commons::maskTokenForLog(message_.req).c_str());
  return message_;
}

std::unique_ptr<ApRequest> WorkerManagerRequest::clone() const {
  return std::make_unique<WorkerManagerRequest>(*this);
}

LastmileTestRequest::LastmileTestRequest(std::string key) {
  flags_ = kApKindLastmile;
  message_.flags = kApKindLastmile;
  message_.key = std::move(key);
}

const commons::PackableMessage& LastmileTestRequest::message() {
  commons::log(commons::kLogInfo, "[ap] lastmileTestRequest, key: %s",
               commons::maskTokenForLog(message_.key).c_str());
  return message_;
}

std::unique_ptr<ApRequest> LastmileTestRequest::clone() const {
  return std::make_unique<LastmileTestRequest>(*this);
}

UserAccountRequest::UserAccountRequest(const std::string& sid, const std::string& app_id,
                                       const std::string& account, uint64_t now_ms) {
  flags_ = kApKindUserAccount;
  created_ms_ = now_ms;
  message_.sid = sid;
  message_.appId = app_id;
  message_.userAccount = account;
}

const commons::PackableMessage& UserAccountRequest::message() {
  commons::log(commons::kLogInfo, "[ap] userAccountRequest, userAccount: %s",
               commons::maskTokenForLog(message_.userAccount).c_str());
  return message_;
}

std::unique_ptr<ApRequest> UserAccountRequest::clone() const {
  return std::make_unique<UserAccountRequest>(*this);
}

GenericUniLbsRequest::GenericUniLbsRequest(uint32_t flag, const std::string& cname,
                                           const std::string& appid, uint32_t uid,
                                           const std::string& sid, const std::string& area) {
  flags_ = flag;
  query_.flag = flag;
  query_.appid = appid;
  query_.cname = cname;
  query_.details[kApDetailAreaName] = area;
  query_.uid = uid;
  message_.sid = sid;
  message_.requestId = g_next_request_id.fetch_add(1);
  message_.appid = appid;
  commons::Packer packed;
  if (query_.pack(packed) == 0) {
    message_.payloads.emplace_back(
        kUniLbsQueryPayload,
        std::string(reinterpret_cast<const char*>(packed.data()), packed.length()));
  }
}

const commons::PackableMessage& GenericUniLbsRequest::message() {
  message_.ts = commons::tickMs();
  commons::log(commons::kLogInfo,
               "[ap] GenericUniLbsRequest, flag: %u, cname: %s, uid: %u,sid: %s, appid: %s",
               query_.flag, query_.cname.c_str(), query_.uid,
               commons::maskTokenForLog(message_.sid).c_str(),
               commons::maskTokenForLog(message_.appid).c_str());
  return message_;
}

std::unique_ptr<ApRequest> GenericUniLbsRequest::clone() const {
  return std::make_unique<GenericUniLbsRequest>(*this);
}

}  // namespace base
}  // namespace qovix
