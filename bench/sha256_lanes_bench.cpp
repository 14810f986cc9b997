// SHA-256 over many short messages, of the sizes an export's entries hash: 69 bytes (a chain
// link's shape), 134 bytes (a leaf's), 500 bytes (an entry's canonical bytes) and 4 KiB. Each
// benchmark hashes a batch of 64 distinct messages per iteration; items per second are messages.
//
//   OpenSSL      SHA256_Init/Update/Final (hash::sha256), one message after the other
//   Interleaved  hash::sha256Pair on the interleaved path, 32 pairs
//   ShaNiOne     hash::sha256Pieces on the interleaved path, one message after the other
//   IpsecMb      Intel's multi-buffer library, plain SHA-256 jobs, all 64 in flight (or 2 or 16,
//                the manager flushed between), with the manager the library chooses for the CPU
//                (best) or its SSE manager (sse), when the bench was built with the library
//                (VESK_BENCH_IPSEC_MB)
//
// Every benchmark checks its digests against OpenSSL once before timing.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "hash/digest.h"
#include "hash/sha256_lanes.h"

#ifdef VESK_BENCH_IPSEC_MB
#include <intel-ipsec-mb.h>
#endif

namespace {

using namespace vesk;
using namespace vesk::hash;

constexpr int kBatch = 64;

// kBatch messages of n bytes each, from a fixed seed.
std::vector<std::string> batch(size_t n) {
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::vector<std::string> out(kBatch, std::string(n, '\0'));
  for (auto& m : out) {
    for (char& c : m) c = static_cast<char>(rng() & 0xFF);
  }
  return out;
}

void countMessages(benchmark::State& state, size_t n) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch *
                          static_cast<int64_t>(n));
}

// Selects the interleaved path for one benchmark, skipping it where the CPU lacks it.
bool chooseInterleaved(benchmark::State& state) {
  if (!setLanePath(LanePath::Interleaved)) {
    state.SkipWithError("this CPU does not report the SHA extensions");
    return false;
  }
  return true;
}

void BM_Sha256_OpenSSL(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto messages = batch(n);
  for (auto _ : state) {
    for (const auto& m : messages) benchmark::DoNotOptimize(sha256(m));
  }
  countMessages(state, n);
}

void BM_Sha256_Interleaved(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto messages = batch(n);
  if (!chooseInterleaved(state)) return;
  auto check = sha256Pair(messages[0], messages[1]);
  if (check[0] != sha256(messages[0]) || check[1] != sha256(messages[1])) {
    state.SkipWithError("digests differ from OpenSSL's");
  }
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i += 2) {
      benchmark::DoNotOptimize(sha256Pair(messages[i], messages[i + 1]));
    }
  }
  countMessages(state, n);
  (void)setLanePath(LanePath::Auto);
}

void BM_Sha256_InterleavedFour(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto messages = batch(n);
  if (!chooseInterleaved(state)) return;
  std::string_view m[4] = {messages[0], messages[1], messages[2], messages[3]};
  auto check = sha256Four(std::span(&m[0], 1), std::span(&m[1], 1), std::span(&m[2], 1),
                          std::span(&m[3], 1));
  for (int l = 0; l < 4; ++l) {
    if (check[l] != sha256(messages[l])) state.SkipWithError("digests differ from OpenSSL's");
  }
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i += 4) {
      std::string_view v[4] = {messages[i], messages[i + 1], messages[i + 2], messages[i + 3]};
      benchmark::DoNotOptimize(sha256Four(std::span(&v[0], 1), std::span(&v[1], 1),
                                          std::span(&v[2], 1), std::span(&v[3], 1)));
    }
  }
  countMessages(state, n);
  (void)setLanePath(LanePath::Auto);
}

