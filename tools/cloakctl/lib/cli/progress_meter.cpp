/*
 * progress_meter.cpp - the delayed, in-place progress line.
 */
#include "cli/progress_meter.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace cloakctl {
namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string duration_text(double seconds) {
    // Rounding comes before the unit is chosen, so 59.6 seconds becomes 60 and reads "1m00s", not
    // "60s".
    const long long s = std::llround(seconds);
    char buf[32];
    // The two largest units are shown: 75 gives "1m15s", and 3725 gives "1h02m", its last 5
    // seconds dropped.
    if (s < 60)
        std::snprintf(buf, sizeof buf, "%llds", s);
    else if (s < 3600)
        std::snprintf(buf, sizeof buf, "%lldm%02llds", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lldh%02lldm", s / 3600, s / 60 % 60);
    return buf;
}

} // namespace

// start_ is read through clock_, which works because the class declares clock_ before start_ and
// members are initialised in that order.
ProgressMeter::ProgressMeter(std::string what, std::uint64_t total, std::FILE *stream, bool shown,
                             Clock clock)
    : what_(std::move(what)), total_(total), stream_(stream), shown_(shown),
      clock_(clock ? std::move(clock) : Clock(steady_seconds)), start_(clock_()) {}

bool ProgressMeter::stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void ProgressMeter::update(std::uint64_t done) {
    // Stored even when nothing is drawn, so that finish() shows the latest count and not the last
    // one drawn.
    done_ = done;
    if (!shown_ || finished_)
        return;
    const double now = clock_();
    // The first draw waits for kDelay alone; kInterval counts only once there is an earlier draw
    // to measure from.
    if (now - start_ < kDelay || (drawn_ && now - last_draw_ < kInterval))
        return;
    draw(now, false);
}

void ProgressMeter::finish() {
    if (finished_)
        return;
    // Makes a second call do nothing, such as the destructor's after an explicit finish(), and
    // silences later updates.
    finished_ = true;
    if (drawn_)
        draw(clock_(), true);
}

void ProgressMeter::draw(double now, bool last) {
    const double elapsed = now - start_;
    const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
    const unsigned percent =
        total_
            ? static_cast<unsigned>(static_cast<double>(done_) * 100 / static_cast<double>(total_))
            : 100;
    char head[160];
    std::snprintf(head, sizeof head, "cloakctl: searching %s: %llu/%llu (%u%%), %.0f/s",
                  what_.c_str(), static_cast<unsigned long long>(done_),
                  static_cast<unsigned long long>(total_), percent, rate);
    // The time left needs done_ to be no larger than total_, because the two are subtracted as
    // unsigned numbers.
    std::string line = head;
    if (last)
        line += ", done in " + duration_text(elapsed);
    else if (rate > 0)
        line += ", " + duration_text(static_cast<double>(total_ - done_) / rate) + " left";
    // The carriage return does not erase the old line, so a shorter one is padded: 60 characters
    // after a longest of 64 get 4 blanks.
    const std::size_t length = line.size();
    if (length < width_)
        line.append(width_ - length, ' ');
    width_ = std::max(width_, length);
    std::fprintf(stream_, "\r%s%s", line.c_str(), last ? "\n" : "");
    std::fflush(stream_);
    drawn_ = true;
    last_draw_ = now;
}

} // namespace cloakctl
