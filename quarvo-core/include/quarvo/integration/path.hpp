#pragma once
// Path mode: the boxes of a run carried through a sequence of atmospheres,
// latitudes and declinations (the control deck's path records), day by day.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/error.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// Runs the path records: the starting line of every box in the path report,
// every box level made positive, then up to 999 segments, each a new
// atmosphere from the next record (newatm) and NDAYSD days of every box
// (dstep). Ends with success at the first terminating record; after the
// 999th segment, a record left before the next terminator adds one warning
// to rafday_warnings naming its deck line and how many were not read. When
// the terminating record is blank or short (shorter than 2 characters, or no
// text in its day count) and a segment's record follows it before the next
// terminator, one warning names both lines and the records not run; after a
// terminator with text in its day count the records stay unread without a
// word. Once a segment is set up, the warnings already in rafday_warnings
// (the diurnal cycles') are marked as those of the cycle the path started
// from. With
// LPRTX set, the box reports of every box after each segment go to
// `console`; a failed write there ends path mode after that box's reports,
// with the error of check_console. A report writer that failed to write ends
// path mode after the segment. When path mode ends with success, each box
// that a segment integrated and whose level is not 0 is warned of once, at
// the level of its last segment, for the time steps that failed over all its
// segments (warn_failed_steps), for densities and long-lived values that are
// negative or not finite numbers (warn_invalid_densities,
// warn_invalid_long_lived) and for solved species at 0 (warn_zero_densities).
Status tpath(ModelState& s, std::ostream& console);
// The same with the box reports on standard output.
Status tpath(ModelState& s);

// Advances box `box` (0-based) by NDAYSD whole days at the current atmosphere
// and sun, starting from its densities. Each step's Newton guess is the same
// step of the day before; on the first day that is the box's stored diurnal
// series when it lies on the current time grid (series_on_current_grid), else
// the solution of the step before. `path_index` is the segment (path mode) or path
// (CTM mode) number shown in the path report. Refills `jtable` first when
// `recompute_jtable` is set. A box that is switched off (BOXDO 0) or above
// nlev, unless it lies between two levels, is left as it is. Afterwards the box holds the last day's end state,
// series and daily means (snapshot column). A J-value of the box that is not
// finite, or is negative, ends the step before its first day with an error
// naming it; a
// cancelled run ends before its next day with Error::cancellation().
Status dstep(ModelState& s, std::size_t path_index, std::size_t box);

// The level (1-based) at which dstep integrates box `box`: |BOXDO|, or none
// for a box it leaves alone (switched off, or above nlev and not between two
// levels).
std::optional<std::size_t> dstep_level(const ModelState& s, std::size_t box);

// Whether box `box` lies between two radiative levels of a custom atmosphere:
// its level |BOXDO| is a chemistry level appended above nlev, built from the
// adjacent levels box_jlev_lo and box_jlev_hi at weight box_jlev_wt.
bool box_between_levels(const ModelState& s, std::size_t box);

// For the end of a box's integration by dstep, whose end of day adds to an
// explicit species with a diff digit its mean net production with no floor:
// when a density that a run returns for box `box` (the box's densities of the
// 40 species and its diurnal series in `timeseries`) is negative or not a
// finite number, adds one warning to `rafday_warnings`. It begins with `run`
// ("CTM integration"), names the box at `level` (1-based) and the first such
// species in species order with its worst value and the cause, and counts the
// other species with such a density.
void warn_invalid_densities(ModelState& s, std::size_t box, std::size_t level, std::string_view run);

// The same for the box's 19 long-lived values (fff), which end_of_day moves
// on: a carried family (NFLO above 0) by its mean net production with no
// floor, NOy, Cly and Bry otherwise as the sums of their members. When one is
// negative or not a finite number, adds one warning that begins with `run`,
// names the box at `level`, the first such value in LONG_LIVED_NAMES order
// with its cause (for a carried family its L-LIVED label and NFLO setting),
// and counts the others.
void warn_invalid_long_lived(ModelState& s, std::size_t box, std::size_t level, std::string_view run);