void BM_Sha256_ShaNiOne(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto messages = batch(n);
  if (!chooseInterleaved(state)) return;
  std::string_view first = messages[0];
  if (sha256Pieces(std::span(&first, 1)) != sha256(messages[0])) {
    state.SkipWithError("digest differs from OpenSSL's");
  }
  for (auto _ : state) {
    for (const auto& m : messages) {
      std::string_view v = m;
      benchmark::DoNotOptimize(sha256Pieces(std::span(&v, 1)));
    }
  }
  countMessages(state, n);
  (void)setLanePath(LanePath::Auto);
}

#define VESK_SIZES Arg(69)->Arg(134)->Arg(500)->Arg(4096)
BENCHMARK(BM_Sha256_OpenSSL)->VESK_SIZES;
BENCHMARK(BM_Sha256_Interleaved)->VESK_SIZES;
BENCHMARK(BM_Sha256_InterleavedFour)->VESK_SIZES;
BENCHMARK(BM_Sha256_ShaNiOne)->VESK_SIZES;

#ifdef VESK_BENCH_IPSEC_MB

// Submits one plain SHA-256 job per message and collects them all, flushing the manager after
// every inFlight jobs; false when a job failed.
bool ipsecHashAll(IMB_MGR* mgr, const std::vector<std::string>& messages, std::vector<Digest>& out,
                  size_t inFlight) {
  bool ok = true;
  auto done = [&](IMB_JOB* job) {
    for (; job != nullptr; job = IMB_GET_COMPLETED_JOB(mgr)) {
      ok = ok && job->status == IMB_STATUS_COMPLETED;
    }
  };
  for (size_t i = 0; i < messages.size(); ++i) {
    IMB_JOB* job = IMB_GET_NEXT_JOB(mgr);
    job->cipher_mode = IMB_CIPHER_NULL;
    job->cipher_direction = IMB_DIR_ENCRYPT;
    job->chain_order = IMB_ORDER_HASH_CIPHER;
    job->hash_alg = IMB_AUTH_SHA_256;
    job->src = reinterpret_cast<const uint8_t*>(messages[i].data());
    job->hash_start_src_offset_in_bytes = 0;
    job->msg_len_to_hash_in_bytes = messages[i].size();
    job->auth_tag_output = out[i].data();
    job->auth_tag_output_len_in_bytes = 32;
    done(IMB_SUBMIT_JOB(mgr));
    if ((i + 1) % inFlight == 0 || i + 1 == messages.size()) {
      for (IMB_JOB* job = IMB_FLUSH_JOB(mgr); job != nullptr; job = IMB_FLUSH_JOB(mgr)) done(job);
    }
  }
  return ok;
}

void BM_Sha256_IpsecMb(benchmark::State& state, bool sse, size_t inFlight) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto messages = batch(n);
  IMB_MGR* mgr = alloc_mb_mgr(0);
  if (mgr == nullptr) {
    state.SkipWithError("alloc_mb_mgr failed");
    return;
  }
  if (sse) {
    init_mb_mgr_sse(mgr);
  } else {
    init_mb_mgr_auto(mgr, nullptr);
  }
  std::vector<Digest> out(messages.size());
  bool ok = ipsecHashAll(mgr, messages, out, inFlight);
  for (size_t i = 0; ok && i < messages.size(); ++i) ok = out[i] == sha256(messages[i]);
  if (!ok) {
    state.SkipWithError("jobs failed or digests differ from OpenSSL's");
    free_mb_mgr(mgr);
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ipsecHashAll(mgr, messages, out, inFlight));
    benchmark::ClobberMemory();
  }
  countMessages(state, n);
  free_mb_mgr(mgr);
}
BENCHMARK_CAPTURE(BM_Sha256_IpsecMb, best, false, kBatch)->VESK_SIZES;
BENCHMARK_CAPTURE(BM_Sha256_IpsecMb, sse, true, kBatch)->VESK_SIZES;
// With only as many messages in flight as the verifier has independent ones at a time.
BENCHMARK_CAPTURE(BM_Sha256_IpsecMb, best_2_in_flight, false, 2)->VESK_SIZES;
BENCHMARK_CAPTURE(BM_Sha256_IpsecMb, best_16_in_flight, false, 16)->VESK_SIZES;

#endif

}  // namespace
