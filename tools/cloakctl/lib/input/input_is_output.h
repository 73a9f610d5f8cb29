/*
 * input_is_output.h - an input that is the file standard output writes
 * to (`cloak < f >> f`) is refused before a byte is read, as cat refuses
 * it: each line written would be read again, and the run would go on
 * until the disk is full.
 */
#ifndef CLOAKCTL_INPUT_IS_OUTPUT_H
#define CLOAKCTL_INPUT_IS_OUTPUT_H

namespace cloakctl {

/* Whether fd, or the file at path, is the regular file that standard
 * output is open on (the same device and inode). */
bool input_is_output(int fd);
bool input_is_output(const char *path);

/* The report of standard input refused so. */
constexpr const char *kInputIsOutput = "standard input: input file is output file";

} // namespace cloakctl

#endif /* CLOAKCTL_INPUT_IS_OUTPUT_H */
