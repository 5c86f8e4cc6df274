/*
 * Builds the box reports as text and writes each one with a single write. prtall writes a header
 * line with the atmosphere of the current level and box. It follows it with a family block, a
 * Newton-slot block or nothing, and then, if asked, a listing of the reaction rates. prtrat prints
 * the selected reaction rates of every box from the snapshot rows. prtpth appends one row per
 * segment, day and box to a mixing-ratio table and to a rate table, each on its own stream when
 * that stream is open, and writes their headers only for the first row. Output goes through
 * write_recording_failure, and check_console later turns a failure recorded on the console into an
 * error Status.
 */
#include "quarvo/integration/reports.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/format.hpp"
#include "quarvo/integration/snapshot.hpp"
#include "quarvo/integration/text.hpp"
#include "quarvo/reactions.hpp"

namespace quarvo {
namespace {

// Columns per group of the species and family blocks.
constexpr std::size_t kColumnsPerGroup = 13;
// Newton slots and families that carry names and values in the box report.
constexpr std::size_t kReportedSlots = 30;
// Families past the 20th print a blank name column.
constexpr std::size_t kLabelledFamilies = 20;
// Production and loss exist only for the first 30 families; any family beyond them prints 0 in the
// P and L rows.
constexpr std::size_t kFamilyRates = 30;

// The line of the box report's header without its leading letters:
// level, altitude, temperature, air, ozone, clock, aerosol and RN.
std::string atmosphere_fields(const ModelState& s) {
  // Level and box are checked before they index the per-level and per-box arrays.
  const std::size_t a = s.alt;
  const std::size_t b = s.box;
  check_index(a, kLevels);
  check_index(b, kBoxes);
  // The clock is read only when ittt is a 1-based step within nstep; otherwise HHMM prints 0.
  const bool clock_valid = s.ittt >= 1 && static_cast<std::size_t>(s.ittt) <= s.nstep;
  std::uint32_t hhmm = 0;
  if (clock_valid) {
    const std::size_t step = static_cast<std::size_t>(s.ittt - 1);
    check_index(step, kSteps);
    hhmm = s.hhmm[step];
  }
  // Altitude goes from cm to km by the factor 1e-5, so 2.5e6 cm prints 25.00. The temperature is
  // the level's plus the box offset BOXTT. D prints T or F from sunrise_grid.
  return fmt("{:3}={:5.2}-KM T={:6.2} M={:9.2E} O3={:9.2E} O3COL={:11.4E} D={} HHMM={:4} AA={:8.3} RN={:6.2}", a + 1,
             s.z_cm[a] * 1e-5, s.temp_k[a] + s.BOXTT[b], s.air_cm3[a], s.o3_cm3[a], s.o3_column[a],
             s.sunrise_grid ? "T" : "F", hhmm, s.BOXAA[b], s.BOXRN[b]);
}

// Families are numbered from 1 and printed in groups of 13, each group as four rows: names, X from
// fff_get, P and L. A count of 20 gives groups 1–13 and 14–20.
void family_block(const ModelState& s, std::uint64_t count, std::string& out) {
  for (std::uint64_t first = 1; first <= count; first += kColumnsPerGroup) {
    const std::uint64_t last = std::min<std::uint64_t>(first + kColumnsPerGroup - 1, count);
    std::string names = "   ", x = " X", p = " P", l = " L";
    for (std::uint64_t f = first; f <= last; ++f) {
      names += fmt("{:>10}", f <= kLabelledFamilies ? std::string_view(s.long_lived_labels[f - 1]) : "");
      append_e10p3(x, fff_get(s, s.box, f));
      append_e10p3(p, f <= kFamilyRates ? s.family_prod[f - 1] : 0.0);
      append_e10p3(l, f <= kFamilyRates ? s.family_loss[f - 1] : 0.0);
    }
    out += names + "\n" + x + "\n" + p + "\n" + l + "\n";
  }
}

void slot_block(const ModelState& s, std::int32_t kind, std::uint64_t n, std::string& out) {
  // Without bromine the last five slots are left out.
  const std::uint64_t count = s.bromine ? n : std::min<std::uint64_t>(n, s.nrad < 5 ? 0 : s.nrad - 5);
  // Kind 1 prints only the X row of each group, with no names, P or L.
  const bool densities_only = kind == 1;
  for (std::uint64_t first = 0; first < count; first += kColumnsPerGroup) {
    const std::uint64_t end = std::min<std::uint64_t>(first + kColumnsPerGroup, count);
    std::string names = "   ", x = " X", p = " P", l = " L";
    for (std::uint64_t i = first; i < end; ++i) {
      // Slots from the 31st on print a blank name and zeros.
      const bool named = i < kReportedSlots;
      names += fmt("{:>10}", named ? std::string_view(s.slot_names[i]) : "");
      append_e10p3(x, named ? s.newton_x[i] : 0.0);
      append_e10p3(p, named ? s.prod[i] : 0.0);
      append_e10p3(l, named ? s.loss[i] : 0.0);
    }
    if (densities_only) out += x + "\n";
    else out += names + "\n" + x + "\n" + p + "\n" + l + "\n";
  }
}

// r is a 1-based reaction number, checked against the label table before use.
const std::pair<std::string, std::string>& reaction_labels_of(const ModelState& s, std::size_t r) {
  check_index(r - 1, s.reaction_labels.size());
  return s.reaction_labels[r - 1];
}

double rate_of(const ModelState& s, std::size_t r) {
  check_index(r - 1, kReactions);
  return s.rates[r - 1];
}

// nlines 1 prints ten rates per line, prefixed by the number of the line's first reaction. nlines
// -1 uses the same layout with the two labels (8 and 3 wide) instead of the rates. nlines 2 prints
// four entries per line, each with its number, rate and both labels. Any other value adds nothing.
// With n 25 and nlines 1, the lines start at 1, 11 and 21, and the last one holds 5 rates.
void rate_listing(const ModelState& s, std::int32_t nlines, std::string& out) {
  const std::size_t n = s.n_rates;
  // A rate count above kReactions is reported out of range before any rate is indexed.
  if (n > kReactions) index_out_of_range(n - 1, kReactions);
  if (nlines == 1 || nlines == -1) {
    for (std::size_t r0 = 1; r0 <= n; r0 += 10) {
      std::string cells;
      for (std::size_t r = r0; r <= std::min(r0 + 9, n); ++r) {
        if (nlines == 1) {
          append_e10p3(cells, rate_of(s, r));
        } else {
          const auto& labels = reaction_labels_of(s, r);
          cells += fmt("{:<8}{:<3}", labels.first, labels.second);
        }
      }
      out += fmt("{:3}={}\n", r0, cells);
    }
  } else if (nlines == 2) {
    for (std::size_t r0 = 1; r0 <= n; r0 += 4) {
      for (std::size_t r = r0; r <= std::min(r0 + 3, n); ++r) {
        const auto& labels = reaction_labels_of(s, r);
        out += fmt("{:3}={:12.4E} {:<8}{:<8}   ", r, rate_of(s, r), labels.first, labels.second);
      }
      out += "\n";
    }
  }
}

// Number of columns of a selection list: up to its last non-zero entry.
std::size_t selection_columns(const std::array<std::int64_t, kBoxes>& list) {
  // c ends one past the last non-zero entry, so zeros before it still count as columns. For
  // example, {5, 0, 7, 0, …} gives 3.
  std::size_t c = 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] != 0) c = i + 1;
  return c;
}

