/*
 * text_lines.h - a whole input read into lines, for commands that must see
 * every line before they answer any (a search serves all lines at once).
 */
#ifndef CLOAKCTL_TEXT_LINES_H
#define CLOAKCTL_TEXT_LINES_H

#include <cstdio>
#include <string>
#include <vector>

namespace cloakctl {

/* Every line of in, without its line feed; a last line without one counts
 * too. False with a one-line reason when in could not be read. */
bool read_lines(std::FILE *in, std::vector<std::string> *lines, std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_TEXT_LINES_H */
