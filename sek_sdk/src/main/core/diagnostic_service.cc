#include "sek_sdk/src/main/core/diagnostic_service.h"

#include "sek_sdk/src/utils/object/maker_slot.h"

namespace qovix {
namespace rtc {

namespace {

std::shared_ptr<DiagnosticService> makeInert() {
  return std::make_shared<InertDiagnosticService>();
}

commons::MakerSlot<std::shared_ptr<DiagnosticService>()>& serviceMakers() {
  static commons::MakerSlot<std::shared_ptr<DiagnosticService>()> slot(&makeInert);
  return slot;
}

}  // namespace

int InertDiagnosticService::registerObserver(IDiagnosticObserver* observer) {
  return observer == nullptr ? -2 : 0;
}

int InertDiagnosticService::unregisterObserver(IDiagnosticObserver* observer) {
  return observer == nullptr ? -2 : 0;
}

int InertDiagnosticService::addConnection(IRtcConnection* connection) {
  return connection == nullptr ? -2 : 0;
}

int InertDiagnosticService::removeConnection(IRtcConnection* connection) {
  return connection == nullptr ? -2 : 0;
}

void setDiagnosticServiceMaker(DiagnosticServiceMaker maker) {
  serviceMakers().install(std::move(maker));
}

std::shared_ptr<DiagnosticService> makeDiagnosticService() { return serviceMakers().make(); }

}  // namespace rtc
}  // namespace qovix
