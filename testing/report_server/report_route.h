#ifndef TESTING_REPORT_SERVER_REPORT_ROUTE_H_
#define TESTING_REPORT_SERVER_REPORT_ROUTE_H_

// While it lives, a service started afterwards reports to the report-server
// stand-in: the deployment settings name a report server on this host, and
// the report service's links reach the stand-in's port over plain UDP
// (LoopbackTransportMaker). The settings stay installed when it goes (the
// stand-ins' stop() puts the earlier ones back); the link adjuster does not.
//
//   ReportServer server;
//   ASSERT_TRUE(server.start());
//   ReportRoute route(server);   // before the service starts
//
// Made and destroyed on the test's thread; the adjuster runs on the base
// context's worker while the service starts.

#include <memory>

#include "testing/report_server/loopback_transport_maker.h"
#include "testing/report_server/report_server.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

class ReportRoute {
 public:
  explicit ReportRoute(const ReportServer& server);
  ~ReportRoute();
  ReportRoute(const ReportRoute&) = delete;
  ReportRoute& operator=(const ReportRoute&) = delete;

  // Notified as report links come up and take messages.
  Notifier& linkEvents() { return link_events_; }

 private:
  Notifier link_events_;
  std::unique_ptr<LoopbackTransportMaker> links_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_REPORT_SERVER_REPORT_ROUTE_H_
