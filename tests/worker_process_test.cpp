/*
 * worker_process_test.cpp - cloakctl's worker processes: a round trip over
 * the socket, and every way a worker can end named as it ended.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <csignal>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "workers/worker_process.h"

namespace {

using cloakctl::read_full;
using cloakctl::send_all;
using cloakctl::start_worker;
using cloakctl::wait_worker;
using cloakctl::WorkerProcess;

TEST(WorkerProcess, EchoesWhatItIsSentUntilEndOfInput) {
    WorkerProcess w;
    std::string error;
    ASSERT_TRUE(start_worker(
        1,
        [](int fd) {
            char buf[64];
            long long n;
            while ((n = read_full(fd, buf, sizeof buf)) > 0)
                if (!send_all(fd, buf, static_cast<std::size_t>(n)))
                    return 1;
            // A failed read becomes exit status 1, which wait_worker would report at the end of
            // the test.
            return n < 0 ? 1 : 0;
        },
        &w, &error))
        << error;
    const std::string text = "192.0.2.1\nirc.example.net\n";
    ASSERT_TRUE(send_all(w.fd, text.data(), text.size()));
    // Closes only the sending direction: the worker sees the end of its input and leaves its loop,
    // while the echo can still be read from the same descriptor.
    ASSERT_EQ(shutdown(w.fd, SHUT_WR), 0);
    // Eight bytes more than were sent, so an echo that is too long shows in the count.
    std::string back(text.size() + 8, '\0');
    EXPECT_EQ(read_full(w.fd, back.data(), back.size()), static_cast<long long>(text.size()));
    back.resize(text.size());
    EXPECT_EQ(back, text);
    EXPECT_EQ(wait_worker(&w), "");
}

TEST(WorkerProcess, ReportsHowAWorkerEnded) {
    struct Case {
        // A plain function pointer, so the bodies must be lambdas without captures.
        int (*body)(int);
        std::string ending;
    } cases[] = {
        {[](int) { return 0; }, ""},
        {[](int) { return 2; }, " exited with status 2"},
        {[](int) {
             raise(SIGKILL);
             // Not reached, since SIGKILL cannot be caught; it only gives the lambda its int
             // result.
             return 0;
         },
         " was killed by signal 9 (Killed)"},
        /* an exception ends the worker where it started, never in the
         * parent's code */
        {[](int) -> int { throw std::bad_alloc(); }, " ran out of memory"},
        {[](int) -> int { throw std::runtime_error("x"); }, " exited with status 1"},
    };
    int number = 0;
    for (const Case &c : cases) {
        WorkerProcess w;
        std::string error;
        ASSERT_TRUE(start_worker(++number, c.body, &w, &error)) << error;
        // Built before wait_worker is handed w and could change its pid.
        const std::string name =
            "worker " + std::to_string(number) + " (pid " + std::to_string(w.pid) + ")";
        // A worker that exits with 0 gives an empty text, not its bare name.
        EXPECT_EQ(wait_worker(&w), c.ending.empty() ? "" : name + c.ending);
    }
}

/* A worker that has gone is a failed write, not a SIGPIPE in the parent. */
TEST(WorkerProcess, SendingToAWorkerThatHasGoneFailsWithEpipe) {
    WorkerProcess w;
    std::string error;
    ASSERT_TRUE(start_worker(
        1, [](int) { return 0; }, &w, &error))
        << error;
    char buf[1];
    // Waits for the end of the stream, so the worker's end is known to be closed before anything
    // is sent.
    EXPECT_EQ(read_full(w.fd, buf, 1), 0);
    const std::string big(1 << 20, 'x');
    EXPECT_FALSE(send_all(w.fd, big.data(), big.size()));
    EXPECT_EQ(errno, EPIPE);
    // The failed send does not alter the worker's own ending, which was status 0.
    EXPECT_EQ(wait_worker(&w), "");
}

} // namespace
