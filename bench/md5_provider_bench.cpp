/*
 * md5_provider_bench.cpp - the ways libcrypto offers one MD5 digest, on the
 * lengths a cloak hashes (a key behind a digest: 45 bytes; a cut component
 * text: 511), beside the host's DoMD5. This is what DoMD5's choice of entry
 * point rests on: OpenSSL 3's MD5() and EVP_Digest() look the algorithm up
 * on every call.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <vector>

#include "quobbleton.h"

namespace {

// The message for one run: as many 'x' bytes as the registered Arg asks for. Callers build it
// before their loop, so the allocation is not timed.
std::vector<unsigned char> input(benchmark::State &state) {
    return std::vector<unsigned char>(static_cast<std::size_t>(state.range(0)), 'x');
}

void md5_host_DoMD5(benchmark::State &state) {
    const auto in = input(state);
    unsigned char out[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        DoMD5(out, in.data(), in.size());
        benchmark::DoNotOptimize(out);
    }
}

void md5_oneshot_MD5(benchmark::State &state) {
    const auto in = input(state);
    unsigned char out[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5(in.data(), in.size(), out);
        benchmark::DoNotOptimize(out);
    }
}

void md5_lowlevel_init_update_final(benchmark::State &state) {
    const auto in = input(state);
    unsigned char out[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        // The context lives on the stack, so no heap allocation is needed here. MD5_Final ends the
        // computation, so each pass has to start again with MD5_Init.
        MD5_CTX c;
        MD5_Init(&c);
        MD5_Update(&c, in.data(), in.size());
        MD5_Final(out, &c);
        benchmark::DoNotOptimize(out);
    }
}

void md5_evp_digest_legacy_md(benchmark::State &state) {
    const auto in = input(state);
    unsigned char out[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        // EVP_md5() carries no fetched implementation, so the lookup falls inside the timed call,
        // as does the temporary context EVP_Digest sets up.
        EVP_Digest(in.data(), in.size(), out, nullptr, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(out);
    }
}

void md5_evp_digest_fetched_md(benchmark::State &state) {
    const auto in = input(state);
    unsigned char out[MD5_DIGEST_LENGTH];
    // Fetched once, ahead of the loop, which leaves the lookup out of the time; EVP_Digest still
    // makes its own context per call. The reference is owned here and released after the loop.
    EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    for (auto _ : state) {
        EVP_Digest(in.data(), in.size(), out, nullptr, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_free(md);
}

void md5_evp_reused_ctx(benchmark::State &state) {
    const auto in = input(state);
    unsigned char out[MD5_DIGEST_LENGTH];
    EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        // Initialising again is required after EVP_DigestFinal_ex before more data can be added;
        // the context itself is reused, so its allocation stays untimed.
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), in.size());
        EVP_DigestFinal_ex(ctx, out, nullptr);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

} // namespace

// With padding, 45 bytes fill one block (45 + 9 = 54) and 511 take nine (520 bytes, rounded up to
// 576), so per-call overhead weighs most on the short length.
BENCHMARK(md5_host_DoMD5)->Arg(45)->Arg(511);
BENCHMARK(md5_oneshot_MD5)->Arg(45)->Arg(511);
BENCHMARK(md5_lowlevel_init_update_final)->Arg(45)->Arg(511);
BENCHMARK(md5_evp_digest_legacy_md)->Arg(45)->Arg(511);
BENCHMARK(md5_evp_digest_fetched_md)->Arg(45)->Arg(511);
BENCHMARK(md5_evp_reused_ctx)->Arg(45)->Arg(511);