// A label cut to its first 8 bytes and padded to 8.
std::string label8(std::string_view label) {
  std::string out;
  append_a8(out, label);
  return out;
}

// After a leading space, each title piece is left-justified in 8 columns.
std::string title_line(const ModelState& s) {
  std::string line = " ";
  for (const auto& piece : s.title) line += fmt("{:<8}", piece);
  return line + "\n";
}

}  // namespace

void print_console(std::ostream& console, std::string_view text) { write_recording_failure(console, text); }

// The stream state and errno are cleared before the flush, so only the flush or a failure recorded
// earlier decides the outcome. The failure is forgotten once it has been turned into an error, so
// it is reported only once.
Status check_console(std::ostream& console) {
  console.clear();
  errno = 0;
  if (!console.flush()) record_write_failure(console);
  console.clear();
  const auto failure = recorded_write_failure(console);
  if (!failure) return {};
  forget_write_failure(console);
  return fail(Error(fmt("cannot write standard output: {}", failure->message()), Error::from_os(*failure)));
}

// Nothing is written when kind is at most 0 and nlines is 0. Kind 11 selects the family block and
// 'F' letters. Any other positive kind selects the slot block. A kind at or below 0 with nlines
// set prints only the header and the rates.
void prtall(const ModelState& s, std::int32_t kind, std::int32_t nlines, std::uint64_t n, std::ostream& console) {
  if (kind <= 0 && nlines == 0) return;
  const std::string fields = atmosphere_fields(s);
  const std::string_view letters = kind == 11 ? "FFFFFFFF" : "XXXXXXXX";
  std::string out = fmt(" {}{0}{0}{}{0}\n", letters, fields);
  if (kind == 11) family_block(s, n, out);
  else if (kind >= 1) slot_block(s, kind, n, out);
  if (nlines != 0) {
    out += " RRRRRRRRRRRRRRRRRRRRRRRR" + fields + "RRRRRRR\n";
    rate_listing(s, nlines, out);
  }
  print_console(console, out);
}

