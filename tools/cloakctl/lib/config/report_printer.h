/*
 * report_printer.h - the one way cloakctl shows what the host reported, on
 * every command. Each report is one line on standard error, led by its
 * FILE:LINE: where it has one; a configuration error is the text as its
 * reporter formatted it, byte for byte; the continuation lines of a
 * multi-line log message follow on their own lines; warnings carry
 * "warning: "; cloakctl's own lines start with "cloakctl: ". Control bytes
 * are shown as \xNN (except those line breaks), so a configuration cannot
 * drive the terminal; the recorded reports keep their exact bytes.
 */
#ifndef CLOAKCTL_REPORT_PRINTER_H
#define CLOAKCTL_REPORT_PRINTER_H

#include <cstddef>
#include <string>

#include "reports.h"

namespace cloakctl {

/* A report as shown, without its final line feed. */
std::string report_line(const minihost::Report &report);

/* Prints each report once: those made since the last call, then what was
 * not kept since then (past the error limit, lost to memory). */
class ReportPrinter {
  public:
    void print_new();

  private:
    std::size_t printed_ = 0;
    minihost::ReportLosses shown_;
};

/* Prints "cloakctl: out of memory"; the exit status for it. */
int out_of_memory_status();

} // namespace cloakctl

#endif /* CLOAKCTL_REPORT_PRINTER_H */
