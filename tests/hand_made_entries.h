/*
 * hand_made_entries.h - configuration entries built in memory rather than
 * parsed, for driving the module's run hook directly: keys the test hook
 * would refuse (empty, over-long) can be installed this way, as a host
 * other than ours might pass them.
 */
#ifndef CLOAK_TESTS_HAND_MADE_ENTRIES_H
#define CLOAK_TESTS_HAND_MADE_ENTRIES_H

#include "quobbleton.h"

namespace cloak_test {

inline ConfigEntry hand_made_entry(const char *name, const char *value = nullptr, int line = 1) {
    return ConfigEntry{const_cast<char *>(name),
                       const_cast<char *>(value),
                       nullptr,
                       nullptr,
                       nullptr,
                       line,
                       nullptr};
}

/* A set::cloak-keys block with three key entries. It points into itself,
 * so it is neither copied nor moved. */
struct HandMadeKeysBlock {
    ConfigEntry keys[3];
    ConfigEntry block;

    HandMadeKeysBlock(const char *k1, const char *k2, const char *k3)
        : keys{hand_made_entry(k1, nullptr, 1), hand_made_entry(k2, nullptr, 2),
               hand_made_entry(k3, nullptr, 3)},
          block(hand_made_entry("cloak-keys")) {
        keys[0].next = &keys[1];
        keys[1].next = &keys[2];
        block.children = &keys[0];
    }
    HandMadeKeysBlock(const HandMadeKeysBlock &) = delete;
    HandMadeKeysBlock &operator=(const HandMadeKeysBlock &) = delete;
};

} // namespace cloak_test

#endif /* CLOAK_TESTS_HAND_MADE_ENTRIES_H */
