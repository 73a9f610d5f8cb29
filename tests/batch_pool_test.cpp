/*
 * batch_pool_test.cpp - cloakctl's chunk pool on its own: for every chunk
 * size and number of workers, the results come back whole and in input
 * order, and a worker that dies on a chunk ends the output just before
 * that chunk, named as it ended.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "input/line_chunks.h"
#include "workers/batch_pool.h"

namespace {

using namespace cloakctl;

constexpr std::uint64_t kLines = 2000;
constexpr std::uint64_t kNoDeath = ~std::uint64_t{0};

/* "line N\n" for N from 0, a fixed number of lines a chunk. */
class NumberedLines final : public ChunkSource {
  public:
    explicit NumberedLines(std::uint64_t per_chunk) : per_chunk_(per_chunk) {}
    int next(std::string *chunk) override {
        chunk->clear();
        for (std::uint64_t k = 0; k < per_chunk_ && next_ < kLines; k++)
            *chunk += "line " + std::to_string(next_++) + "\n";
        return chunk->empty() ? 0 : 1;
    }

  private:
    std::uint64_t per_chunk_, next_ = 0;
};

/* Chunk k is the text of k, for k from 0 to count - 1; chained, every
 * chunk but the first and the last continues in the next. */
class ChunkNumbers final : public ChunkSource {
  public:
    explicit ChunkNumbers(std::uint64_t count, bool chained = false)
        : count_(count), chained_(chained) {}
    int next(std::string *chunk) override {
        if (taken == count_)
            return 0;
        *chunk = std::to_string(taken++);
        return 1;
    }
    bool last_open() const override { return chained_ && taken > 1 && taken < count_; }

    std::uint64_t taken = 0; /* chunks given so far */

  private:
    std::uint64_t count_;
    bool chained_;
};

/* A function for ChunkNumbers: each chunk's output is its own text, one
 * unit; a worker (never this process) given chunk `slow` first sleeps. */
ChunkFunction echo_slow_on(std::uint64_t slow, pid_t parent) {
    return [slow, parent](std::string_view chunk, bool, ChunkResult *r) {
        if (getpid() != parent && chunk == std::to_string(slow))
            usleep(250 * 1000);
        r->output.assign(chunk);
        r->units = 1;
    };
}

/* Each line upper-cased, a report for every tenth, one tally of bytes. A
 * worker (never this process) dies on the chunk that starts with line
 * `dies_at`. */
void shout(std::string_view chunk, ChunkResult *r, pid_t parent, std::uint64_t dies_at) {
    if (getpid() != parent &&
        chunk.substr(0, chunk.find('\n')) == "line " + std::to_string(dies_at))
        raise(SIGKILL);
    for (std::size_t pos = 0; pos < chunk.size();) {
        const std::size_t nl = chunk.find('\n', pos);
        const std::string_view line = chunk.substr(pos, nl - pos);
        if (std::stoull(std::string(line.substr(5))) % 10 == 0)
            r->reports.push_back({r->units, std::string(line)});
        for (const char c : line)
            r->output.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
        r->output.push_back('\n');
        r->units++;
        pos = nl + 1;
    }
    r->counts = {chunk.size()};
}

