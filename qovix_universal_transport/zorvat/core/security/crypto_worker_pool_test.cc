#include "qovix_universal_transport/zorvat/core/security/crypto_worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/security/test_pki_test_support.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "testing/runtime/log_capture.h"
#include "testing/transport_services/event_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::EventTransportServices;

// Outcomes of callbacks, from whichever thread runs them.
class Outcomes {
 public:
  struct Outcome {
    size_t id;
    bool ok;
    std::string value;  // shared key or proof
    CertificateChain chain;
    bool on_loop_thread;
  };

  void Add(Outcome outcome) {
    qovix::commons::MutexLock lock(&mutex_);
    outcomes_.push_back(std::move(outcome));
    changed_.notify_all();
  }
  // Waits for `count` outcomes (a hang guard, not a timing assertion).
  std::vector<Outcome> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_.native());
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return outcomes_.size() >= count; }));
    return outcomes_;
  }
  size_t size() {
    qovix::commons::MutexLock lock(&mutex_);
    return outcomes_.size();
  }

 private:
  qovix::commons::Mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
};

class KeyCallback : public SharedKeyCallback {
 public:
  KeyCallback(Outcomes* outcomes, size_t id, EventTransportServices* services)
      : outcomes_(outcomes), id_(id), services_(services) {}
  void Run(bool ok, const std::string& shared_key) override {
    outcomes_->Add({id_, ok, shared_key, nullptr, services_ && services_->onLoopThread()});
  }

 private:
  Outcomes* outcomes_;
  size_t id_;
  EventTransportServices* services_;
};

class ProofOutcomeCallback : public ProofCallback {
 public:
  ProofOutcomeCallback(Outcomes* outcomes, size_t id, EventTransportServices* services)
      : outcomes_(outcomes), id_(id), services_(services) {}
  void Run(bool ok, const CertificateChain& chain, const std::string& proof) override {
    outcomes_->Add({id_, ok, proof, chain, services_ && services_->onLoopThread()});
  }

 private:
  Outcomes* outcomes_;
  size_t id_;
  EventTransportServices* services_;
};

CryptoPolicy Legacy() {
  CryptoPolicy policy;
  policy.allow_legacy = true;
  return policy;
}

// The shared key a client computes against the pool's current P256 value.
std::string ClientSide(const KeyExchange& client, const CryptoWorkerPool& pool) {
  std::string key;
  EXPECT_TRUE(client.ComputeSharedKey(pool.GetPublicValue(kTagP256), &key));
  return key;
}

TEST(CryptoWorkerPoolTest, InlineWithoutThreadsOrWithoutSentinels) {
  testing::LogCapture log;
  EventTransportServices no_sentinels(false);
  for (uint32_t threads : {0u, 3u}) {
    CryptoWorkerPool pool(&no_sentinels, threads, kDefaultMaxJobAgeMs, CryptoPolicy());
    EXPECT_EQ(pool.worker_count(), 0u);
    auto client = EcP256KeyExchange::New();
    Outcomes outcomes;
    pool.PostSharedKeyJob(kTagP256, std::string(client->GetPublicValue()),
                          std::make_unique<KeyCallback>(&outcomes, 1, nullptr));
    ASSERT_EQ(outcomes.size(), 1u);  // before PostSharedKeyJob returned
    const auto result = outcomes.WaitFor(1)[0];
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, ClientSide(*client, pool));
    pool.PostSharedKeyJob(kTagTIDH, std::string(48, 'x'),
                          std::make_unique<KeyCallback>(&outcomes, 2, nullptr));
    EXPECT_FALSE(outcomes.WaitFor(2)[1].ok);  // no TIDH without legacy crypto
  }
  ProofWorkerPool proofs(&no_sentinels, 3, kDefaultMaxJobAgeMs, ProofSourceConfig());
  EXPECT_EQ(proofs.worker_count(), 0u);
  EXPECT_EQ(log.count("[Config] The provided platform interface does not support thread safe "
                      "sentinel, back to single thread"),
            1);
  EXPECT_EQ(log.count("The provided platform interface does not support multithreading, back "
                      "to single thread"),
            1);
}

