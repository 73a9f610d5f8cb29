/*
 * progress_meter.h - progress of a long search on standard error: done
 * and total, rate and time left. On a terminal it is redrawn in place
 * once the search has run for about a second, so short searches show
 * nothing; elsewhere (a log, a pipe, a service's journal) it is a line
 * every ten seconds or so, so that a search of minutes shows it is alive
 * without flooding the log, or, when asked for, a line for every search.
 */
#ifndef CLOAKCTL_PROGRESS_METER_H
#define CLOAKCTL_PROGRESS_METER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace cloakctl {

/* "45s", "3m05s", "2h10m": a time as the meter and the estimates say it. */
std::string spoken_duration(double seconds);

class ProgressMeter {
  public:
    /* Seconds since some fixed point; a steady clock unless a test gives
     * its own. */
    using Clock = std::function<double()>;

    enum class Style {
        Silent,
        InPlace,  /* a terminal: one line redrawn, from kDelay on */
        Lines,    /* a line each kLineInterval, from the first on */
        AllLines, /* Lines from kDelay on, and the last line of every search */
    };

    /* Seconds a search runs before the meter first shows (InPlace,
     * AllLines). */
    static constexpr double kDelay = 1.0;
    /* Seconds between two redraws in place. */
    static constexpr double kInterval = 0.2;
    /* Seconds between two lines. */
    static constexpr double kLineInterval = 10.0;

    /* A meter for total candidates labelled what ("/16 networks"), drawn
     * on stream in the given style. */
    ProgressMeter(std::string what, std::uint64_t total, std::FILE *stream, Style style,
                  Clock clock = {});
    ProgressMeter(const ProgressMeter &) = delete;
    ProgressMeter &operator=(const ProgressMeter &) = delete;
    /* Ends the line if anything was drawn. */
    ~ProgressMeter() { finish(); }

    /* The style for standard error: InPlace on a terminal, else AllLines
     * when progress was asked for (--progress), else Lines. */
    static Style stderr_style(bool requested);

    /* done of total candidates are through; redraws when due. */
    void update(std::uint64_t done);

    /* Draws the last state and ends the line, if the meter was ever shown
     * (always, in AllLines). */
    void finish();

  private:
    void draw(double now, bool last);

    std::string what_;
    std::uint64_t total_;
    std::FILE *stream_;
    Style style_;
    Clock clock_;
    double start_;
    double last_draw_ = -1;
    std::uint64_t done_ = 0;
    bool drawn_ = false;
    bool finished_ = false;
    std::size_t width_ = 0; /* of the longest line drawn in place, to blank what is left of it */
};

} // namespace cloakctl

#endif /* CLOAKCTL_PROGRESS_METER_H */
