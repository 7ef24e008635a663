#ifndef SEK_SDK_SRC_MAIN_AP_CLIENT_AP_REQUESTS_H_
#define SEK_SDK_SRC_MAIN_AP_CLIENT_AP_REQUESTS_H_

// The questions an access-point client keeps until they are answered: each
// owns the message it sends, knows its kind bits still unanswered and its
// attempt number, decides how many servers an attempt goes to, and can be
// copied; a copy travels with each link as its attachment.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/utils/net/link/link_manager.h"

namespace qovix {
namespace base {

// Attempts up to this one go to several datagram servers (and, for the
// configuration and last-mile requests, happen at all).
constexpr uint32_t kApWideAttempts = 10;

// Thread: the access-point client's worker only.
class ApRequest : public commons::LinkAttachment {
 public:
  ~ApRequest() override = default;

  // The message of a transmission; may log and refresh per-send fields.
  virtual const commons::PackableMessage& message() = 0;
  // 0, or a negative code with `error` filled; only the require-address
  // request checks anything.
  virtual int validate(std::string* /*error*/) const { return 0; }
  // Stores new kind bits (requests whose message carries them copy them).
  virtual void setFlags(uint32_t flags) { flags_ = flags; }
  virtual uint32_t datagramFanout() const = 0;
  virtual uint32_t streamFanout() const = 0;
  virtual std::unique_ptr<ApRequest> clone() const = 0;

  uint32_t fanout() const { return std::max(datagramFanout(), streamFanout()); }
  uint32_t flags() const { return flags_; }
  uint64_t createdMs() const { return created_ms_; }
  uint32_t answers() const { return answers_; }
  uint32_t attempt() const { return attempt_; }
  void raiseAttempt() { ++attempt_; }
  void setAttempt(uint32_t attempt) { attempt_ = attempt; }
  void countAnswer() { ++answers_; }

 protected:
  ApRequest() = default;
  ApRequest(const ApRequest&) = default;
  ApRequest& operator=(const ApRequest&) = default;
  uint32_t wideFanout(uint32_t late) const { return attempt_ <= kApWideAttempts ? 3 : late; }

  uint32_t flags_ = 0;
  uint64_t created_ms_ = 0;
  uint32_t answers_ = 0;
  uint32_t attempt_ = 1;
};

// uri 69, keyed by channel name.
class RequireAddressRequest : public ApRequest {
 public:
  RequireAddressRequest() = default;
  // Stores the arguments; true when something that counts changed (the
  // message is then refreshed and the attempt restarts at 1).
  bool update(uint32_t flag, const std::string& channel, const std::string& key, uint32_t uid,
              uint32_t call_value, const std::string& sid, const std::string& account,
              const std::string& area, uint64_t now_ms);

  const commons::PackableMessage& message() override { return message_; }
  int validate(std::string* error) const override;
  void setFlags(uint32_t flags) override;
  uint32_t datagramFanout() const override { return wideFanout(1); }
  uint32_t streamFanout() const override { return 1; }
  std::unique_ptr<ApRequest> clone() const override;

  const std::string& channel() const { return channel_; }
  uint32_t callValue() const { return call_value_; }
  const ApRequireAddressReq& request() const { return message_; }

 private:
  std::string channel_;
  std::string key_;
  std::string sid_;
  uint32_t uid_ = 0;
  uint32_t call_value_ = 0;
  std::string account_;
  std::string area_;
  ApRequireAddressReq message_;
};

// uri 54.
class CdsTdsRequest : public ApRequest {
 public:
  CdsTdsRequest(std::map<std::string, std::string> params, uint32_t flags);
  const commons::PackableMessage& message() override;
  void setFlags(uint32_t flags) override;
  uint32_t datagramFanout() const override { return wideFanout(0); }
  uint32_t streamFanout() const override { return attempt_ <= kApWideAttempts ? 1 : 0; }
  std::unique_ptr<ApRequest> clone() const override;
  bool active() const { return flags_ != 0 && fanout() != 0; }

 private:
  ApCdsTdsReq message_;
};

// uri 61, keyed by name.
class WorkerManagerRequest : public ApRequest {
 public:
  WorkerManagerRequest(std::string name, std::string req);
  // False when name and req are unchanged; otherwise both are replaced, the
  // attempt becomes 0 and the request is pending again.
  bool update(const std::string& name, const std::string& req);
  const commons::PackableMessage& message() override;
  uint32_t datagramFanout() const override { return wideFanout(1); }
  uint32_t streamFanout() const override { return 1; }
  std::unique_ptr<ApRequest> clone() const override;

  const std::string& name() const { return message_.name; }
  bool pending() const { return pending_ && fanout() != 0; }
  void setPending(bool pending) { pending_ = pending; }

 private:
  bool pending_ = true;
  ApWorkerManagerReq message_;
};

// uri 67.
class LastmileTestRequest : public ApRequest {
 public:
  explicit LastmileTestRequest(std::string key);
  const commons::PackableMessage& message() override;
  uint32_t datagramFanout() const override { return wideFanout(0); }
  uint32_t streamFanout() const override { return attempt_ <= kApWideAttempts ? 1 : 0; }
  std::unique_ptr<ApRequest> clone() const override;
  bool pending() const { return pending_ && fanout() != 0; }
  void setPending(bool pending) { pending_ = pending; }

 private:
  bool pending_ = true;
  ApLastmileTestReq message_;
};

// uri 72, keyed by (account, app id).
class UserAccountRequest : public ApRequest {
 public:
  UserAccountRequest(const std::string& sid, const std::string& app_id, const std::string& account,
                     uint64_t now_ms);
  const commons::PackableMessage& message() override;
  uint32_t datagramFanout() const override { return wideFanout(1); }
  uint32_t streamFanout() const override { return 1; }
  std::unique_ptr<ApRequest> clone() const override;
  const std::string& account() const { return message_.userAccount; }
  const std::string& appId() const { return message_.appId; }

 private:
  ApUserAccountReq message_;
};

// uri 74 carrying uri 1.
class GenericUniLbsRequest : public ApRequest {
 public:
  GenericUniLbsRequest(uint32_t flag, const std::string& cname, const std::string& appid,
                       uint32_t uid, const std::string& sid, const std::string& area);
  // Stamps the message with the current time.
  const commons::PackableMessage& message() override;
  void setFlags(uint32_t) override {}
  uint32_t datagramFanout() const override { return wideFanout(1); }
  uint32_t streamFanout() const override { return 1; }
  std::unique_ptr<ApRequest> clone() const override;
  const ApGenericUniLbsReq& request() const { return message_; }
  const UniLbsQuery& query() const { return query_; }

 private:
  ApGenericUniLbsReq message_;
  UniLbsQuery query_;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_AP_CLIENT_AP_REQUESTS_H_
