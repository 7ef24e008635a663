#include "sek_sdk_private/src/call_types/signal.h"

#include <algorithm>

#include "sek_sdk/src/main/config/parameter.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

SignalBase::SignalBase() : owner_(currentThreadToken()) {}

SignalBase::~SignalBase() = default;

void SignalBase::attach(SignalSubscriber* subscriber) {
  std::vector<SignalBase*>& signals = subscriber->signals_;
  if (std::find(signals.begin(), signals.end(), this) == signals.end()) signals.push_back(this);
}

void SignalBase::detach(SignalSubscriber* subscriber) {
  std::vector<SignalBase*>& signals = subscriber->signals_;
  signals.erase(std::remove(signals.begin(), signals.end(), this), signals.end());
}

void SignalBase::reportForeignThread() {
  // Once per signal: a misplaced emit on a hot path must not flood the log.
  if (foreignThreadReported_) return;
  foreignThreadReported_ = true;
  commons::log(commons::kLogError, "[signal] %p emitted off its owner thread", this);
}

SignalSubscriber::~SignalSubscriber() { disconnectAllSignals(); }

void SignalSubscriber::disconnectAllSignals() {
  // Each disconnect detaches the signal from signals_: walk a copy.
  std::vector<SignalBase*> signals;
  signals.swap(signals_);
  for (SignalBase* signal : signals) signal->disconnect(this);
  signals_.clear();
}

bool SignalSubscriber::isConnectedTo(const SignalBase* signal) const {
  return std::find(signals_.begin(), signals_.end(), signal) != signals_.end();
}

ParameterSubscriber::~ParameterSubscriber() { clearObservedItems(); }

void ParameterSubscriber::rememberObservedItem(base::IParameter* item) {
  if (item != nullptr) items_.insert(item);
}

void ParameterSubscriber::clearObservedItems() {
  std::unordered_set<base::IParameter*> items;
  items.swap(items_);
  for (base::IParameter* item : items) item->clearObserver();
}

bool ParameterSubscriber::isObserving(const base::IParameter* item) const {
  return items_.count(const_cast<base::IParameter*>(item)) != 0;
}

}  // namespace rtc
}  // namespace qovix
