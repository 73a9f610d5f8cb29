/*
 * md5_lanes.h - the MD5 compression function run on several independent
 * messages at once, one lane each, for the searches: a search hashes
 * millions of short texts that share nothing but their shape, and one
 * compression is a long chain of dependent additions that leaves most of
 * a core idle. Lanes side by side in vector registers keep it busy.
 *
 * A lane's state is the four 32-bit MD5 words A, B, C, D; state[w][l] is
 * word w of lane l. Blocks are 64 bytes, as RFC 1321 lays them out.
 */
#ifndef CLOAKCTL_MD5_LANES_H
#define CLOAKCTL_MD5_LANES_H

#include <cstdint>

namespace cloakctl {

constexpr int kMd5Lanes = 8;

/* RFC 1321's initial state, in every lane. */
void md5_start_lanes(std::uint32_t state[4][kMd5Lanes]);

/* Compresses block[l] (64 bytes) into lane l's state, for every lane. */
void md5_block_lanes(std::uint32_t state[4][kMd5Lanes],
                     const unsigned char *const block[kMd5Lanes]);

} // namespace cloakctl

#endif /* CLOAKCTL_MD5_LANES_H */
