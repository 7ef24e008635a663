#include "sek_sdk_private/src/call_engine/call_context_tarv_call.h"

#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {

uint32_t CallContextTarvCall::localUid() { return context_->getLocalUid(); }
int32_t CallContextTarvCall::loginStrategy() { return context_->loginStrategy(); }
void CallContextTarvCall::setLoginStrategy(int32_t strategy) {
  context_->setLoginStrategy(strategy);
}
int64_t CallContextTarvCall::callStartTime() { return context_->callStartTime(); }
int32_t CallContextTarvCall::channelProfile() {
  return context_->parameters().misc.channelProfile.value();
}
int32_t CallContextTarvCall::clientRole() { return context_->getClientRole(); }
uint32_t CallContextTarvCall::reportBitrate() { return context_->getReportBitrate(); }
bool CallContextTarvCall::newRelayProtocol() {
  return context_->parameters().network.newKem.value();
}
std::vector<std::string> CallContextTarvCall::configuredGateways() {
  return context_->parameters().network.tarvList.value();
}
uint16_t CallContextTarvCall::configuredGatewayPort() {
  return context_->parameters().network.tarvPort.value();
}
std::vector<std::string> CallContextTarvCall::configuredRelays() {
  return context_->parameters().network.kemList.value();
}
uint32_t CallContextTarvCall::gatewayValue() { return context_->gatewayValue(); }
void CallContextTarvCall::setGatewayValue(uint32_t value) { context_->setGatewayValue(value); }
void CallContextTarvCall::setGatewayText(const std::string& text) {
  context_->setGatewayText(text);
}
void CallContextTarvCall::setAreaFlag(int32_t flag) { context_->setAreaFlag(flag); }
void CallContextTarvCall::setServerTime(int64_t server_ms, int64_t tick_ms) {
  context_->setServerTime(server_ms, tick_ms);
}
Signal<const TarvResult&>& CallContextTarvCall::gatewayResponses() {
  return context_->gatewayResponseSignal;
}
Signal<bool, int32_t, int32_t>& CallContextTarvCall::networkChanges() {
  return context_->networkChangedSignal;
}

}  // namespace rtc
}  // namespace qovix
