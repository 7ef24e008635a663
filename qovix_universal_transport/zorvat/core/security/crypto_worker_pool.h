#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_WORKER_POOL_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_WORKER_POOL_H_

// The server's costly handshake work - shared keys and proofs - inline on the
// transport thread or on worker threads, results always delivered on the
// transport thread.
//
//   CryptoWorkerPool pool(services, /*threads=*/2, /*max_job_age_ms=*/100, policy);
//   ServerConfigCache configs(&pool);
//   pool.PostSharedKeyJob(kTagP256, peer_public_value, std::move(callback));
//
// Worker threads run only when the services can make a ThreadSafeSentinel;
// otherwise, or when a thread cannot start, the work is done inline. A job
// that waited max_job_age_ms or longer is not computed: its callback runs
// with failure. Results still queued when the pool goes are discarded with
// their callbacks, unrun.
//
// Thread: the transport's thread owns it: every public method is called
// there.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/security/crypto_handshake_message.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_policy.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "qovix_universal_transport/zorvat/core/security/proof.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {

constexpr int64_t kDefaultMaxJobAgeMs = 100;

namespace internal {
class PoolWorker;
}  // namespace internal

// Implemented by the caller of a shared-key computation on the pool (the
// server side of a handshake; the SDK's client computes its keys inline).
// Thread: the transport's thread runs it.
class SharedKeyCallback {
 public:
  virtual ~SharedKeyCallback() = default;
  virtual void Run(bool ok, const std::string& shared_key) = 0;
};

class CryptoWorkerPool {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnKeysRegenerated(CryptoWorkerPool* pool) = 0;
  };

  CryptoWorkerPool(TransportServices* services, uint32_t threads, int64_t max_job_age_ms,
                   const CryptoPolicy& policy);
  ~CryptoWorkerPool();
  CryptoWorkerPool(const CryptoWorkerPool&) = delete;
  CryptoWorkerPool& operator=(const CryptoWorkerPool&) = delete;

  // Inline: the callback runs before this returns. Threaded: the next worker
  // in turn computes it and the callback runs later on the transport thread.
  void PostSharedKeyJob(Tag method, std::string peer_public_value,
                        std::unique_ptr<SharedKeyCallback> callback);
  // New private keys for the pool and every worker (jobs queued before use
  // the old ones), then the observers are told.
  void RegenerateKeys();
  std::string_view GetPublicValue(Tag method) const { return keys_->GetPublicValue(method); }
  std::vector<Tag> GetMethods() const { return keys_->Tags(); }
  const CryptoPolicy& policy() const { return policy_; }

  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);

  size_t worker_count() const { return workers_.size(); }
  // Jobs handed to worker `index` so far.
  size_t posted_jobs(size_t index) const;

 private:
  class Worker;

  TransportServices* services_;
  int64_t max_job_age_ms_;
  CryptoPolicy policy_;
  std::unique_ptr<KeyExchangeSet> keys_;
  std::vector<std::unique_ptr<Worker>> workers_;
  size_t next_worker_ = 0;
  std::vector<Observer*> observers_;
};

// A proof source whose proofs run on worker threads, each with its own
// ProofSource; inline when it has none.
// Thread: the transport's thread calls it and receives the callbacks.
class ProofWorkerPool : public ProofSource {
 public:
  ProofWorkerPool(TransportServices* services, uint32_t threads, int64_t max_job_age_ms,
                  const ProofSourceConfig& config);
  ~ProofWorkerPool() override;

  void ComputeProof(std::string_view server_address, const std::string& hostname,
                    std::string_view server_config, std::string_view client_hello,
                    std::unique_ptr<ProofCallback> callback) override;

  size_t worker_count() const { return workers_.size(); }
  size_t posted_jobs(size_t index) const;

 private:
  class Worker;

  int64_t max_job_age_ms_;
  std::vector<std::unique_ptr<Worker>> workers_;
  size_t next_worker_ = 0;
  std::unique_ptr<ProofSource> inline_source_;
};

// A ProofWorkerPool for a non-zero thread count, else a plain ProofSource.
std::unique_ptr<ProofSource> CreateProofSource(TransportServices* services, uint32_t threads,
                                               int64_t max_job_age_ms,
                                               const ProofSourceConfig& config);

// The server config message per (key exchange, AEAD) pair, rebuilt whenever
// the pool's keys change.
class ServerConfigCache : public CryptoWorkerPool::Observer {
 public:
  explicit ServerConfigCache(CryptoWorkerPool* pool);
  ~ServerConfigCache() override;

  void OnKeysRegenerated(CryptoWorkerPool* pool) override;
  // Null for a pair the pool does not offer.
  const CryptoHandshakeMessage* Find(Tag key_exchange, Tag aead) const;
  size_t size() const { return configs_.size(); }

 private:
  void Rebuild();

  CryptoWorkerPool* pool_;
  std::map<std::pair<Tag, Tag>, CryptoHandshakeMessage> configs_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_WORKER_POOL_H_
