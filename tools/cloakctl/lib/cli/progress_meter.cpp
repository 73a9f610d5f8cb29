/*
 * progress_meter.cpp - the delayed, in-place progress line, and the
 * progress lines of a log.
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

} // namespace

std::string spoken_duration(double seconds) {
    const long long s = std::llround(seconds);
    char buf[32];
    if (s < 60)
        std::snprintf(buf, sizeof buf, "%llds", s);
    else if (s < 3600)
        std::snprintf(buf, sizeof buf, "%lldm%02llds", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lldh%02lldm", s / 3600, s / 60 % 60);
    return buf;
}

ProgressMeter::ProgressMeter(std::string what, std::uint64_t total, std::FILE *stream, Style style,
                             Clock clock)
    : what_(std::move(what)), total_(total), stream_(stream), style_(style),
      clock_(clock ? std::move(clock) : Clock(steady_seconds)), start_(clock_()) {}

ProgressMeter::Style ProgressMeter::stderr_style(bool requested) {
    if (isatty(STDERR_FILENO) == 1)
        return Style::InPlace;
    return requested ? Style::AllLines : Style::Lines;
}

void ProgressMeter::update(std::uint64_t done) {
    done_ = done;
    if (style_ == Style::Silent || finished_)
        return;
    const double now = clock_();
    const double first = style_ == Style::Lines ? kLineInterval : kDelay;
    const double interval = style_ == Style::InPlace ? kInterval : kLineInterval;
    if (now - start_ < first || (drawn_ && now - last_draw_ < interval))
        return;
    draw(now, false);
}

void ProgressMeter::finish() {
    if (finished_)
        return;
    finished_ = true;
    if (drawn_ || style_ == Style::AllLines)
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
    std::string line = head;
    if (last)
        line += ", done in " + spoken_duration(elapsed);
    else if (rate > 0)
        line += ", " + spoken_duration(static_cast<double>(total_ - done_) / rate) + " left";
    drawn_ = true;
    last_draw_ = now;
    if (style_ != Style::InPlace) {
        std::fprintf(stream_, "%s\n", line.c_str());
        std::fflush(stream_);
        return;
    }
    const std::size_t length = line.size();
    if (length < width_)
        line.append(width_ - length, ' ');
    width_ = std::max(width_, length);
    std::fprintf(stream_, "\r%s%s", line.c_str(), last ? "\n" : "");
    std::fflush(stream_);
}

} // namespace cloakctl