TEST(CryptoWorkerPoolTest, ThreadedJobsGoRoundRobinAndMatchInlineResults) {
  EventTransportServices services;
  CryptoWorkerPool pool(&services, 3, kDefaultMaxJobAgeMs, Legacy());
  ASSERT_EQ(pool.worker_count(), 3u);
  Outcomes outcomes;
  std::vector<std::unique_ptr<KeyExchange>> clients;
  for (size_t job = 1; job <= 7; ++job) {
    clients.push_back(EcP256KeyExchange::New());
    pool.PostSharedKeyJob(kTagP256, std::string(clients.back()->GetPublicValue()),
                          std::make_unique<KeyCallback>(&outcomes, job, &services));
    // Jobs 1, 4, 7 to the first worker, 2 and 5 to the second, 3 and 6 to
    // the third.
    const size_t expected_worker = (job - 1) % 3;
    EXPECT_EQ(pool.posted_jobs(expected_worker), (job - 1) / 3 + 1) << job;
  }
  const auto results = outcomes.WaitFor(7);
  for (const auto& result : results) {
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.on_loop_thread);
    EXPECT_EQ(result.value, ClientSide(*clients[result.id - 1], pool)) << result.id;
  }
  // Each method of the legacy set works on the workers.
  auto mecc = MeccKeyExchange::New(DefaultRandomGenerator());
  ASSERT_NE(mecc, nullptr);
  pool.PostSharedKeyJob(kTagMECC, std::string(mecc->GetPublicValue()),
                        std::make_unique<KeyCallback>(&outcomes, 8, &services));
  pool.PostSharedKeyJob(kTagTIDH, std::string(47, 'x'),
                        std::make_unique<KeyCallback>(&outcomes, 9, &services));
  const auto more = outcomes.WaitFor(9);
  for (size_t i = 7; i < 9; ++i) {
    if (more[i].id == 8) {
      std::string expected;
      ASSERT_TRUE(mecc->ComputeSharedKey(pool.GetPublicValue(kTagMECC), &expected));
      EXPECT_EQ(more[i].value, expected);
    } else {
      EXPECT_FALSE(more[i].ok);
      EXPECT_TRUE(more[i].value.empty());
    }
  }
}

TEST(CryptoWorkerPoolTest, DestroyingAPoolWithJobsInFlightDropsThem) {
  EventTransportServices services;
  Outcomes outcomes;
  auto client = EcP256KeyExchange::New();
  {
    CryptoWorkerPool pool(&services, 2, kDefaultMaxJobAgeMs, CryptoPolicy());
    for (size_t job = 1; job <= 40; ++job) {
      pool.PostSharedKeyJob(kTagP256, std::string(client->GetPublicValue()),
                            std::make_unique<KeyCallback>(&outcomes, job, &services));
    }
  }  // workers finish their current batch on their own keys, then go
  // Whatever was delivered before the pool went was computed correctly.
  for (const auto& result : outcomes.WaitFor(0)) EXPECT_TRUE(result.ok);
  EXPECT_LE(outcomes.size(), 40u);
}

TEST(CryptoWorkerPoolTest, AgedJobsCompleteWithFailure) {
  EventTransportServices services;
  CryptoWorkerPool pool(&services, 2, kDefaultMaxJobAgeMs, CryptoPolicy());
  services.setClockStep(kDefaultMaxJobAgeMs);  // every job is exactly 100 ms old when it runs
  Outcomes outcomes;
  auto client = EcP256KeyExchange::New();
  for (size_t job = 1; job <= 3; ++job) {
    pool.PostSharedKeyJob(kTagP256, std::string(client->GetPublicValue()),
                          std::make_unique<KeyCallback>(&outcomes, job, &services));
  }
  for (const auto& result : outcomes.WaitFor(3)) {
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.value.empty());
    EXPECT_TRUE(result.on_loop_thread);
  }
}