// For the end of a box's integration by dstep: when a species that the run
// solves (Newton slot 1 to nsp) has a density of 0 in what the run returns for
// box `box` (its end densities and its diurnal series), adds one warning to
// `rafday_warnings`, beginning with `run` and naming the box at `level`
// (1-based), the first such species in species order and how many others.
// The chemistry solver keeps the species it solves above zero, so such a 0 is
// a value that no step solved for (switched-off iodine species have no slot).
void warn_zero_densities(ModelState& s, std::size_t box, std::size_t level, std::string_view run);

// The time steps of a box's integration by dstep that failed to converge.
struct FailedSteps {
  std::uint64_t count = 0;  // steps that failed after all step cuts
  std::int64_t days = 0;    // days integrated
  std::string cause;        // failed_steps_cause taken at the box's last failed step
};

// When `failed` counts failed steps, adds one warning to `rafday_warnings`:
// `run` ("CTM integration"), box `box` at `level` (1-based), the count over
// the days with its cause, and what a failed step keeps.
void warn_failed_steps(ModelState& s, std::size_t box, std::size_t level, std::string_view run,
                       const FailedSteps& failed);

// The warnings of a box at the end of its integration by dstep, in this
// order: its failed steps (warn_failed_steps), then its densities and
// long-lived values that are negative or not finite numbers
// (warn_invalid_densities, warn_invalid_long_lived).
void warn_integrated_box(ModelState& s, std::size_t box, std::size_t level, std::string_view run,
                         const FailedSteps& failed);

// Takes the next path record (the last entry of path_records, at deck line
// path_record_line, which it advances) and sets up its segment: NDAYSD,
// latitude and declination, the named temperature (fort13) and ozone (fort14)
// profiles, box level shift with densities kept at their mixing ratios, ozone
// column, aerosol and BOXRN factors, and the day's time grid. Returns true
// when a segment was set up, false when path mode is over (NDAYSD is then 0):
// no record left, or a terminator: a line shorter than 2 characters, or one
// whose day count (columns 21-25) is 0, blank or holds no digit (a line that
// ends before column 21 included) and whose later fields (columns 26-70)
// hold no number. Returns an error, naming fort01.x, the deck line and the
// record, for a line that is not UTF-8 text (in the deck reader's words); a
// tab in columns 3-70 of a line with a digit there; a numeric field that is
// not blank and does not read as a number of its form (a whole day count and
// level shift, E10.3 latitude, declination and ozone column, decimal
// factors) or that the line ends inside its text (a blank field, or a line
// that ends before a field or inside its blanks, reads 0); a day count that
// would end path mode with a number in a later field (a segment mistyped or
// shifted); a field outside its range (a negative day count; latitude beyond
// +-90, declination beyond +-23.5 degrees; ozone column other than 0 outside
// 1e16 to 1e20 cm^-2; aerosol or BOXRN factor outside 0 to 1000); a level
// shift that takes a box in use (BOXDO not 0) below level 1 or above nlev,
// naming the box and the level it would reach; an ozone column with an
// atmosphere of one level; a label that is not found (naming the labels the
// deck holds) or a profile that cannot be read; a box that the segment steps whose
// temperature (its level's plus its BOXTT offset) lies outside 100 to 400 K;
// and, once the records are used up, the reason the deck reader stopped
// reading them (path_records_error). A record refused for its own text or a
// level shift changes nothing but path_records and path_record_line; a box
// temperature, and an ozone column that is too large a multiple of the new
// profile's own column, fail after the profiles were loaded and the boxes
// moved.
Result<bool> newatm(ModelState& s);

// The E10.3 value of the 10 bytes of `line` from the 0-based `offset`: blanks
// trimmed, D or d read as the exponent letter; 0.0 when the field does not lie
// wholly inside the line or does not read as a number.
double parse_e10(std::string_view line, std::size_t offset);

// The first n E10.3 values of `lines` from line `first` on, each line cut into
// 10-column fields (the last one may be shorter) and blank fields skipped.
// Fails on a field that is not a number and when fewer than n values exist.
Result<std::vector<double>> fixed_e10_values(std::span<const std::string> lines, std::size_t first, std::size_t n);

}  // namespace quarvo
