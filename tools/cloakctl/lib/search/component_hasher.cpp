/*
 * component_hasher.cpp - the component texts laid out in each lane's
 * buffers, padded as MD5 pads them, and hashed lane by lane.
 *
 * The keyed buffers hold the digest's 16 bytes, the key and the padding;
 * only the digest changes from one candidate to the next, so the rest is
 * written once. The text buffers start with what is left of key[k+1] ":"
 * after its whole blocks, also written once.
 */
#include "search/component_hasher.h"

#include <algorithm>
#include <cstring>

namespace cloakctl {
namespace {

/* What the module's 512-byte buffers keep of a text and of a key. */
constexpr std::size_t kTextBound = 511;
constexpr std::size_t kKeyBound = 495;

void put_le32(unsigned char *p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

/* MD5's padding after `used` bytes of a buffer whose message, whole, is
 * `total` bytes long; the number of blocks the buffer then holds. */
std::size_t pad(unsigned char *buffer, std::size_t used, std::size_t total) {
    const std::size_t blocks = (used + 8) / 64 + 1;
    buffer[used] = 0x80;
    std::memset(buffer + used + 1, 0, blocks * 64 - used - 1 - 8);
    const std::uint64_t bits = std::uint64_t{total} * 8;
    for (int i = 0; i < 8; i++)
        buffer[blocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    return blocks;
}

void wipe(void *p, std::size_t n) {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--)
        *v++ = 0;
}

void wipe(std::string &s) {
    wipe(s.data(), s.size());
}

} // namespace

ComponentHasher::ComponentHasher(const CloakKeys &keys, int component) {
    const std::string &appended = keys.key[component];
    std::string prefix = keys.key[(component + 1) % 3] + ":";
    suffix_ = ":" + keys.key[(component + 2) % 3];

    /* the whole blocks of the prefix, hashed once (511 is no multiple of
     * 64, so a text cut inside the prefix is cut inside the buffers) */
    skipped_ = std::min(prefix.size(), kTextBound) / 64 * 64;
    std::uint32_t state[4][kMd5Lanes];
    md5_start_lanes(state);
    const unsigned char *blocks[kMd5Lanes];
    for (std::size_t at = 0; at < skipped_; at += 64) {
        std::fill(blocks, blocks + kMd5Lanes,
                  reinterpret_cast<const unsigned char *>(prefix.data()) + at);
        md5_block_lanes(state, blocks);
    }
    for (int w = 0; w < 4; w++)
        midstate_[w] = state[w][0];
    rest_.assign(prefix, skipped_, std::string::npos);
    wipe(prefix);

    const std::size_t key_length = std::min(appended.size(), kKeyBound);
    for (auto &lane : text_)
        std::memcpy(lane, rest_.data(), std::min(rest_.size(), kTextRoom));
    for (auto &lane : keyed_) {
        std::memset(lane, 0, 16);
        std::memcpy(lane + 16, appended.data(), key_length);
        keyed_blocks_ = pad(lane, 16 + key_length, 16 + key_length);
    }
}

ComponentHasher::~ComponentHasher() {
    wipe(rest_);
    wipe(suffix_);
    wipe(midstate_, sizeof midstate_);
    wipe(text_, sizeof text_);
    wipe(keyed_, sizeof keyed_);
}

void ComponentHasher::fold(const char *const middle[], const std::size_t length[], int n,
                           std::uint32_t out[]) {
    /* lanes past n hash what their buffers hold and are not read */
    std::size_t blocks[kMd5Lanes] = {};
    std::size_t most = 1, fewest = kTextRoom / 64;
    for (int l = 0; l < n; l++) {
        unsigned char *p = text_[l];
        std::size_t used = rest_.size();
        const std::size_t room = kTextBound - skipped_;
        const auto put = [&](const char *bytes, std::size_t count) {
            count = std::min(count, room - std::min(used, room));
            std::memcpy(p + used, bytes, count);
            used += count;
        };
        used = std::min(used, room);
        put(middle[l], length[l]);
        put(suffix_.data(), suffix_.size());
        blocks[l] = pad(p, used, skipped_ + used);
        most = std::max(most, blocks[l]);
        fewest = std::min(fewest, blocks[l]);
    }

    std::uint32_t state[4][kMd5Lanes];
    for (int w = 0; w < 4; w++)
        std::fill(state[w], state[w] + kMd5Lanes, midstate_[w]);
    const unsigned char *block[kMd5Lanes];
    for (std::size_t b = 0; b < most; b++) {
        for (int l = 0; l < kMd5Lanes; l++)
            block[l] = text_[l] + 64 * b;
        if (b < fewest) {
            md5_block_lanes(state, block);
            continue;
        }
        /* a lane whose text has ended keeps its digest */
        std::uint32_t kept[4][kMd5Lanes];
        std::memcpy(kept, state, sizeof kept);
        md5_block_lanes(state, block);
        for (int l = 0; l < n; l++)
            if (b >= blocks[l])
                for (int w = 0; w < 4; w++)
                    state[w][l] = kept[w][l];
    }

    for (int l = 0; l < kMd5Lanes; l++)
        for (int w = 0; w < 4; w++)
            put_le32(keyed_[l] + 4 * w, state[w][l]);
    md5_start_lanes(state);
    for (std::size_t b = 0; b < keyed_blocks_; b++) {
        for (int l = 0; l < kMd5Lanes; l++)
            block[l] = keyed_[l] + 64 * b;
        md5_block_lanes(state, block);
    }
    for (int l = 0; l < n; l++) {
        std::uint32_t folded = 0;
        for (int w = 0; w < 4; w++) {
            const std::uint32_t v = state[w][l];
            folded = folded << 8 | ((v ^ v >> 8 ^ v >> 16 ^ v >> 24) & 0xff);
        }
        out[l] = folded;
    }
}

} // namespace cloakctl
