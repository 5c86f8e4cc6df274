/*
 * Fixed-width text helpers for the report and record files: 8-character labels, 5-wide integers
 * and E10.3 reals, written in lines of a fixed count. Also holds hunt, which brackets a value in a
 * monotone table starting from an earlier position.
 */
#include "quarvo/integration/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "quarvo/format.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// The label is cut to its first 8 bytes and padded with blanks, so an empty label gives 8 blanks.
void append_a8(std::string& out, std::string_view label) {
  label = label.substr(0, std::min<std::size_t>(label.size(), 8));
  out += label;
  out.append(8 - label.size(), ' ');
}

// Values are right-justified in 5 columns but never cut, so 123456 takes 6.
void append_i5(std::string& out, std::int32_t value) {
  const std::string digits = std::to_string(value);
  if (digits.size() < 5) out.append(5 - digits.size(), ' ');
  out += digits;
}

// The state is cleared before the write so that an earlier failure does not block it, and cleared
// again afterwards; a failed write is recorded on the stream.
void write_recording_failure(std::ostream& out, std::string_view text) {
  out.clear();
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) record_write_failure(out);
  out.clear();
}

namespace {

// Writes the items in groups of `per_line`, each group one line.
template <class T, class Append>
void write_fixed_lines(std::ostream& out, std::span<const T> items, std::size_t per_line, Append append) {
  std::string field;
  for (std::size_t i = 0; i < items.size(); ++i) {
    field.clear();
    append(field, items[i]);
    write_recording_failure(out, field);
    // A newline follows every per_line items and the last item, so an empty span writes nothing.
    if ((i + 1) % per_line == 0 || i + 1 == items.size()) write_recording_failure(out, "\n");
  }
}

}  // namespace

void write_a8_line(std::ostream& out, std::span<const std::string> labels) {
  write_fixed_lines(out, labels, 8, [](std::string& f, const std::string& l) { append_a8(f, l); });
}

void write_i5_line(std::ostream& out, std::span<const std::int32_t> values) {
  write_fixed_lines(out, values, 16, [](std::string& f, std::int32_t v) { append_i5(f, v); });
}

void write_e10p3_line(std::ostream& out, std::span<const double> values) {
  write_fixed_lines(out, values, 8, [](std::string& f, double v) { append_e10p3(f, v); });
}

// jlo is the 1-based guess on entry and the bracket on return: 0 below the first entry, n at or
// above the last. A guess outside 1..n bisects the whole table; otherwise steps double away from
// the guess until x is bracketed, then bisection narrows it. For the table {1,2,3,4,5}, x 3.5 and
// jlo 1, the doubling stops at bracket (2,4) and bisection yields 3.
void hunt(std::span<const double> table, std::size_t& jlo, double x) {
  const std::int64_t n = static_cast<std::int64_t>(table.size());
  if (n == 0) return;
  auto t = [&](std::int64_t i) { return table[static_cast<std::size_t>(i - 1)]; };  // 1-based
  const bool ascending = t(1) < t(n);
  // x lies above entry i: at or above it in an ascending table, below it in a descending one.
  auto above = [&](std::int64_t i) { return ascending ? x >= t(i) : x < t(i); };

  // The guess as a signed 32-bit value, as the table positions are counted.
  const std::int64_t g = static_cast<std::int32_t>(static_cast<std::uint32_t>(jlo));
  std::int64_t lo = 0;
  std::int64_t hi = n + 1;
  if (g >= 1 && g <= n) {
    std::int64_t inc = 1;
    if (above(g)) {
      lo = g;
      hi = g + 1;
      while (hi <= n && above(hi)) {
        lo = hi;
        inc *= 2;
        hi = lo + inc;
      }
      if (hi > n) hi = n + 1;
    } else {
      // A first-entry guess with x below it returns 0 at once.
      if (g == 1) {
        jlo = 0;
        return;
      }
      hi = g;
      lo = g - 1;
      while (!above(lo)) {
        hi = lo;
        inc *= 2;
        // Once a step would pass the start of the table, lo becomes 0, so the bisection covers the
        // table from its start.
        if (hi - inc < 1) {
          lo = 0;
          break;
        }
        lo = hi - inc;
      }
    }
  }
  while (hi - lo >= 2) {
    const std::int64_t mid = (hi + lo) / 2;
    if (ascending ? t(mid) < x : !(t(mid) < x)) lo = mid;
    else hi = mid;
  }
  jlo = static_cast<std::size_t>(lo);
}

}  // namespace quarvo
