/*
 * component_hasher.cpp - the component texts laid out for the lanes, word
 * i of every lane in one row, so that the vector code loads each message
 * word of all its lanes at once.
 *
 * What a candidate's text holds besides its MIDDLE depends only on the
 * MIDDLE's length: what is left of key[k+1] ":" after its whole blocks,
 * then ":" key[k+2], the padding and the bit length. One image of that is
 * made for each length, and a lane's column is laid out from the image
 * only when its length changes; otherwise only the few words the MIDDLE
 * covers are written. The MIDDLEs of a counter (a run of /64s) share
 * all but their last few characters: their columns are laid out once for
 * every lane, and the vector code writes the one or two rows the counter
 * covers. The keyed texts hold the digest's 16 bytes, the key and the
 * padding; only the digest changes, and the vector code writes it.
 */
#include "search/component_hasher.h"

#include <algorithm>
#include <cstring>

#include "search/candidate_cloak.h"
#include "secret_wipe.h"

namespace cloakctl {
namespace {

/* What the module's 512-byte buffers keep of a text and of a key. */
constexpr std::size_t kTextBound = 511;
constexpr std::size_t kKeyBound = 495;

std::uint32_t le32(const unsigned char *p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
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

/* The words a MIDDLE can cover: kMaxMiddle bytes from any byte of a
 * word. */
constexpr std::size_t kWordsRoom = (kMaxMiddle + 3 + 3) / 4 * 4;

/* n (1 to kMaxMiddle) bytes, in at most two overlapping copies of a fixed
 * size, none reading past the n bytes. */
inline void copy_middle(unsigned char *to, const char *from, std::size_t n) {
    if (n >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; i++)
            to[i] = static_cast<unsigned char>(from[i]);
    }
}

/* The characters "%x" writes of a group. */
std::size_t hex_digits(unsigned group) {
    return group < 0x10 ? 1 : group < 0x100 ? 2 : group < 0x1000 ? 3 : 4;
}

} // namespace

ComponentHasher::ComponentHasher(const CloakKeys &keys, int component, LaneWidth width)
    : width_(width) {
    const std::string &appended = keys.key[component];
    std::string prefix = keys.key[(component + 1) % 3] + ":";
    std::string suffix = ":" + keys.key[(component + 2) % 3];

    /* the whole blocks of the prefix, hashed once (511 is no multiple of
     * 64, so a text cut inside the prefix is cut inside the images) */
    skipped_ = std::min(prefix.size(), kTextBound) / 64 * 64;
    std::uint32_t state[4][kMaxMd5Lanes];
    md5_start_lanes(state);
    const unsigned char *blocks[kMaxMd5Lanes];
    for (std::size_t at = 0; at < skipped_; at += 64) {
        std::fill(blocks, blocks + kMaxMd5Lanes,
                  reinterpret_cast<const unsigned char *>(prefix.data()) + at);
        md5_block_lanes(width_, state, blocks);
    }
    for (int w = 0; w < 4; w++)
        midstate_[w] = state[w][0];

    const std::size_t room = kTextBound - skipped_;
    rest_ = std::min(prefix.size() - skipped_, room);
    for (std::size_t m = 0; m <= kMaxMiddle; m++) {
        unsigned char *p = images_[m];
        std::memset(p, 0, kTextRoom);
        std::memcpy(p, prefix.data() + skipped_, rest_);
        std::size_t used = std::min(rest_ + m, room);
        const std::size_t tail = std::min(suffix.size(), room - used);
        std::memcpy(p + used, suffix.data(), tail);
        used += tail;
        image_blocks_[m] = static_cast<std::uint32_t>(pad(p, used, skipped_ + used));
    }
    minihost::wipe_secret(prefix);
    minihost::wipe_secret(suffix);
    std::fill(laid_out_, laid_out_ + kMaxMd5Lanes, -1);
    std::memset(text_, 0, sizeof text_);

    unsigned char keyed[kTextRoom] = {};
    const std::size_t key_length = std::min(appended.size(), kKeyBound);
    std::memcpy(keyed + 16, appended.data(), key_length);
    keyed_blocks_ = pad(keyed, 16 + key_length, 16 + key_length);
    for (std::size_t r = 0; r < kRows; r++)
        std::fill(keyed_[r], keyed_[r] + kMaxMd5Lanes, le32(keyed + 4 * r));
    minihost::wipe_secret(keyed, sizeof keyed);
}

ComponentHasher::~ComponentHasher() {
    minihost::wipe_secret(midstate_, sizeof midstate_);
    minihost::wipe_secret(images_, sizeof images_);
    minihost::wipe_secret(text_, sizeof text_);
    minihost::wipe_secret(keyed_, sizeof keyed_);
    minihost::wipe_secret(counted_words_, sizeof counted_words_);
}

std::size_t ComponentHasher::blocks(std::size_t middle_length) const {
    return image_blocks_[std::min(middle_length, kMaxMiddle)] + keyed_blocks_;
}

void ComponentHasher::fold(const char *const middle[], const std::size_t length[], int n,
                           std::uint32_t out[]) {
    counted_length_ = 0;
    const std::size_t room = kTextBound - skipped_;
    std::uint32_t lane_blocks[kMaxMd5Lanes];
    std::uint32_t most = 1, fewest = kTextRoom / 64;
    /* The words each MIDDLE covers, with the image's bytes around it, put
     * together for every lane before any is read back: a word read while
     * the narrower stores that wrote it are still on their way waits for
     * them. Fixed-size copies: a copy of a length known only now is a
     * library call, and this runs for every candidate. */
    const std::size_t count_room = room - rest_;
    const std::size_t first = rest_ / 4, offset = rest_ - 4 * first;
    unsigned char words[kMaxMd5Lanes][kWordsRoom];
    for (int l = 0; l < n; l++) {
        const std::size_t m = std::min(length[l], kMaxMiddle);
        const std::size_t count = std::min(m, count_room);
        std::memcpy(words[l], images_[m] + 4 * first, kWordsRoom);
        if (count > 0)
            copy_middle(words[l] + offset, middle[l], count);
    }
    for (int l = 0; l < n; l++) {
        const std::size_t m = std::min(length[l], kMaxMiddle);
        const std::uint32_t blocks = image_blocks_[m];
        if (laid_out_[l] != static_cast<int>(m)) {
            const unsigned char *image = images_[m];
            for (std::size_t r = 0; r < 16 * std::size_t{blocks}; r++)
                text_[r][l] = le32(image + 4 * r);
            laid_out_[l] = static_cast<int>(m);
        }
        const std::size_t count = std::min(m, count_room);
        if (count > 0)
            for (std::size_t r = first; r <= (rest_ + count - 1) / 4; r++)
                text_[r][l] = le32(words[l] + 4 * (r - first));
        lane_blocks[l] = blocks;
        most = std::max(most, blocks);
        fewest = std::min(fewest, blocks);
    }
    /* lanes past n hash what their columns hold and are not read */
    for (int l = n; l < kMaxMd5Lanes; l++)
        lane_blocks[l] = fewest;

    run_lanes(lane_blocks, most, std::min(fewest, most), n, out);
}

void ComponentHasher::fold_counted(const char *head, std::size_t length, unsigned first, int n,
                                   std::uint32_t out[]) {
    const std::size_t digits = hex_digits(first);
    const std::size_t m = length + digits;
    const std::size_t room = kTextBound - skipped_;
    /* a batch whose counter gains a digit, or a text cut inside the
     * MIDDLE, takes the general way */
    if (hex_digits(first + static_cast<unsigned>(n) - 1) != digits || m > kMaxMiddle ||
        rest_ + m > room) {
        char middle[kMaxMd5Lanes][kMaxMiddle + 4];
        const char *text[kMaxMd5Lanes];
        std::size_t size[kMaxMd5Lanes];
        for (int l = 0; l < n; l++) {
            std::memcpy(middle[l], head, length);
            size[l] =
                length + ipv6_group_text(first + static_cast<unsigned>(l), middle[l] + length);
            text[l] = middle[l];
        }
        fold(text, size, n, out);
        return;
    }
    const std::uint32_t blocks = image_blocks_[m];
    const std::size_t at = rest_ + length; /* the counter's first byte */
    if (counted_length_ != m || counted_head_length_ != length ||
        std::memcmp(counted_head_, head, length) != 0) {
        /* every lane's column from the image, the head in it: once for
         * all the batches that share the head and the digits */
        unsigned char image[kTextRoom];
        std::memcpy(image, images_[m], sizeof image);
        std::memcpy(image + rest_, head, length);
        for (std::size_t r = 0; r < 16 * std::size_t{blocks}; r++)
            std::fill(text_[r], text_[r] + kMaxMd5Lanes, le32(image + 4 * r));
        std::fill(laid_out_, laid_out_ + kMaxMd5Lanes, static_cast<int>(m));
        counted_words_[0] = le32(image + at / 4 * 4);
        counted_words_[1] = le32(image + at / 4 * 4 + 4);
        minihost::wipe_secret(image, sizeof image);
        std::memcpy(counted_head_, head, length);
        counted_head_length_ = length;
        counted_length_ = m;
    }
    CounterRows rows;
    rows.rows = text_;
    rows.word = counted_words_;
    rows.row = static_cast<int>(at / 4);
    rows.offset = static_cast<int>(at % 4);
    rows.digits = static_cast<int>(digits);
    rows.first = first;
    counter_rows_lanes(width_, rows);

    std::uint32_t lane_blocks[kMaxMd5Lanes];
    std::fill(lane_blocks, lane_blocks + kMaxMd5Lanes, blocks);
    run_lanes(lane_blocks, blocks, blocks, n, out);
}

void ComponentHasher::run_lanes(const std::uint32_t lane_blocks[], std::uint32_t most,
                                std::uint32_t all, int n, std::uint32_t out[]) {
    KeyedFoldLanes job;
    job.start = midstate_;
    job.text = text_;
    job.text_blocks = static_cast<int>(most);
    job.all_blocks = static_cast<int>(all);
    job.lane_blocks = lane_blocks;
    job.keyed = keyed_;
    job.keyed_blocks = static_cast<int>(keyed_blocks_);
    std::uint32_t folded[kMaxMd5Lanes];
    keyed_fold_lanes(width_, job, folded);
    std::memcpy(out, folded, sizeof folded[0] * static_cast<std::size_t>(n));
}

} // namespace cloakctl
