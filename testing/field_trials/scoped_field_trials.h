#ifndef TESTING_FIELD_TRIALS_SCOPED_FIELD_TRIALS_H_
#define TESTING_FIELD_TRIALS_SCOPED_FIELD_TRIALS_H_

// Installs a field-trial string for the life of the object (null: none) and
// switches every trial off after. The engine keeps a pointer to the text, so
// the object holds its own copy.

#include <string>

#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace qovix {
namespace testing {

class ScopedFieldTrials {
 public:
  explicit ScopedFieldTrials(const char* trials)
      : trials_(trials != nullptr ? trials : ""), present_(trials != nullptr) {
    webrtc::field_trial::InitFieldTrialsFromString(present_ ? trials_.c_str() : nullptr);
  }
  explicit ScopedFieldTrials(const std::string& trials) : ScopedFieldTrials(trials.c_str()) {}
  ~ScopedFieldTrials() { webrtc::field_trial::InitFieldTrialsFromString(nullptr); }
  ScopedFieldTrials(const ScopedFieldTrials&) = delete;
  ScopedFieldTrials& operator=(const ScopedFieldTrials&) = delete;

 private:
  const std::string trials_;
  const bool present_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_FIELD_TRIALS_SCOPED_FIELD_TRIALS_H_
