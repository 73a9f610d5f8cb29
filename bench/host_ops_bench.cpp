/*
 * host_ops_bench.cpp - the host operations with fast paths beside what they
 * stand in for: ircsnprintf beside snprintf on the formats the cloaking
 * callback uses, with arguments of the sizes it passes (keys of 24 to 29
 * characters, address texts, folded digests); is_valid_ip beside inet_pton
 * tried for both families.
 */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>

#include "quobbleton.h"

namespace {

using Printf = int (*)(char *, size_t, const char *, ...);

constexpr const char *kKey1 = "EXAMPLEonly7Tq8Lw3Zb5Nc1Xy4Pv";
constexpr const char *kKey2 = "EXAMPLEonly2aB3dE6gH9jK2mN";
constexpr const char *kKey3 = "EXAMPLEonly9Zz9Yy8Xx7Ww6";

/* Through a pointer, so that neither call is turned into something else. */
template <Printf F> void text_component(benchmark::State &state) {
    char buf[512];
    volatile Printf f = F;
    for (auto _ : state)
        benchmark::DoNotOptimize(f(buf, sizeof buf, "%s:%s:%s", kKey2, "203.0.113.195", kKey3));
}

template <Printf F> void number_component(benchmark::State &state) {
    char buf[512];
    volatile Printf f = F;
    for (auto _ : state)
        benchmark::DoNotOptimize(f(buf, sizeof buf, "%s:%d.%d.%d:%s", kKey3, 203, 0, 113, kKey1));
}

template <Printf F> void ipv6_component(benchmark::State &state) {
    char buf[512];
    volatile Printf f = F;
    for (auto _ : state)
        benchmark::DoNotOptimize(f(buf, sizeof buf, "%s:%x:%x:%x:%x:%x:%x:%x:%s", kKey3, 0x2001u,
                                   0xdb8u, 0x85a3u, 0u, 0u, 0x8a2eu, 0x370u, kKey1));
}

template <Printf F> void result(benchmark::State &state) {
    char buf[128];
    volatile Printf f = F;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            f(buf, sizeof buf, "%X.%X.%X.IP", 0x9a3f01c2u, 0x00e4d17bu, 0x5c20ffeeu));
}

} // namespace

BENCHMARK(text_component<ircsnprintf>)->Name("format/ircsnprintf/%s:%s:%s");
BENCHMARK(text_component<std::snprintf>)->Name("format/snprintf/%s:%s:%s");
BENCHMARK(number_component<ircsnprintf>)->Name("format/ircsnprintf/%s:%d.%d.%d:%s");
BENCHMARK(number_component<std::snprintf>)->Name("format/snprintf/%s:%d.%d.%d:%s");
BENCHMARK(ipv6_component<ircsnprintf>)->Name("format/ircsnprintf/%s:%x*7:%s");
BENCHMARK(ipv6_component<std::snprintf>)->Name("format/snprintf/%s:%x*7:%s");
BENCHMARK(result<ircsnprintf>)->Name("format/ircsnprintf/%X.%X.%X.IP");
BENCHMARK(result<std::snprintf>)->Name("format/snprintf/%X.%X.%X.IP");

namespace {

void classify(benchmark::State &state, const char *text) {
    for (auto _ : state)
        benchmark::DoNotOptimize(is_valid_ip(text));
}

/* What the host did before: inet_pton for one family, then the other. */
void classify_inet_pton(benchmark::State &state, const char *text) {
    unsigned char addr[16];
    for (auto _ : state)
        benchmark::DoNotOptimize(inet_pton(AF_INET, text, addr) == 1    ? 4
                                 : inet_pton(AF_INET6, text, addr) == 1 ? 6
                                                                        : 0);
}

} // namespace

BENCHMARK_CAPTURE(classify, ipv4, "203.0.113.195")->Name("is_valid_ip/ipv4");
BENCHMARK_CAPTURE(classify_inet_pton, ipv4, "203.0.113.195")->Name("inet_pton/ipv4");
BENCHMARK_CAPTURE(classify, ipv6, "2001:db8:85a3::8a2e:370:7334")->Name("is_valid_ip/ipv6");
BENCHMARK_CAPTURE(classify_inet_pton, ipv6, "2001:db8:85a3::8a2e:370:7334")->Name("inet_pton/ipv6");
BENCHMARK_CAPTURE(classify, host, "client-7.example.net")->Name("is_valid_ip/host");
BENCHMARK_CAPTURE(classify_inet_pton, host, "client-7.example.net")->Name("inet_pton/host");