// Columns run up to the last non-zero NDXPP entry. An unselected column gets ten blanks in both
// label rows, the same width as a label cell. Each box then gets one line of its snapshot rate
// rows.
void prtrat(ModelState& s, std::int32_t d, std::ostream& console) {
  const std::size_t c = selection_columns(s.NDXPP);
  std::string numbers = fmt(" D={:2}", d), first = "     ", second = "     ";
  for (std::size_t i = 0; i < c; ++i) {
    numbers += fmt("{:6}    ", s.NDXPP[i]);
    if (const std::size_t r = selected_reaction(s, i); r != 0) {
      const auto& labels = reaction_labels_of(s, r);
      first += fmt("{:<8}  ", labels.first);
      second += fmt("{:<8}  ", labels.second);
    } else {
      first += "          ";
      second += "          ";
    }
  }
  // NBOX is checked before the loop reads the snapshot columns of every box.
  if (s.NBOX > kBoxes) index_out_of_range(s.NBOX - 1, kBoxes);
  std::string text = numbers + "\n" + first + "\n" + second + "\n";
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    text += fmt("{:3}", b + 1);
    for (std::size_t i = 0; i < c; ++i) append_e10p3(text, s.snapshot(kRateRows + i, b));
    text += "\n";
  }
  // With lprt8 set, the table goes to rates_out, or nowhere when that stream is not open.
  if (!s.lprt8) print_console(console, text);
  else if (std::ostream* out = s.rates_out.get()) write_recording_failure(*out, text);
}

