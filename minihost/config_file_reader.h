/*
 * config_file_reader.h - reads one configuration file whole, with a cap on
 * its size far above any real configuration: a huge file, or a device or
 * FIFO that never ends (-c /dev/zero), is refused after at most the cap
 * plus one byte has been read, and a regular file over the cap is refused
 * from its size alone.
 */
#ifndef MINIHOST_CONFIG_FILE_READER_H
#define MINIHOST_CONFIG_FILE_READER_H

#include <cstddef>
#include <string>

namespace minihost {

constexpr std::size_t kMaxConfigFileSize = std::size_t{16} << 20;

/* The file's bytes into *text; false with the reason (strerror's text, or
 * "more than 16 MiB: File too large") when it cannot be read whole. An
 * allocation failure throws std::bad_alloc. */
bool read_config_file(const std::string &path, std::string *text, std::string *reason);

/* The same for a descriptor already open (standard input), read to its
 * end; the descriptor stays open. */
bool read_config_descriptor(int fd, std::string *text, std::string *reason);

} // namespace minihost

#endif /* MINIHOST_CONFIG_FILE_READER_H */
