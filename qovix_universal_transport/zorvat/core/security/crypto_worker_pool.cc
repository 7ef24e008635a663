#include "qovix_universal_transport/zorvat/core/security/crypto_worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace zorvat {
namespace internal {

// One worker thread with its job queue (in) and result queue (out). Jobs run
// on the worker thread; results are delivered on the transport thread when
// the sentinel fires. Locks are never nested and never held while a job or a
// result runs.
class PoolWorker {
 public:
  class Job {
   public:
    virtual ~Job() = default;
    virtual void Run() = 0;
    int64_t posted_ms = 0;
  };
  class Result {
   public:
    virtual ~Result() = default;
    virtual void Deliver() = 0;
  };

  PoolWorker(TransportServices* services, int64_t max_job_age_ms,
             std::unique_ptr<ThreadSafeSentinel> sentinel)
      : services_(services), max_job_age_ms_(max_job_age_ms), sentinel_(std::move(sentinel)) {
    sentinel_->SetCallback([this] { DeliverResults(); });
  }

  virtual ~PoolWorker() { Stop(); }

  // Ends the thread (after the batch it runs), then drops the sentinel and
  // every queued job and result unrun: the transport is going away with the
  // pool. Subclasses call it first in their destructors, before the state
  // their jobs use goes.
  void Stop() {
    if (started_) {
      {
        commons::MutexLock lock(&job_mutex_);
        stop_ = true;
      }
      job_cv_.notify_one();
      pthread_join(thread_, nullptr);
      started_ = false;
    }
    sentinel_.reset();
    // Dropped outside the locks: the thread has ended, nothing else takes them.
    std::vector<std::unique_ptr<Result>> results;
    std::deque<std::unique_ptr<Job>> jobs;
    {
      commons::MutexLock lock(&result_mutex_);
      results.swap(results_);
    }
    {
      commons::MutexLock lock(&job_mutex_);
      jobs.swap(jobs_);
    }
  }

  // False when the thread could not start; the worker is then unused.
  bool Start() {
    started_ = pthread_create(&thread_, nullptr, &PoolWorker::ThreadMain, this) == 0;
    return started_;
  }

  // Transport thread.
  void Post(std::unique_ptr<Job> job) {
    job->posted_ms = services_->NowMs();
    ++posted_;
    {
      commons::MutexLock lock(&job_mutex_);
      jobs_.push_back(std::move(job));
    }
    job_cv_.notify_one();
  }

  // Worker thread.
  bool Aged(const Job& job) const { return services_->NowMs() - job.posted_ms >= max_job_age_ms_; }
  void AddResult(std::unique_ptr<Result> result) {
    commons::MutexLock lock(&result_mutex_);
    results_.push_back(std::move(result));
    sentinel_->Trigger();
  }

  size_t posted() const { return posted_; }

 private:
  static void* ThreadMain(void* self) {
    static_cast<PoolWorker*>(self)->Loop();
    return nullptr;
  }

  void Loop() {
    for (;;) {
      std::deque<std::unique_ptr<Job>> batch;
      {
        std::unique_lock<std::mutex> lock(job_mutex_.native());
        job_mutex_.assertHeld();
        job_cv_.wait(lock, [this] {
          job_mutex_.assertHeld();  // the wait calls it with the lock held
          return stop_ || !jobs_.empty();
        });
        if (stop_) return;
        batch.swap(jobs_);
      }
      for (std::unique_ptr<Job>& job : batch) job->Run();
    }
  }

  // Transport thread.
  void DeliverResults() {
    std::vector<std::unique_ptr<Result>> results;
    {
      commons::MutexLock lock(&result_mutex_);
      results.swap(results_);
    }
    for (std::unique_ptr<Result>& result : results) result->Deliver();
  }

  TransportServices* services_;
  const int64_t max_job_age_ms_;
  std::unique_ptr<ThreadSafeSentinel> sentinel_;
  pthread_t thread_{};
  bool started_ = false;
  size_t posted_ = 0;

  commons::Mutex job_mutex_;
  std::condition_variable job_cv_;
  bool stop_ GUARDED_BY(job_mutex_) = false;
  std::deque<std::unique_ptr<Job>> jobs_ GUARDED_BY(job_mutex_);

