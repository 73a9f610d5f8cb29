/*
 * changeover_pass.h - rekey's second pass: a ban list copied with each
 * cloak rewritten for the new keys, where with --both each ban is
 * followed by its twin under the new keys in the structure of its format,
 * and a twin already there is recognised.
 *
 * The ban whose twin is written is the smallest unit of the format that
 * holds the cloak and may stand twice:
 *
 *   - an element of a JSON array, at any depth: the twin follows it as the
 *     next element (",", the white space that stood before it, the copy);
 *   - otherwise its line group: a line; the lines of a block of the
 *     daemon's configuration (from "ban user {" to the line where its
 *     braces close); a JSON value on one line (a line of JSON Lines; a
 *     line that goes on after its value is a line of some other list). The
 *     twin follows as the next line or lines.
 *
 * A cloak whose twin has no such place (outside any array of a JSON
 * document that spans lines, in JSON that is not well formed, in a
 * directive outside any block as an included file holds it, in a block
 * or value still open at the end) is kept as it stands, without a twin,
 * and reported: result->unplaced.
 *
 * A unit followed by its own rewritten copy is a ban and its twin, as
 * --both writes them: with --both no second twin is written, and without
 * it the twin is left out, so that a changeover list gives what the list
 * it was made from gives.
 *
 * Memory is bounded as in ban_list_pass.h: a unit is never held, its
 * copy is read again from the input.
 */
#ifndef CLOAKCTL_CHANGEOVER_PASS_H
#define CLOAKCTL_CHANGEOVER_PASS_H

#include <string>

#include "input/two_pass_input.h"
#include "rewrite/ban_list_pass.h"

namespace cloakctl {

/* in (rewound) written through write, every token through rewrite, with
 * twins as options.both asks. Reports are ban_list_pass.h's. False with a
 * reason when in could not be read. */
bool rewrite_changeover(TwoPassInput &in, const TokenRewrite &rewrite,
                        const RewriteOptions &options, const OutputWrite &write,
                        RewriteResult *result, std::string *error);

} // namespace cloakctl

#endif /* CLOAKCTL_CHANGEOVER_PASS_H */
