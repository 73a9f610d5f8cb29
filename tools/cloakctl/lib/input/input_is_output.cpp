/*
 * input_is_output.cpp - the device and inode of an input against standard
 * output's.
 */
#include "input/input_is_output.h"

#include <sys/stat.h>
#include <unistd.h>

namespace cloakctl {
namespace {

bool is_output(const struct stat &in) {
    struct stat out;
    return S_ISREG(in.st_mode) && fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

} // namespace

bool input_is_output(int fd) {
    struct stat in;
    return fstat(fd, &in) == 0 && is_output(in);
}

bool input_is_output(const char *path) {
    struct stat in;
    return stat(path, &in) == 0 && is_output(in);
}

} // namespace cloakctl