  commons::Mutex result_mutex_;
  std::vector<std::unique_ptr<Result>> results_ GUARDED_BY(result_mutex_);
};

}  // namespace internal

namespace {

// Whether worker threads can be used; logs `warning` when threads were asked
// for and cannot be.
uint32_t UsableThreads(TransportServices* services, uint32_t threads, const char* warning) {
  if (threads == 0) return 0;
  if (services == nullptr || services->CreateThreadSafeSentinel() == nullptr) {
    TransportLogf(kTransportLogWarning, "%s", warning);
    return 0;
  }
  return threads;
}

class SharedKeyResult : public internal::PoolWorker::Result {
 public:
  SharedKeyResult(bool ok, std::string shared_key, std::unique_ptr<SharedKeyCallback> callback)
      : ok_(ok), shared_key_(std::move(shared_key)), callback_(std::move(callback)) {}
  ~SharedKeyResult() override { WipeString(&shared_key_); }
  void Deliver() override { callback_->Run(ok_, shared_key_); }

 private:
  bool ok_;
  std::string shared_key_;
  std::unique_ptr<SharedKeyCallback> callback_;
};

class ProofResult : public internal::PoolWorker::Result {
 public:
  ProofResult(bool ok, CertificateChain chain, std::string proof,
              std::unique_ptr<ProofCallback> callback)
      : ok_(ok),
        chain_(std::move(chain)),
        proof_(std::move(proof)),
        callback_(std::move(callback)) {}
  void Deliver() override { callback_->Run(ok_, chain_, proof_); }

 private:
  bool ok_;
  CertificateChain chain_;
  std::string proof_;
  std::unique_ptr<ProofCallback> callback_;
};

// Catches the outcome of a worker's own proof source.
class ProofOutcome : public ProofCallback {
 public:
  ProofOutcome(bool* ok, CertificateChain* chain, std::string* proof)
      : ok_(ok), chain_(chain), proof_(proof) {}
  void Run(bool ok, const CertificateChain& chain, const std::string& proof) override {
    *ok_ = ok;
    *chain_ = chain;
    *proof_ = proof;
  }

 private:
  bool* ok_;
  CertificateChain* chain_;
  std::string* proof_;
};

}  // namespace

// CryptoWorkerPool

class CryptoWorkerPool::Worker : public internal::PoolWorker {
 public:
  Worker(TransportServices* services, int64_t max_job_age_ms,
         std::unique_ptr<ThreadSafeSentinel> sentinel, const PrivateKeySet& keys)
      : PoolWorker(services, max_job_age_ms, std::move(sentinel)),
        keys_(std::make_unique<KeyExchangeSet>(keys)) {}
  ~Worker() override { Stop(); }

  // Worker thread only.
  std::unique_ptr<KeyExchangeSet> keys_;
};

namespace {

class NewKeysJob : public internal::PoolWorker::Job {
 public:
  NewKeysJob(std::shared_ptr<const PrivateKeySet> keys, std::unique_ptr<KeyExchangeSet>* target)
      : keys_(std::move(keys)), target_(target) {}
  void Run() override { *target_ = std::make_unique<KeyExchangeSet>(*keys_); }

 private:
  std::shared_ptr<const PrivateKeySet> keys_;
  std::unique_ptr<KeyExchangeSet>* target_;
};

class SharedKeyJob : public internal::PoolWorker::Job {
 public:
  SharedKeyJob(internal::PoolWorker* worker, const std::unique_ptr<KeyExchangeSet>* keys,
               Tag method, std::string peer_public_value,
               std::unique_ptr<SharedKeyCallback> callback)
      : worker_(worker),
        keys_(keys),
        method_(method),
        peer_public_value_(std::move(peer_public_value)),
        callback_(std::move(callback)) {}
  void Run() override {
    std::string shared_key;
    const bool ok = !worker_->Aged(*this) &&
                    (*keys_)->ComputeSharedKey(method_, peer_public_value_, &shared_key);
    if (!ok) WipeString(&shared_key);
    worker_->AddResult(
        std::make_unique<SharedKeyResult>(ok, std::move(shared_key), std::move(callback_)));
  }

