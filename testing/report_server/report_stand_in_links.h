#ifndef TESTING_REPORT_SERVER_REPORT_STAND_IN_LINKS_H_
#define TESTING_REPORT_SERVER_REPORT_STAND_IN_LINKS_H_

// Leads the report service of every base context made while it lives to a
// report-server stand-in on loopback: the deployment names a report server
// (so the service makes its report service) and the report links become
// plain UDP links to the stand-in's port. Made and destroyed on the test's
// thread; the installed deployment settings stay (the stand-ins' stop()
// restores them).
//
//   ReportServer server;
//   ASSERT_TRUE(server.start());
//   ReportStandInLinks links(server.port());
//   ... a service's calls report to `server` ...

#include <cstdint>
#include <memory>

#include "testing/report_server/loopback_transport_maker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

class ReportStandInLinks {
 public:
  explicit ReportStandInLinks(uint16_t port);
  ~ReportStandInLinks();
  ReportStandInLinks(const ReportStandInLinks&) = delete;
  ReportStandInLinks& operator=(const ReportStandInLinks&) = delete;

  // Told of every link that comes up and every message a link received.
  Notifier& linkEvents() { return link_events_; }

 private:
  Notifier link_events_;
  std::unique_ptr<LoopbackTransportMaker> links_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_REPORT_SERVER_REPORT_STAND_IN_LINKS_H_
