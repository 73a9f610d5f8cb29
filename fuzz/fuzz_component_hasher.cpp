/*
 * fuzz_component_hasher.cpp - the searches' own computation of a cloak
 * component, with fuzzed keys and candidates, held to the loaded module's
 * cloak of the same candidates.
 *
 * Input: one byte whose value modulo 4 picks the candidate form (a /16, a
 * /24, an IPv4 address, an IPv6 /64), three NUL-separated keys, then up to
 * 32 candidates of eight bytes each (little-endian, cut to the form's
 * width; a short last one is padded with zeros, and no bytes at all give
 * the candidate 0). The candidates go through the hasher of every lane
 * width the processor runs, as few batches as its lanes allow, so lanes
 * whose texts end in different blocks meet in one call.
 *
 * For a /64, the /64s counting up from the first candidate (as many as
 * there are candidates, within its /48) go through the hasher's counted
 * fold too, as a hint search's runs do.
 *
 * Keys of any length and content reach the hasher: lengths around the
 * block size and past the module's cuts are what it must get right.
 */
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "cloak_checks.h"
#include "config/cloak_keys.h"
#include "hand_made_entries.h"
#include "module_loader.h"
#include "search/candidate_cloak.h"
#include "search/component_hasher.h"
#include "search/md5_lanes.h"

namespace {

minihost::Host *host = nullptr;
ConfigRunHook run = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    host = new minihost::Host;
    Module *m = host->load_module(CLOAK_MODULE_PATH);
    cloak_fuzz::require(m != nullptr, "cannot load the module", CLOAK_MODULE_PATH);
    cloak_fuzz::require(host->run_config(nullptr), "module did not start");
    run = reinterpret_cast<ConfigRunHook>(dlsym(m->dl, "cloak_config_run"));
    cloak_fuzz::require(run != nullptr, "module symbol missing", "cloak_config_run");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace cloakctl;
    if (size == 0)
        return 0;
    const CandidateForm form = kCandidateForms[data[0] % std::size(kCandidateForms)];
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    CloakKeys keys;
    for (std::string &key : keys.key) {
        const std::size_t nul = rest.find('\0');
        key = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }

    /* through the run hook alone, so keys a configuration check would
     * refuse are cloaked with too */
    cloak_test::HandMadeKeysBlock block(keys.key[0].c_str(), keys.key[1].c_str(),
                                        keys.key[2].c_str());
    cloak_fuzz::require(run(nullptr, &block.block, CONFIG_CLOAKKEYS) == 1,
                        "run hook refused a keys block");

    int n = 0;
    std::uint64_t number[kMaxMd5Lanes];
    do {
        std::uint64_t v = 0;
        const std::size_t take = std::min<std::size_t>(8, rest.size());
        for (std::size_t i = 0; i < take; i++)
            v |= std::uint64_t{static_cast<unsigned char>(rest[i])} << (8 * i);
        rest.remove_prefix(take);
        const int bits = form_bits(form);
        number[n++] = bits == 64 ? v : v & ((std::uint64_t{1} << bits) - 1);
    } while (!rest.empty() && n < kMaxMd5Lanes);

    char middle[kMaxMd5Lanes][kCandidateTextSize];
    const char *text[kMaxMd5Lanes];
    std::size_t length[kMaxMd5Lanes];
    for (int i = 0; i < n; i++) {
        length[i] = form_middle(form, number[i], middle[i]);
        text[i] = middle[i];
    }
    std::uint32_t computed[std::size(kLaneWidths)][kMaxMd5Lanes];
    bool run_width[std::size(kLaneWidths)] = {};
    for (std::size_t w = 0; w < std::size(kLaneWidths); w++) {
        if (!lane_width_supported(kLaneWidths[w]))
            continue;
        run_width[w] = true;
        ComponentHasher hasher(keys, form_component(form), kLaneWidths[w]);
        for (int at = 0; at < n; at += hasher.lanes())
            hasher.fold(text + at, length + at, std::min(hasher.lanes(), n - at), computed[w] + at);
    }

    /* the counted run from number[0] */
    const bool counted = form == CandidateForm::Network64;
    const int run =
        counted ? static_cast<int>(std::min<std::uint64_t>(n, 0x10000 - (number[0] & 0xffff))) : 0;
    std::uint32_t run_computed[std::size(kLaneWidths)][kMaxMd5Lanes];
    if (counted) {
        char head[kCandidateTextSize];
        const std::size_t head_length =
            form_middle(form, number[0] >> 16 << 16, head) - 1; /* "g1:g2:g3:" */
        for (std::size_t w = 0; w < std::size(kLaneWidths); w++) {
            if (!run_width[w])
                continue;
            ComponentHasher hasher(keys, form_component(form), kLaneWidths[w]);
            for (int at = 0; at < run; at += hasher.lanes())
                hasher.fold_counted(head, head_length,
                                    static_cast<unsigned>(number[0] & 0xffff) +
                                        static_cast<unsigned>(at),
                                    std::min(hasher.lanes(), run - at), run_computed[w] + at);
        }
    }
    for (int i = 0; i < run; i++) {
        char address[kCandidateTextSize];
        form_address(form, number[0] + static_cast<std::uint64_t>(i), address);
        std::uint32_t c[3];
        cloak_fuzz::require(cloak_candidate(*host, address, form_family(form), c),
                            "the module gave no address cloak", address);
        for (std::size_t w = 0; w < std::size(kLaneWidths); w++)
            if (run_width[w] && run_computed[w][i] != c[form_component(form)])
                cloak_fuzz::require(false, "counted component is not the module's",
                                    std::string(address) + " in " +
                                        lane_width_name(kLaneWidths[w]) + " lanes");
    }

    for (int i = 0; i < n; i++) {
        char address[kCandidateTextSize];
        form_address(form, number[i], address);
        std::uint32_t c[3];
        cloak_fuzz::require(cloak_candidate(*host, address, form_family(form), c),
                            "the module gave no address cloak", address);
        for (std::size_t w = 0; w < std::size(kLaneWidths); w++)
            if (run_width[w] && computed[w][i] != c[form_component(form)])
                cloak_fuzz::require(false, "computed component is not the module's",
                                    std::string(address) + " in " +
                                        lane_width_name(kLaneWidths[w]) + " lanes");
    }
    return 0;
}