 private:
  internal::PoolWorker* worker_;
  const std::unique_ptr<KeyExchangeSet>* keys_;
  Tag method_;
  std::string peer_public_value_;
  std::unique_ptr<SharedKeyCallback> callback_;
};

}  // namespace

CryptoWorkerPool::CryptoWorkerPool(TransportServices* services, uint32_t threads,
                                   int64_t max_job_age_ms, const CryptoPolicy& policy)
    : services_(services), max_job_age_ms_(max_job_age_ms), policy_(policy) {
  threads = UsableThreads(
      services, threads,
      "[Config] The provided platform interface does not support thread safe sentinel, back to "
      "single thread");
  RandomGenerator* random =
      services != nullptr ? services->GetRandomGenerator() : DefaultRandomGenerator();
  PrivateKeySet private_keys(random, policy_);
  keys_ = std::make_unique<KeyExchangeSet>(private_keys);
  for (uint32_t i = 0; i < threads; ++i) {
    std::unique_ptr<ThreadSafeSentinel> sentinel = services->CreateThreadSafeSentinel();
    if (sentinel == nullptr) break;
    auto worker =
        std::make_unique<Worker>(services, max_job_age_ms_, std::move(sentinel), private_keys);
    if (!worker->Start()) {
      TransportLogf(kTransportLogWarning, "crypto worker thread failed to start");
      break;
    }
    workers_.push_back(std::move(worker));
  }
}

CryptoWorkerPool::~CryptoWorkerPool() {
  while (!workers_.empty()) workers_.pop_back();
}

void CryptoWorkerPool::PostSharedKeyJob(Tag method, std::string peer_public_value,
                                        std::unique_ptr<SharedKeyCallback> callback) {
  if (callback == nullptr) return;
  if (workers_.empty()) {
    std::string shared_key;
    const bool ok = keys_->ComputeSharedKey(method, peer_public_value, &shared_key);
    callback->Run(ok, ok ? shared_key : std::string());
    WipeString(&shared_key);
    return;
  }
  Worker* worker = workers_[next_worker_].get();
  next_worker_ = (next_worker_ + 1) % workers_.size();
  worker->Post(std::make_unique<SharedKeyJob>(worker, &worker->keys_, method,
                                              std::move(peer_public_value), std::move(callback)));
}

void CryptoWorkerPool::RegenerateKeys() {
  RandomGenerator* random =
      services_ != nullptr ? services_->GetRandomGenerator() : DefaultRandomGenerator();
  auto private_keys = std::make_shared<const PrivateKeySet>(random, policy_);
  keys_ = std::make_unique<KeyExchangeSet>(*private_keys);
  for (auto& worker : workers_) {
    worker->Post(std::make_unique<NewKeysJob>(private_keys, &worker->keys_));
  }
  const std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) observer->OnKeysRegenerated(this);
}