namespace {

// The selectable values of a box for the mixing-ratio table, position p at
// p - 1: species mixing ratios, then the long-lived values, at least 50
// positions, with NO-x at 49 and ClO-x at 50.
std::vector<double> path_values(const ModelState& s, std::size_t box) {
  // Negative counts are taken as 0.
  const std::size_t ndval = static_cast<std::size_t>(std::max(s.NDVAL, 0));
  const std::size_t nfval = static_cast<std::size_t>(std::max(s.NFVAL, 0));
  // The sign of BOXDO is ignored, and level 0 is read as the first level.
  const std::int32_t level = std::abs(s.BOXDO[box]);
  const std::size_t level_index = level == 0 ? 0 : static_cast<std::size_t>(level - 1);
  check_index(level_index, kLevels);
  const double air = s.air_cm3[level_index];
  // The vector has at least 50 entries, so positions 49 and 50 exist even for small counts.
  std::vector<double> v(std::max<std::size_t>(ndval + nfval, 50), 0.0);
  // A species density divided by the air density gives its mixing ratio.
  for (std::size_t p = 1; p <= ndval; ++p) v[p - 1] = den_get(s, box, p - 1) / air;
  // fff_get takes a 1-based family number, so position ndval + 1 reads family 1.
  for (std::size_t p = ndval + 1; p <= ndval + nfval; ++p) v[p - 1] = fff_get(s, box, p - ndval);
  auto mr = [&](Sp sp) { return v[idx(sp)]; };
  // Positions 49 and 50 are overwritten with the sums whatever the counts placed there. ClO-x
  // counts two chlorine atoms each for Cl2 and Cl2O2.
  v[48] = mr(Sp::no) + mr(Sp::no2);
  v[49] = mr(Sp::cl) + mr(Sp::clo) + mr(Sp::oclo) + 2.0 * mr(Sp::cl2) + 2.0 * mr(Sp::cl2o2);
  return v;
}

// Positions outside 49, 50 and the deck labels get an empty label, which label8 pads to eight
// blanks.
std::string_view mixing_ratio_label(const ModelState& s, std::int64_t q) {
  if (q == 49) return "NO-x";
  if (q == 50) return "ClO-x";
  if (q >= 1 && static_cast<std::uint64_t>(q) <= s.deck_labels.size())
    return s.deck_labels[static_cast<std::size_t>(q - 1)];
  return "";
}

// The mixing-ratio table can hold 24 columns.
constexpr std::size_t kMixingRatioColumns = 24;
// The O(1D) density: its second label is blank in the decks.
constexpr std::size_t kO1dReaction = number(Rx::o1d_density);

void mixing_ratio_table(ModelState& s, std::ostream& out, bool header, std::uint32_t segment, std::uint32_t day,
                        std::size_t box_number, std::size_t box) {
  // The column count is capped at 24.
  const std::size_t columns = std::min(selection_columns(s.NDXQQ), kMixingRatioColumns);
  if (header) {
    std::string labels = " SegDayBox ";
    for (std::size_t k = 0; k < columns; ++k) {
      if (k > 0) labels += "  ";
      labels += label8(mixing_ratio_label(s, s.NDXQQ[k]));
    }
    write_recording_failure(out, title_line(s) + labels + "\n");
  }
  const std::vector<double> values = path_values(s, box);
  std::string line = fmt(" {:3}{:3}{:3}", segment, day, box_number);
  for (std::size_t k = 0; k < columns; ++k) {
    const std::int64_t q = s.NDXQQ[k];
    // A position outside 1..values.size() prints 0.
    append_e10p3(
        line, q >= 1 && static_cast<std::uint64_t>(q) <= values.size() ? values[static_cast<std::size_t>(q - 1)] : 0.0);
  }
  write_recording_failure(out, line + "\n");
}

void rate_table(ModelState& s, std::ostream& out, bool header, std::uint32_t day, std::size_t box) {
  const std::size_t columns = selection_columns(s.NDXPP);
  if (header) {
    std::string numbers = fmt(" D={:2}", 0), first = " Day ", second = " Day ";
    for (std::size_t k = 0; k < columns; ++k) {
      if (k > 0) {
        numbers += "    ";
        first += "  ";
        second += "  ";
      }
      numbers += fmt("{:6}", s.NDXPP[k]);
      const std::size_t r = selected_reaction(s, k);
      std::string_view label1, label2;
      if (r != 0) {
        label1 = reaction_labels_of(s, r).first;
        label2 = reaction_labels_of(s, r).second;
      }
      // For the O(1D) density whose second label is blank, "1D)" is printed in its place.
      if (r == kO1dReaction && label2.find_first_not_of(' ') == std::string_view::npos) label2 = "1D)";
      first += label8(label1);
      second += label8(label2);
    }
    write_recording_failure(out, title_line(s) + numbers + "\n" + first + "\n" + second + "\n");
  }
  std::string line = fmt(" {:3} ", day);
  // Rates come from the snapshot rows from kRateRows on, one row per selected column.
  for (std::size_t k = 0; k < columns; ++k) append_e10p3(line, s.snapshot(kRateRows + k, box));
  write_recording_failure(out, line + "\n");
}

}  // namespace

void prtpth(ModelState& s, std::uint32_t segment, std::uint32_t day, std::size_t box_number) {
  // box_number is 1-based; 0 is taken as the first box.
  const std::size_t box = box_number == 0 ? 0 : box_number - 1;
  check_index(box, kBoxes);
  // The sum is taken in 64 bits, so large numbers cannot wrap around to 2. Headers are written
  // only when the three numbers add up to 2, for example segment 1, day 0, box 1.
  const bool header = std::uint64_t{segment} + day + box_number == 2;
  if (std::ostream* out = s.rates_out.get()) mixing_ratio_table(s, *out, header, segment, day, box_number, box);
  if (std::ostream* out = s.path_out.get()) rate_table(s, *out, header, day, box);
}

}  // namespace quarvo
