#ifndef SEK_SDK_SRC_MAIN_CORE_DIAGNOSTIC_SERVICE_H_
#define SEK_SDK_SRC_MAIN_CORE_DIAGNOSTIC_SERVICE_H_

// The process's registry through which remote diagnostic commands reach the
// joined connections, held by the process globals: each initialisation of
// the globals makes a new one, and their wind-down stops it and puts the
// inert one, whose operations do nothing, in its place. Until the diagnostic
// service is installed every initialisation makes an inert one too.

#include <functional>
#include <memory>

namespace qovix {
namespace rtc {

class IDiagnosticObserver;
class IRtcConnection;

// Any thread.
class DiagnosticService {
 public:
  virtual ~DiagnosticService() = default;
  virtual void stop() = 0;
  // -2 for a null observer, else 0.
  virtual int registerObserver(IDiagnosticObserver* observer) = 0;
  virtual int unregisterObserver(IDiagnosticObserver* observer) = 0;
  // -2 for a null connection, -8 when already (or, for removal, not)
  // registered, else 0.
  virtual int addConnection(IRtcConnection* connection) = 0;
  virtual int removeConnection(IRtcConnection* connection) = 0;
};

class InertDiagnosticService : public DiagnosticService {
 public:
  void stop() override {}
  int registerObserver(IDiagnosticObserver* observer) override;
  int unregisterObserver(IDiagnosticObserver* observer) override;
  int addConnection(IRtcConnection* connection) override;
  int removeConnection(IRtcConnection* connection) override;
};

// Makes the service of each initialisation of the globals; an empty maker
// restores the inert one.
using DiagnosticServiceMaker = std::function<std::shared_ptr<DiagnosticService>()>;
void setDiagnosticServiceMaker(DiagnosticServiceMaker maker);
std::shared_ptr<DiagnosticService> makeDiagnosticService();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_DIAGNOSTIC_SERVICE_H_
