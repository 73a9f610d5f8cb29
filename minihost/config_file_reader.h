/*
 * config_file_reader.h - reads one configuration file whole, with a cap on
 * its size far above any real configuration: a huge file, or a device or
 * FIFO that never ends (-c /dev/zero), is refused after at most the cap
 * plus one byte has been read, and a regular file over the cap is refused
 * from its size alone.
 *
 * Nothing here waits for ever: the file is opened without blocking, so a
 * FIFO with no writer cannot hold open() up, and a FIFO (or terminal, or
 * socket) that gives no data for kMaxIdleWaitMs is refused; so is a FIFO
 * whose writer closes it without writing a byte.
 */
#ifndef MINIHOST_CONFIG_FILE_READER_H
#define MINIHOST_CONFIG_FILE_READER_H

#include <cstddef>
#include <string>

namespace minihost {

constexpr std::size_t kMaxConfigFileSize = std::size_t{16} << 20;
constexpr int kMaxIdleWaitMs = 5000;

enum class FileReadStatus {
    Ok,
    Failed,   /* *reason says why */
    TooLarge, /* more than the limit given */
};

/* The file's bytes into *text; the reason (strerror's text, "more than 16
 * MiB: File too large", or why a FIFO gave nothing) when it cannot be read
 * whole. limit (at most kMaxConfigFileSize) is the most it may hold; over
 * it is TooLarge, with the reason for the whole cap when limit is the
 * whole cap. An allocation failure throws std::bad_alloc. */
FileReadStatus read_config_file(const std::string &path, std::string *text, std::string *reason,
                                std::size_t limit = kMaxConfigFileSize);

/* The same for a descriptor already open (standard input), read to its
 * end as it blocks; the descriptor stays open. */
FileReadStatus read_config_descriptor(int fd, std::string *text, std::string *reason,
                                      std::size_t limit = kMaxConfigFileSize);

} // namespace minihost

#endif /* MINIHOST_CONFIG_FILE_READER_H */
