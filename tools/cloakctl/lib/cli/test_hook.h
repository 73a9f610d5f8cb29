/*
 * test_hook.h - named steps of a rewrite at which the CLI tests make a
 * run stop, take a signal or meet a refusal, so that what happens at each
 * step is tested without timing: $CLOAKCTL_TEST_HOOK holds STEP:ACTION
 * pairs, comma-separated, ACTION a signal number, "stop" (SIGSTOP, for the
 * test to act on the files and send SIGCONT) or "fail" (the step's
 * system call refused). Unset, as it always is outside the tests, every
 * step simply runs; a run can only do to itself what its user could.
 */
#ifndef CLOAKCTL_TEST_HOOK_H
#define CLOAKCTL_TEST_HOOK_H

namespace cloakctl {

/* Acts on step as $CLOAKCTL_TEST_HOOK says; true when the step is to
 * fail. */
bool test_hook(const char *step);

} // namespace cloakctl

#endif /* CLOAKCTL_TEST_HOOK_H */