TEST(BatchPool, DeliversInOrderOrStopsBeforeADeadWorkersChunk) {
    const pid_t parent = getpid();
    for (const std::uint64_t per_chunk : {1, 7, 250, 5000}) {
        const std::uint64_t chunks = (kLines + per_chunk - 1) / per_chunk;
        for (const int workers : {1, 2, 3, 8}) {
            std::vector<std::uint64_t> deaths = {kNoDeath};
            if (workers > 1)
                deaths.insert(deaths.end(), {0, chunks / 2, chunks - 1});
            for (const std::uint64_t dies_on : deaths) {
                const std::string where = "chunks of " + std::to_string(per_chunk) + ", -j " +
                                          std::to_string(workers) + ", death on chunk " +
                                          (dies_on == kNoDeath ? "none" : std::to_string(dies_on));
                const std::uint64_t lines =
                    dies_on == kNoDeath ? kLines : std::min(kLines, dies_on * per_chunk);
                std::string expected;
                std::vector<std::string> expected_reports;
                for (std::uint64_t n = 0; n < lines; n++) {
                    expected += "LINE " + std::to_string(n) + "\n";
                    if (n % 10 == 0)
                        expected_reports.push_back(std::to_string(n) + " line " +
                                                   std::to_string(n));
                }

                NumberedLines source(per_chunk);
                std::string output;
                std::vector<std::string> reports;
                std::uint64_t bytes = 0;
                const BatchOutcome outcome = run_batch(
                    source,
                    [&](std::string_view chunk, bool open, ChunkResult *r) {
                        EXPECT_FALSE(open);
                        shout(chunk, r, parent, dies_on * per_chunk);
                    },
                    [&](const ResultView &r, std::uint64_t before) {
                        output.append(r.output);
                        for (const BatchReport &report : r.reports)
                            reports.push_back(std::to_string(before + report.unit) + " " +
                                              report.message);
                        bytes += r.counts[0];
                        return true;
                    },
                    workers);

                EXPECT_EQ(output, expected) << where;
                EXPECT_EQ(reports, expected_reports) << where;
                EXPECT_EQ(outcome.units_delivered, lines) << where;
                EXPECT_EQ(bytes, expected.size()) << where;
                EXPECT_FALSE(outcome.read_failed) << where;
                EXPECT_FALSE(outcome.stopped) << where;
                if (dies_on == kNoDeath) {
                    EXPECT_EQ(outcome.worker_failure, "") << where;
                } else {
                    EXPECT_EQ(outcome.worker_failure.rfind("worker ", 0), 0u)
                        << where << ": " << outcome.worker_failure;
                    EXPECT_NE(outcome.worker_failure.find(") was killed by signal 9 (Killed)"),
                              std::string::npos)
                        << where << ": " << outcome.worker_failure;
                }
            }
        }
    }
}

/* Chunk k's output: sizes[k % n] bytes of one letter with "<k>" in the
 * middle where it fits, so that a lost, cut or misplaced output shows. */
template <std::size_t N> std::string marked_output(std::uint64_t k, const std::size_t (&sizes)[N]) {
    std::string out(sizes[k % N], static_cast<char>('a' + k % 26));
    const std::string mark = "<" + std::to_string(k) + ">";
    if (out.size() >= mark.size())
        out.replace(out.size() / 2, mark.size(), mark);
    return out;
}

/* Outputs of every size come back whole and in order: those that fit the
 * worker's shared memory where it wraps around, and those larger than it
 * over the socket, mixed. */
TEST(BatchPool, OutputsOfEverySizeComeBackWholeAndInOrder) {
    constexpr std::size_t kSizes[] = {0, 1, 100000, kSharedOutput / 3, kSharedOutput + 1, 700000};
    constexpr std::uint64_t kChunks = 60;
    const auto output_of = [&](std::uint64_t k) { return marked_output(k, kSizes); };
    std::string expected;
    for (std::uint64_t k = 0; k < kChunks; k++)
        expected += output_of(k);
    for (const int workers : {2, 3}) {
        ChunkNumbers source(kChunks);
        std::string output;
        const BatchOutcome outcome = run_batch(
            source,
            [&](std::string_view chunk, bool, ChunkResult *r) {
                r->output = output_of(std::stoull(std::string(chunk)));
                r->units = 1;
            },
            [&](const ResultView &r, std::uint64_t) {
                output.append(r.output);
                return true;
            },
            workers);
        EXPECT_EQ(outcome.worker_failure, "") << workers;
        EXPECT_EQ(outcome.units_delivered, kChunks) << workers;
        EXPECT_TRUE(output == expected)
            << workers << " workers: " << output.size() << " bytes of " << expected.size();
    }
}

