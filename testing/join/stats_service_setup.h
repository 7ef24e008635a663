#ifndef TESTING_JOIN_STATS_SERVICE_SETUP_H_
#define TESTING_JOIN_STATS_SERVICE_SETUP_H_

// What the product's start-up and the application do before a statistics
// tool may watch the SDK: the diagnostics uploader through which local
// users dump audio, the live statistics collector that makes the
// statistics-service reporter (with the SDK core's connection reader), the
// service switched on with `secret`, and audio dumps allowed. Call before
// the service starts; the uninstall puts the defaults back.
//
// Apart from the test, so that the test's sources need not see the
// collector's declarations beside the media's.

#include <string>

namespace qovix {
namespace testing {

void installStatsService(const std::string& secret);
void uninstallStatsService();

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_STATS_SERVICE_SETUP_H_
