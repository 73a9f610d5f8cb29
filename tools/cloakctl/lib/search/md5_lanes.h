/*
 * md5_lanes.h - the MD5 compression function run on several independent
 * messages at once, one lane each, for the searches: a search hashes
 * millions of short texts that share nothing but their shape, and one
 * compression is a long chain of dependent additions that leaves most of
 * a core idle. Lanes side by side in vector registers keep it busy.
 *
 * The same code is built for three vector widths (md5_lanes_kernel.h):
 * SSE2 with 8 lanes, AVX2 with 16 and AVX-512 with 32, two registers of
 * each so that two chains run side by side. The searches use the widest
 * the processor has, chosen once; CLOAKCTL_LANES=sse2|avx2|avx512 names
 * another, for tests and benchmarks.
 *
 * A lane's state is the four 32-bit MD5 words A, B, C, D; state[w][l] is
 * word w of lane l. Blocks are 64 bytes, as RFC 1321 lays them out; in
 * a LaneRow block, row i holds message word i of every lane.
 */
#ifndef CLOAKCTL_MD5_LANES_H
#define CLOAKCTL_MD5_LANES_H

#include <cstdint>
#include <string>

namespace cloakctl {

enum class LaneWidth { Sse2, Avx2, Avx512 };
constexpr LaneWidth kLaneWidths[] = {LaneWidth::Sse2, LaneWidth::Avx2, LaneWidth::Avx512};

/* Lanes of the widest width: every lane array is this long, and a width
 * uses its first lane_count() of them. */
constexpr int kMaxMd5Lanes = 32;

constexpr int lane_count(LaneWidth width) {
    return 8 << static_cast<int>(width);
}

/* "sse2", "avx2", "avx512": what CLOAKCTL_LANES takes. */
const char *lane_width_name(LaneWidth width);

/* Whether this build has the width and this processor (and its system)
 * runs it. */
bool lane_width_supported(LaneWidth width);

/* The width the searches use, chosen once per process: the one
 * CLOAKCTL_LANES names, or the widest supported. False, with the reason,
 * when CLOAKCTL_LANES names no width or one not supported here. */
bool search_lane_width(LaneWidth *width, std::string *error);

/* Word i of every lane's block. */
typedef std::uint32_t LaneRow[kMaxMd5Lanes];

/* RFC 1321's initial state, in every lane. */
void md5_start_lanes(std::uint32_t state[4][kMaxMd5Lanes]);

/* Compresses block[l] (64 bytes) into lane l's state, for each of the
 * width's lanes. */
void md5_block_lanes(LaneWidth width, std::uint32_t state[4][kMaxMd5Lanes],
                     const unsigned char *const block[kMaxMd5Lanes]);

/*
 * The keyed fold of every lane: the MD5 state from `start` (the same in
 * every lane) over the text blocks of the lane, lane l's first
 * lane_blocks[l] of `text_blocks` (blocks below `all_blocks` are every
 * lane's); its digest put in rows 0-3 of `keyed`; MD5 from the initial
 * state over `keyed_blocks` blocks of `keyed`; each digest folded, the
 * exclusive-or of each four bytes, the first four the highest.
 */
struct KeyedFoldLanes {
    const std::uint32_t *start; /* 4 words */
    const LaneRow *text;        /* 16 rows a block */
    int text_blocks, all_blocks;
    const std::uint32_t *lane_blocks; /* kMaxMd5Lanes entries */
    LaneRow *keyed;                   /* 16 rows a block */
    int keyed_blocks;
};
void keyed_fold_lanes(LaneWidth width, const KeyedFoldLanes &job, std::uint32_t out[kMaxMd5Lanes]);

/*
 * The rows of a text whose lanes differ only in a hexadecimal counter:
 * lane l's text holds "%x" of first + l, `digits` characters (1 to 4,
 * the same in every lane), from byte `offset` (0 to 3) of row `row` on.
 * Sets row `row` of every lane to word[0] with those characters in its
 * bytes, and row `row` + 1 to word[1] with the rest when they reach it;
 * the bytes of word[] under the characters must be zero. Written in the
 * vectors, so a batch of candidates that count up writes two rows, not
 * a column a lane.
 */
struct CounterRows {
    LaneRow *rows;
    const std::uint32_t *word; /* 2 words */
    int row, offset, digits;
    std::uint32_t first;
};
void counter_rows_lanes(LaneWidth width, const CounterRows &job);

} // namespace cloakctl

#endif /* CLOAKCTL_MD5_LANES_H */