TEST(CryptoWorkerPoolTest, RegenerationReachesWorkersAndTheConfigCache) {
  EventTransportServices services;
  CryptoWorkerPool pool(&services, 2, kDefaultMaxJobAgeMs, Legacy());
  ServerConfigCache configs(&pool);
  EXPECT_EQ(configs.size(), 6u);  // (P256, MECC, TIDH) x (TAES, AESG)
  const std::string old_value(pool.GetPublicValue(kTagP256));
  pool.RegenerateKeys();
  EXPECT_NE(pool.GetPublicValue(kTagP256), old_value);
  ASSERT_EQ(configs.size(), 6u);
  for (Tag method : {kTagP256, kTagMECC, kTagTIDH}) {
    for (Tag aead : {kTagTAES, kTagAESG}) {
      const CryptoHandshakeMessage* message = configs.Find(method, aead);
      ASSERT_NE(message, nullptr);
      std::string_view pubs;
      uint32_t kexs = 0, aead_value = 0;
      ASSERT_TRUE(message->GetStringPiece(kTagPUBS, &pubs));
      EXPECT_EQ(pubs, pool.GetPublicValue(method));
      ASSERT_TRUE(message->GetUint32(kTagKEXS, &kexs));
      ASSERT_TRUE(message->GetUint32(kTagAEAD, &aead_value));
      EXPECT_EQ(kexs, method);
      EXPECT_EQ(aead_value, aead);
    }
  }
  EXPECT_EQ(configs.Find(kTagP256, kTagP256), nullptr);
  // Jobs after the regeneration use the new keys on both workers.
  Outcomes outcomes;
  std::vector<std::unique_ptr<KeyExchange>> clients;
  for (size_t job = 1; job <= 4; ++job) {
    clients.push_back(EcP256KeyExchange::New());
    pool.PostSharedKeyJob(kTagP256, std::string(clients.back()->GetPublicValue()),
                          std::make_unique<KeyCallback>(&outcomes, job, &services));
  }
  for (const auto& result : outcomes.WaitFor(4)) {
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, ClientSide(*clients[result.id - 1], pool));
  }

  CryptoWorkerPool modern(&services, 0, kDefaultMaxJobAgeMs, CryptoPolicy());
  ServerConfigCache modern_configs(&modern);
  EXPECT_EQ(modern_configs.size(), 2u);  // (P256, MECC) x AESG
  EXPECT_EQ(modern_configs.Find(kTagTIDH, kTagAESG), nullptr);
  EXPECT_EQ(modern_configs.Find(kTagP256, kTagTAES), nullptr);
}

class ProofWorkerPoolTest : public TestPkiSuite {
 protected:
  static ProofSourceConfig Config() {
    ProofSourceConfig config;
    config.certificates.push_back(
        {pki_->writeChain("pool_chain.pem", pki_->leaf.pem + pki_->intermediate.pem),
         pki_->leaf_key_path});
    config.verifier = TestRootOnly();
    return config;
  }
};

TEST_F(ProofWorkerPoolTest, ThreadedProofsEqualInlineOnesAndAgedOnesFail) {
  EventTransportServices services;
  auto inline_source = CreateProofSource(&services, 0, kDefaultMaxJobAgeMs, Config());
  EXPECT_EQ(dynamic_cast<ProofWorkerPool*>(inline_source.get()), nullptr);
  Outcomes inline_outcomes;
  inline_source->ComputeProof("", "media.edge.test", "config", "hello",
                              std::make_unique<ProofOutcomeCallback>(&inline_outcomes, 0, nullptr));
  ASSERT_EQ(inline_outcomes.size(), 1u);
  const auto expected = inline_outcomes.WaitFor(1)[0];
  ASSERT_TRUE(expected.ok);

  auto source = CreateProofSource(&services, 2, kDefaultMaxJobAgeMs, Config());
  auto* pool = dynamic_cast<ProofWorkerPool*>(source.get());
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(pool->worker_count(), 2u);
  Outcomes outcomes;
  for (size_t job = 1; job <= 3; ++job) {
    source->ComputeProof("", job == 3 ? "nobody.test" : "media.edge.test", "config", "hello",
                         std::make_unique<ProofOutcomeCallback>(&outcomes, job, &services));
  }
  EXPECT_EQ(pool->posted_jobs(0), 2u);
  EXPECT_EQ(pool->posted_jobs(1), 1u);
  for (const auto& result : outcomes.WaitFor(3)) {
    EXPECT_TRUE(result.on_loop_thread);
    if (result.id == 3) {
      EXPECT_FALSE(result.ok);
      continue;
    }
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, expected.value);
    ASSERT_NE(result.chain, nullptr);
    EXPECT_EQ(*result.chain, *expected.chain);
  }

  services.setClockStep(kDefaultMaxJobAgeMs);
  Outcomes aged;
  source->ComputeProof("", "media.edge.test", "config", "hello",
                       std::make_unique<ProofOutcomeCallback>(&aged, 1, &services));
  const auto result = aged.WaitFor(1)[0];
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.chain, nullptr);
  EXPECT_TRUE(result.value.empty());
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