/* Standard output is fd for the life of the object. */
class StdoutTo {
  public:
    explicit StdoutTo(int fd) : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        dup2(fd, STDOUT_FILENO);
    }
    ~StdoutTo() {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

/* All of the regular file open on fd. */
std::string file_text(int fd) {
    std::string text;
    char buffer[1 << 16];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

/* With the workers writing, outputs of every size (empty, past the end of
 * a worker's ring, larger than the ring), from open chunks and closed,
 * reach a file and a pipe whole and in input order, and the sink sees
 * each one empty; the parent writing its share, or leaving all of it to
 * the workers. */
TEST(BatchPool, WorkersWriteOutputsOfEverySizeInOrder) {
    constexpr std::size_t kSizes[] = {0,      1, 100000, kSharedOutput / 3, kSharedOutput + 1,
                                      700000, 3};
    constexpr std::uint64_t kChunks = 60;
    const auto output_of = [&](std::uint64_t k) { return marked_output(k, kSizes); };
    std::string expected;
    for (std::uint64_t k = 0; k < kChunks; k++)
        expected += output_of(k);
    for (const bool chained : {false, true})
        for (const bool to_pipe : {false, true})
            for (const int workers : {2, 3, 8}) {
                const bool parent_writes = workers != 3;
                if (!parent_writes)
                    setenv("CLOAKCTL_TEST_HOOK", "parent-write:fail", 1);
                const std::string where = std::to_string(workers) + " workers" +
                                          (chained ? ", chained" : "") +
                                          (to_pipe ? ", to a pipe" : ", to a file") +
                                          (parent_writes ? "" : ", the parent writing none");
                ChunkNumbers source(kChunks, chained);
                std::string seen, output;
                /* to a pipe: a reader process copies it into the file */
                FILE *file = std::tmpfile();
                ASSERT_NE(file, nullptr);
                int ends[2] = {-1, dup(fileno(file))};
                std::fclose(file);
                const int kept = ends[1];
                pid_t reader = -1;
                if (to_pipe) {
                    ASSERT_EQ(pipe(ends), 0);
                    reader = fork();
                    ASSERT_GE(reader, 0);
                    if (reader == 0) {
                        close(ends[1]);
                        char buffer[1 << 16];
                        ssize_t n;
                        while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
                            if (write(kept, buffer, static_cast<std::size_t>(n)) != n)
                                _exit(1);
                        _exit(n == 0 ? 0 : 1);
                    }
                    close(ends[0]);
                }
                BatchOutcome outcome;
                {
                    const StdoutTo redirect(ends[1]);
                    outcome = run_batch(
                        source,
                        [&](std::string_view chunk, bool, ChunkResult *r) {
                            r->output = output_of(std::stoull(std::string(chunk)));
                            r->units = 1;
                        },
                        [&](const ResultView &r, std::uint64_t) {
                            seen.append(r.output);
                            return true;
                        },
                        workers, OutputWriter::Workers);
                }
                unsetenv("CLOAKCTL_TEST_HOOK");
                if (to_pipe) {
                    close(ends[1]);
                    int status = -1;
                    ASSERT_EQ(waitpid(reader, &status, 0), reader);
                    EXPECT_EQ(status, 0) << where;
                }
                output = file_text(kept);
                close(kept);
                EXPECT_EQ(outcome.worker_failure, "") << where;
                EXPECT_FALSE(outcome.stopped) << where;
                EXPECT_EQ(outcome.units_delivered, kChunks) << where;
                EXPECT_EQ(seen, "") << where;
                EXPECT_TRUE(output == expected)
                    << where << ": " << output.size() << " bytes of " << expected.size();
            }
}

/* With the workers writing, a failed write stops the batch with its errno
 * (a full disk; a pipe with no reader, EPIPE, SIGPIPE ignored here as the
 * workers ignore it: the parent writes its share too), and a worker that
 * dies ends the output just before its chunk, every earlier output
 * written. */
TEST(BatchPool, WorkersWritingStopAtAFailedWriteOrADeadWorkersChunk) {
    const pid_t parent = getpid();
    for (const int workers : {2, 8}) {
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);
        const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
        for (const auto &[fd, error] : {std::pair{full, ENOSPC}, std::pair{ends[1], EPIPE}}) {
            NumberedLines source(10);
            BatchOutcome outcome;
            {
                const StdoutTo redirect(fd);
                outcome = run_batch(
                    source,
                    [&](std::string_view chunk, bool, ChunkResult *r) {
                        shout(chunk, r, parent, kNoDeath);
                    },
                    [](const ResultView &, std::uint64_t) { return true; }, workers,
                    OutputWriter::Workers);
            }
            EXPECT_TRUE(outcome.stopped) << workers;
            EXPECT_EQ(outcome.write_errno, error) << workers;
            EXPECT_EQ(outcome.worker_failure, "") << workers;
        }
        std::signal(SIGPIPE, old_pipe);
        close(full);
        close(ends[1]);

        for (const std::uint64_t dies_on :
             {std::uint64_t{0}, std::uint64_t{37}, std::uint64_t{199}}) {
            FILE *file = std::tmpfile();
            ASSERT_NE(file, nullptr);
            NumberedLines source(10);
            BatchOutcome outcome;
            {
                const StdoutTo redirect(fileno(file));
                outcome = run_batch(
                    source,
                    [&](std::string_view chunk, bool, ChunkResult *r) {
                        shout(chunk, r, parent, dies_on * 10);
                    },
                    [](const ResultView &, std::uint64_t) { return true; }, workers,
                    OutputWriter::Workers);
            }
            std::string expected;
            for (std::uint64_t n = 0; n < dies_on * 10; n++)
                expected += "LINE " + std::to_string(n) + "\n";
            const std::string where =
                std::to_string(workers) + " workers, death on chunk " + std::to_string(dies_on);
            EXPECT_EQ(file_text(fileno(file)), expected) << where;
            EXPECT_EQ(outcome.units_delivered, dies_on * 10) << where;
            EXPECT_FALSE(outcome.output_cut) << where;
            EXPECT_NE(outcome.worker_failure.find(") was killed by signal 9 (Killed)"),
                      std::string::npos)
                << where << ": " << outcome.worker_failure;
            std::fclose(file);
        }
    }
}

/* A chunk much slower than the others holds the rest back only so far:
 * while its result is awaited, the other workers are given no more than
 * their chunks in flight and the results they may hold. */
TEST(BatchPool, ASlowChunkHoldsTheOthersBackOnlySoFar) {
    constexpr int kWorkers = 3;
    constexpr std::uint64_t kSlow = 5;
    ChunkNumbers source(400);
    std::uint64_t taken_at_slow = 0;
    const BatchOutcome outcome = run_batch(
        source, echo_slow_on(kSlow, getpid()),
        [&](const ResultView &r, std::uint64_t before) {
            if (before == kSlow)
                taken_at_slow = source.taken;
            EXPECT_EQ(r.output, std::to_string(before));
            return true;
        },
        kWorkers);
    EXPECT_EQ(outcome.worker_failure, "");
    EXPECT_EQ(outcome.units_delivered, 400u);
    EXPECT_GT(taken_at_slow, kSlow);
    EXPECT_LE(taken_at_slow, kSlow + 1 + kWorkers * (kChunksInFlight + kResultsHeld))
        << "chunks handed out while one was awaited";
}

/* A long run of open chunks, all on one worker, behind a slow chunk on
 * another: that worker's results wait, it is given no more for a while,
 * and the batch still goes on to the end once the slow one is in. */
TEST(BatchPool, OpenChunksBehindASlowOneAllComeOut) {
    constexpr std::uint64_t kChunks = 60;
    for (const int workers : {2, 3}) {
        ChunkNumbers source(kChunks, true);
        std::uint64_t results = 0;
        const BatchOutcome outcome = run_batch(
            source, echo_slow_on(0, getpid()),
            [&](const ResultView &r, std::uint64_t before) {
                EXPECT_EQ(r.output, std::to_string(before));
                results++;
                return true;
            },
            workers);
        EXPECT_EQ(outcome.worker_failure, "") << workers;
        EXPECT_EQ(results, kChunks) << workers;
    }
}

/* A sink that refuses a result stops the batch there, on any number of
 * workers. */
TEST(BatchPool, StopsWhereTheSinkRefuses) {
    const pid_t parent = getpid();
    for (const int workers : {1, 4}) {
        NumberedLines source(10);
        std::uint64_t results = 0;
        const BatchOutcome outcome = run_batch(
            source,
            [&](std::string_view chunk, bool, ChunkResult *r) {
                shout(chunk, r, parent, kNoDeath);
            },
            [&](const ResultView &, std::uint64_t) { return ++results < 5; }, workers);
        EXPECT_TRUE(outcome.stopped) << workers;
        EXPECT_EQ(results, 5u) << workers;
        EXPECT_EQ(outcome.units_delivered, 50u) << workers;
        EXPECT_EQ(outcome.worker_failure, "") << workers;
    }
}

/* A regular file's lines read by the workers themselves (regions) come
 * out as one process reading the stream gives them: every line, long
 * lines cut short the same way, a last line without a line feed, from
 * wherever the descriptor stood. */
TEST(BatchPool, FileRegionsGiveWhatTheStreamGives) {
    constexpr std::size_t kBound = 100;
    const std::string lines[] = {"short", std::string(kBound, 'a'), std::string(kBound + 1, 'b'),
                                 ""};
    std::string text = "skipped\n";
    for (int n = 0; n < 40000; n++) {
        /* two lines longer than a block, where the cuts are looked for */
        const bool huge = n == 1234 || n == 30000;
        text += (huge ? std::string(3 * kLineBlockSize, 'c') : lines[n % 4]) +
                (n % 7 == 0 ? "\r\n" : "\n");
    }
    text += "last, without a line feed";

    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    ASSERT_EQ(std::fflush(file), 0);
    const int fd = fileno(file);
    const auto lines_of = [fd, &text](int workers, std::uint64_t *units) {
        EXPECT_EQ(lseek(fd, 8, SEEK_SET), 8); /* after "skipped\n" */
        LineChunkSource source(fd, kBound);
        std::string out;
        const BatchOutcome outcome = run_batch(
            source,
            [](std::string_view chunk, bool, ChunkResult *r) {
                r->output.assign(chunk);
                for (const char c : chunk)
                    r->units += c == '\n';
            },
            [&out](const ResultView &r, std::uint64_t) {
                out.append(r.output);
                return true;
            },
            workers);
        EXPECT_EQ(outcome.worker_failure, "") << workers;
        EXPECT_FALSE(outcome.read_failed) << workers;
        /* the descriptor is left at the end, as reading the stream leaves it */
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(text.size())) << workers;
        *units = outcome.units_delivered;
        return out;
    };
    std::uint64_t units_one = 0;
    const std::string one = lines_of(1, &units_one);
    EXPECT_EQ(units_one, 40000u);
    EXPECT_EQ(one.substr(0, 7), "short\r\n");
    EXPECT_EQ(one.substr(one.size() - 25), "last, without a line feed");
    for (const int workers : {2, 3, 8}) {
        std::uint64_t units = 0;
        EXPECT_EQ(lines_of(workers, &units), one) << workers;
        EXPECT_EQ(units, units_one) << workers;
    }
    std::fclose(file);
}

/* A file whose regions a worker cannot read, as when it shrank under it. */
class UnreadableRegions final : public LineChunkSource {
  public:
    using LineChunkSource::LineChunkSource;
    bool read_region(const FileRegion &, std::string *) override { return false; }
};

TEST(BatchPool, AWorkerThatCannotReadItsRegionIsNamedSo) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string text(4 * kLineBlockSize, '\n');
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    ASSERT_EQ(std::fflush(file), 0);
    ASSERT_EQ(lseek(fileno(file), 0, SEEK_SET), 0);
    UnreadableRegions source(fileno(file), 100);
    const BatchOutcome outcome = run_batch(
        source, [](std::string_view, bool, ChunkResult *) {},
        [](const ResultView &, std::uint64_t) { return true; }, 2);
    EXPECT_NE(outcome.worker_failure.find("could not read its part of the input"),
              std::string::npos)
        << outcome.worker_failure;
    std::fclose(file);
}

} // namespace
