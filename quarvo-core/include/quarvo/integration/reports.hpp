#pragma once
// The fixed-format printed reports: the box report, the mean-rate table and
// the two path-mode tables. Reports meant for the console take the stream to
// print on (the drivers pass std::cout); a failed write there is recorded on
// the stream, and the caller ends the run with check_console's error. Output
// for the state's report writers is skipped while a writer is closed, and
// their write errors are recorded for check_report_writers.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "quarvo/error.hpp"

#include "quarvo/state.hpp"

namespace quarvo {

// Writes `text` on the console; a failed write is recorded on the stream.
void print_console(std::ostream& console, std::string_view text);
// Flushes the console and returns the first write to it that failed since the
// last check, as "cannot write standard output: {reason}". The failure is
// forgotten then: the console outlives the run.
Status check_console(std::ostream& console);

// Box report of the current box (`box` at level `alt`) on `console`.
// kind: <= 0 no species block, 1 slot densities only, 11 the family block
// (labels, long-lived values, family production and loss), any other value
// the slot block (names, newton_x, prod, loss). nlines: 0 no rate listing, 1
// rates ten to a line, 2 rates four to a line with labels, -1 reaction labels
// ten to a line, any other value the rate header line alone. n: the number of
// columns (families for kind 11, Newton slots otherwise). Nothing is printed
// for kind <= 0 with nlines 0.
void prtall(const ModelState& s, std::int32_t kind, std::int32_t nlines, std::uint64_t n, std::ostream& console);

// Table of the daily-mean rates of the NDXPP reactions, one row per box in use
// (from snapshot rows 60-84); `d` is printed in the first heading line. Goes
// to `console` while lprt8 is off, else to the rates writer when it is open.
void prtrat(ModelState& s, std::int32_t d, std::ostream& console);

// One box's lines of the path tables: the NDXQQ mixing ratios on the rates
// writer and the NDXPP daily-mean rates on the path writer; the headers too
// when segment + day + box_number is 2 (the first call of path mode).
// box_number is 1-based; 0 is taken as box 1.
void prtpth(ModelState& s, std::uint32_t segment, std::uint32_t day, std::size_t box_number);

}  // namespace quarvo
