/*
 * progress_meter.h - progress of a long search on standard error, as a
 * terminal shows it: done and total, rate and time left, redrawn in
 * place. Only on a terminal and only once the search has run for about a
 * second, so short searches, pipes and logs see nothing.
 */
#ifndef CLOAKCTL_PROGRESS_METER_H
#define CLOAKCTL_PROGRESS_METER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace cloakctl {

class ProgressMeter {
  public:
    /* Seconds since some fixed point; a steady clock unless a test gives
     * its own. */
    using Clock = std::function<double()>;

    /* Seconds a search runs before the meter first shows. */
    static constexpr double kDelay = 1.0;
    /* Seconds between two redraws. */
    static constexpr double kInterval = 0.2;

    /* A meter for total candidates labelled what ("/16 networks"), drawn
     * on stream when shown is true; shown is usually stderr_is_terminal(). */
    ProgressMeter(std::string what, std::uint64_t total, std::FILE *stream, bool shown,
                  Clock clock = {});
    ProgressMeter(const ProgressMeter &) = delete;
    ProgressMeter &operator=(const ProgressMeter &) = delete;
    /* Ends the line if anything was drawn. */
    ~ProgressMeter() { finish(); }

    /* On standard error when it is a terminal, else silent. */
    static bool stderr_is_terminal();

    /* done of total candidates are through; redraws when due. */
    void update(std::uint64_t done);

    /* Draws the last state and ends the line, if the meter was ever shown. */
    void finish();

  private:
    void draw(double now, bool last);

    std::string what_;
    std::uint64_t total_;
    std::FILE *stream_;
    bool shown_;
    Clock clock_;
    double start_;
    double last_draw_ = -1;
    std::uint64_t done_ = 0;
    bool drawn_ = false;
    bool finished_ = false;
    std::size_t width_ = 0; /* of the longest line drawn, to blank what is left of it */
};

} // namespace cloakctl

#endif /* CLOAKCTL_PROGRESS_METER_H */