void CryptoWorkerPool::AddObserver(Observer* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void CryptoWorkerPool::RemoveObserver(Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

size_t CryptoWorkerPool::posted_jobs(size_t index) const {
  return index < workers_.size() ? workers_[index]->posted() : 0;
}

// ProofWorkerPool

class ProofWorkerPool::Worker : public internal::PoolWorker {
 public:
  Worker(TransportServices* services, int64_t max_job_age_ms,
         std::unique_ptr<ThreadSafeSentinel> sentinel, const ProofSourceConfig& config)
      : PoolWorker(services, max_job_age_ms, std::move(sentinel)), source_(config) {}
  ~Worker() override { Stop(); }

  // Worker thread only.
  ProofSource source_;
};

namespace {

class ProofJob : public internal::PoolWorker::Job {
 public:
  ProofJob(internal::PoolWorker* worker, ProofSource* source, std::string_view server_address,
           const std::string& hostname, std::string_view server_config,
           std::string_view client_hello, std::unique_ptr<ProofCallback> callback)
      : worker_(worker),
        source_(source),
        server_address_(server_address),
        hostname_(hostname),
        server_config_(server_config),
        client_hello_(client_hello),
        callback_(std::move(callback)) {}
  void Run() override {
    bool ok = false;
    CertificateChain chain;
    std::string proof;
    // An aged request is answered with failure so that its handshake ends
    // instead of waiting for an answer that never comes.
    if (!worker_->Aged(*this)) {
      source_->ComputeProof(server_address_, hostname_, server_config_, client_hello_,
                            std::make_unique<ProofOutcome>(&ok, &chain, &proof));
    }
    worker_->AddResult(std::make_unique<ProofResult>(ok, std::move(chain), std::move(proof),
                                                     std::move(callback_)));
  }

 private:
  internal::PoolWorker* worker_;
  ProofSource* source_;
  std::string server_address_;
  std::string hostname_;
  std::string server_config_;
  std::string client_hello_;
  std::unique_ptr<ProofCallback> callback_;
};

}  // namespace

ProofWorkerPool::ProofWorkerPool(TransportServices* services, uint32_t threads,
                                 int64_t max_job_age_ms, const ProofSourceConfig& config)
    : max_job_age_ms_(max_job_age_ms) {
  threads = UsableThreads(
      services, threads,
      "The provided platform interface does not support multithreading, back to single thread");
  for (uint32_t i = 0; i < threads; ++i) {
    std::unique_ptr<ThreadSafeSentinel> sentinel = services->CreateThreadSafeSentinel();
    if (sentinel == nullptr) break;
    auto worker = std::make_unique<Worker>(services, max_job_age_ms_, std::move(sentinel), config);
    if (!worker->Start()) {
      TransportLogf(kTransportLogWarning, "proof worker thread failed to start");
      break;
    }
    workers_.push_back(std::move(worker));
  }
  if (workers_.empty()) inline_source_ = std::make_unique<ProofSource>(config);
}

ProofWorkerPool::~ProofWorkerPool() {
  while (!workers_.empty()) workers_.pop_back();
}

void ProofWorkerPool::ComputeProof(std::string_view server_address, const std::string& hostname,
                                   std::string_view server_config, std::string_view client_hello,
                                   std::unique_ptr<ProofCallback> callback) {
  if (callback == nullptr) return;
  if (workers_.empty()) {
    inline_source_->ComputeProof(server_address, hostname, server_config, client_hello,
                                 std::move(callback));
    return;
  }
  Worker* worker = workers_[next_worker_].get();
  next_worker_ = (next_worker_ + 1) % workers_.size();
  worker->Post(std::make_unique<ProofJob>(worker, &worker->source_, server_address, hostname,
                                          server_config, client_hello, std::move(callback)));
}

size_t ProofWorkerPool::posted_jobs(size_t index) const {
  return index < workers_.size() ? workers_[index]->posted() : 0;
}

std::unique_ptr<ProofSource> CreateProofSource(TransportServices* services, uint32_t threads,
                                               int64_t max_job_age_ms,
                                               const ProofSourceConfig& config) {
  if (threads != 0) {
    return std::make_unique<ProofWorkerPool>(services, threads, max_job_age_ms, config);
  }
  return std::make_unique<ProofSource>(config);
}

// ServerConfigCache

ServerConfigCache::ServerConfigCache(CryptoWorkerPool* pool) : pool_(pool) {
  pool_->AddObserver(this);
  Rebuild();
}

ServerConfigCache::~ServerConfigCache() { pool_->RemoveObserver(this); }

void ServerConfigCache::OnKeysRegenerated(CryptoWorkerPool* /*pool*/) { Rebuild(); }

const CryptoHandshakeMessage* ServerConfigCache::Find(Tag key_exchange, Tag aead) const {
  auto found = configs_.find({key_exchange, aead});
  return found == configs_.end() ? nullptr : &found->second;
}

void ServerConfigCache::Rebuild() {
  configs_.clear();
  for (Tag aead : SupportedAeads(pool_->policy())) {
    for (Tag method : pool_->GetMethods()) {
      CryptoHandshakeMessage& message = configs_[{method, aead}];
      message.SetUint32(kTagKEXS, method);
      message.SetUint32(kTagAEAD, aead);
      message.SetValue(kTagPUBS, pool_->GetPublicValue(method));
    }
  }
}

}  // namespace zorvat
}  // namespace qovix
