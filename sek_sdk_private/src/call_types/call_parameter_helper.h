#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_PARAMETER_HELPER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_PARAMETER_HELPER_H_

// The call's parameter writer: each setter builds the one-key document
// {key: value} and applies it through the connection's parameter engine,
// answering the key's result (0, -2, -11, a validator's code, or -20 when
// the key waits for its handler). -2 for a null or empty key, -7 without an
// engine.
//
//   CallParameterHelper helper(&engine);
//   helper.setBool("rtc.audio.mute_me", true);
//
// Thread: the engine's thread (the major worker).

#include <cstdint>
#include <string>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/config/parameter_helper.h"
#include "sek_sdk/src/utils/json/json_document.h"

namespace qovix {
namespace rtc {

constexpr int kParameterNoEngine = -7;

// The last-mile probe the application asks for.
struct LastmileProbeConfig {
  bool probeUplink = false;
  bool probeDownlink = false;
  uint32_t expectedUplinkBitrate = 0;
  uint32_t expectedDownlinkBitrate = 0;
};

// Built-in encryption as the application configures it; only mode 4 is
// taken. It switches on "aes-128-gcm", or keeps "sm4-128-ecb" when the
// application itself chose that through its parameters.
struct EncryptionConfig {
  int32_t mode = 0;
  const char* key = nullptr;
};

class CallParameterHelper : public base::IParameterTarget {
 public:
  // `engine` (may be null) is not owned and outlives the helper.
  explicit CallParameterHelper(base::ParameterEngine* engine) : engine_(engine) {}
  ~CallParameterHelper() override = default;

  // One setter per API call; each answers the key's result. The uid texts of
  // the per-peer setters are decimal uids (-2 otherwise).
  int setChannelProfile(uint32_t profile);
  int setClientRole(uint32_t role);
  int setClientType(int32_t type);
  int enableAudio(bool enabled);
  int enableVideo(bool enabled);
  int muteLocalAudio(bool mute);
  int muteAllRemoteAudio(bool mute);
  int muteRemoteAudio(const char* uid, bool mute);
  int pauseAudio(bool paused);
  int muteLocalVideo(bool mute);
  int muteAllRemoteVideo(bool mute);
  int muteRemoteVideo(const char* uid, bool mute);
  int setRemoteVideoStreamType(const char* uid, int32_t stream_type);
  int setRemoteDefaultVideoStreamType(int32_t stream_type);
  // "rtc.kem_list" becomes ["host:port"]; nothing for a null host.
  void setKemList(const char* host, int32_t port);
  void startLastmileProbeTest(const LastmileProbeConfig& config);
  void stopLastmileProbeTest();
  // -4 unless the mode is 4; -2 to enable with no key; the mode's refusal
  // (-5 during a call) leaves the key unchanged.
  int enableEncryption(bool enabled, const EncryptionConfig& config);

  int setBool(const char* key, bool value);
  int setInt(const char* key, int32_t value);
  int setUint(const char* key, uint32_t value);
  int setNumber(const char* key, double value);
  int setString(const char* key, const char* value);
  // A deep copy of `value` (any JSON value).
  int setJson(const char* key, const commons::JsonDocument& value);

  // A JSON object text: through the engine's set router when bound to a
  // worker, else a quiet set. -2 for a null text or one that is not JSON.
  int setParameters(const char* text) override;
  // A non-empty JSON array of keys; -2 otherwise.
  int getParameters(const char* text, commons::JsonDocument& output) override;

 private:
  // Applies {key: value}; `value` is consumed.
  int apply(const char* key, commons::JsonDocument value);
  // Writes the [uid, value] pair the per-peer items take.
  int setPeerValue(const char* key, const char* uid, const commons::JsonDocument& value);
  void writeProbe(bool enable, const LastmileProbeConfig& config);
  // "rtc.encryption.mode" as it stands; empty when it cannot be read.
  std::string currentEncryptionMode();

  base::ParameterEngine* engine_;
  // The weak mode is named in the log once.
  bool weak_mode_logged_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_PARAMETER_HELPER_H_
