/*
 * batch_pool_test.cpp - cloakctl's chunk pool on its own: for every chunk
 * size and number of workers, the results come back whole and in input
 * order, through the sink or written by the workers to a file, and a
 * worker that dies on a chunk ends the output just before that chunk,
 * named as it ended.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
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

/* Each line upper-cased, but every fifth, which gives no output; a report
 * for every tenth, one tally of bytes. A worker (never this process) dies
 * on the chunk that starts with line `dies_at`. */
void shout(std::string_view chunk, ChunkResult *r, pid_t parent, std::uint64_t dies_at) {
    if (getpid() != parent &&
        chunk.substr(0, chunk.find('\n')) == "line " + std::to_string(dies_at))
        raise(SIGKILL);
    for (std::size_t pos = 0; pos < chunk.size();) {
        const std::size_t nl = chunk.find('\n', pos);
        const std::string_view line = chunk.substr(pos, nl - pos);
        const std::uint64_t n = std::stoull(std::string(line.substr(5)));
        if (n % 10 == 0)
            r->reports.push_back({r->units, std::string(line)});
        if (n % 5 != 0) {
            for (const char c : line)
                r->output.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
            r->output.push_back('\n');
        }
        r->units++;
        pos = nl + 1;
    }
    r->counts = {chunk.size()};
}

/* The bytes of the file open on fd, from its start. */
std::string contents_of(int fd) {
    std::string text;
    char block[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, block, sizeof block, at)) > 0; at += n)
        text.append(block, static_cast<std::size_t>(n));
    return text;
}

/* Placed: the workers write the outputs to a file that already holds a
 * line, after it; the sink must see none of them. A worker that dies
 * there may take with it outputs it held for chunks before the one it
 * died on: the output then ends at the first of them, and says so. */
TEST(BatchPool, DeliversEveryChunkInOrderOrStopsJustBeforeTheChunkAWorkerDiedOn) {
    const pid_t parent = getpid();
    const std::string head = "before the batch\n";
    for (const bool placed : {false, true})
        for (const std::uint64_t per_chunk : {1, 7, 250, 5000}) {
            const std::uint64_t chunks = (kLines + per_chunk - 1) / per_chunk;
            for (const int workers : {1, 2, 3, 8}) {
                std::vector<std::uint64_t> deaths = {kNoDeath};
                if (workers > 1)
                    deaths.insert(deaths.end(), {0, chunks / 2, chunks - 1});
                for (const std::uint64_t dies_on : deaths) {
                    const std::string where =
                        std::string(placed ? "placed, " : "") + "chunks of " +
                        std::to_string(per_chunk) + ", -j " + std::to_string(workers) +
                        ", death on chunk " +
                        (dies_on == kNoDeath ? "none" : std::to_string(dies_on));
                    std::uint64_t lines =
                        dies_on == kNoDeath ? kLines : std::min(kLines, dies_on * per_chunk);
                    std::string expected;
                    std::vector<std::string> expected_reports;
                    std::uint64_t expected_bytes = 0;
                    for (std::uint64_t n = 0; n < lines; n++) {
                        const std::string line = "line " + std::to_string(n) + "\n";
                        expected_bytes += line.size();
                        if (n % 5 != 0)
                            expected += "LINE " + std::to_string(n) + "\n";
                        if (n % 10 == 0)
                            expected_reports.push_back(std::to_string(n) + " line " +
                                                       std::to_string(n));
                    }

                    std::FILE *file = placed ? std::tmpfile() : nullptr;
                    PlacedOutput to;
                    if (placed) {
                        ASSERT_NE(file, nullptr);
                        to.fd = fileno(file);
                        ASSERT_EQ(write(to.fd, head.data(), head.size()),
                                  static_cast<ssize_t>(head.size()));
                        to.offset = head.size();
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
                        workers, placed ? &to : nullptr);

                    if (placed && workers > 1 && dies_on != kNoDeath) {
                        /* where it ends: a chunk's end, no further than the death */
                        const std::uint64_t got = outcome.units_delivered;
                        EXPECT_LE(got, lines) << where;
                        EXPECT_TRUE(got % per_chunk == 0) << where << ": " << got;
                        lines = got;
                        expected.clear();
                        expected_reports.clear();
                        expected_bytes = 0;
                        for (std::uint64_t n = 0; n < lines; n++) {
                            expected_bytes += ("line " + std::to_string(n) + "\n").size();
                            if (n % 5 != 0)
                                expected += "LINE " + std::to_string(n) + "\n";
                            if (n % 10 == 0)
                                expected_reports.push_back(std::to_string(n) + " line " +
                                                           std::to_string(n));
                        }
                    }
                    if (placed && workers > 1) {
                        EXPECT_EQ(output, "") << where;
                        EXPECT_EQ(contents_of(to.fd), head + expected) << where;
                        EXPECT_EQ(lseek(to.fd, 0, SEEK_CUR),
                                  static_cast<off_t>(head.size() + expected.size()))
                            << where;
                        EXPECT_EQ(outcome.bytes_placed, expected.size()) << where;
                    } else {
                        EXPECT_EQ(output, expected) << where;
                        EXPECT_EQ(outcome.bytes_placed, 0u) << where;
                    }
                    if (file)
                        std::fclose(file);
                    EXPECT_EQ(reports, expected_reports) << where;
                    EXPECT_EQ(outcome.units_delivered, lines) << where;
                    EXPECT_EQ(bytes, expected_bytes) << where;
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

/* A write of the workers' that fails (here: past the file size limit)
 * stops the batch with its errno, and the file ends after the last output
 * delivered, a chunk's end. */
TEST(BatchPool, APlacedWriteThatFailsStopsTheBatchAtAChunksEnd) {
    const pid_t parent = getpid();
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    NumberedLines source(7);
    std::uint64_t delivered_lines = 0;
    const PlacedOutput to{fileno(file), 0};
    const BatchOutcome outcome = run_batch(
        source,
        [&](std::string_view chunk, bool, ChunkResult *r) { shout(chunk, r, parent, kNoDeath); },
        [&](const ResultView &r, std::uint64_t) {
            delivered_lines += r.units;
            return true;
        },
        3, &to);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.write_errno, EFBIG);
    EXPECT_EQ(outcome.worker_failure, "");
    EXPECT_EQ(delivered_lines % 7, 0u);
    std::string expected;
    for (std::uint64_t n = 0; n < delivered_lines; n++)
        if (n % 5 != 0)
            expected += "LINE " + std::to_string(n) + "\n";
    EXPECT_LE(expected.size(), 1000u);
    EXPECT_GT(expected.size(), 900u);
    EXPECT_EQ(contents_of(fileno(file)), expected);
    EXPECT_EQ(outcome.bytes_placed, expected.size());
    std::fclose(file);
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
TEST(BatchPool, WorkersThatReadTheirRegionsOfAFileGiveWhatTheStreamGives) {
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
