#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr_model.h"

#include <cmath>
#include <cstdlib>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
void LossDifferentiator::Step(const LossPeriod& p) {
  if (p.srtt < min_srtt || min_srtt < 0) min_srtt = p.srtt;
  if (p.delay < min_delay) min_delay = p.delay;
  const float dd = p.delay - min_delay;
  delay_above_min = dd;
  const float ds = p.srtt - min_srtt;
  const int32_t mobc = p.most_burst_loss_count;
  const float dloss = p.loss;

  const bool pc = (p.rate >= 200 && p.packets >= 30) || (p.rate >= 100 && p.packets >= 60);
  const bool jump = dloss > prev_loss + 0.6f && dloss > avg_loss + 0.5f;
  const float u = dloss > 0 && p.burst > 0.01f ? p.burst / dloss : 0;
  const bool lossy = dloss > 0.05f;
  const bool both = dd > 20 && ds > 20;
  const bool few = mobc <= 3;

  bool congest = false;
  if (dloss > 0.05f && dloss < 0.1f) {
    congest = both && mobc < 3 && u > 0.25f;
  } else if (dloss >= 0.1f && dloss < 0.65f) {
    congest = both && few && (u > 0.25f || (dd > 400 && u >= 0.2f && ds > 400));
    if (u > 0.75f && dloss >= 0.2f) congest = few;
  } else if (dloss >= 0.7f && both) {
    congest = (u > 0.34f && mobc < 3) || (few && u > 0.5f);
    if (u > 0.8f && few) congest = true;
  }
  const bool cv = jump || (pc && congest);

  bool rv = false;
  const bool newest_random = (random_history & 1) != 0;
  if ((dd <= 50 && ds <= 50) || (mobc > 6 && (dd < 150 || (dd < 200 && u < 0.125f && mobc > 11)))) {
    rv = lossy && !cv;
  } else if (newest_random && ((dd < 250 && mobc > 9 && u < 0.2f) || (u < 0.25f && mobc > 6))) {
    rv = lossy && !cv;
  } else {
    rv = lossy && u < 0.25f && mobc > 4 && TwoOfThree(random_history) && newest_random && !cv;
  }

  prev_loss = dloss;
  avg_loss = dloss >= avg_loss ? (5 * avg_loss + 3 * dloss) / 8 : (7 * avg_loss + dloss) / 8;
  congestion_history = ((congestion_history << 1) & 7) | (cv ? 1 : 0);
  random_history = ((random_history << 1) & 7) | (rv ? 1 : 0);
  last_congest = cv;
  last_random = rv;

  ZORVAT_LOG(kTransportLogDebug) << "LossDifferentiator dloss " << static_cast<double>(dloss)
                                 << static_cast<double>(p.burst) << " mobc " << mobc << " asvr "
                                 << p.rate << " pkt " << p.packets << " congest "
                                 << (congest ? 1 : 0) << " pc " << (pc ? 1 : 0) << (jump ? 1 : 0)
                                 << " c " << (cv ? 1 : 0) << " r " << (rv ? 1 : 0) << " likec "
                                 << (LikelyCongestion() ? 1 : 0) << " liker "
                                 << (RandomLossMajority() ? 1 : 0);
}

}  // namespace zorvat
}  // namespace qovix
