#pragma once
// Fixed-format lines of the printed records (A8 labels, I5 integers, E10.3
// numbers, each list as a block of fixed-width lines ended by "\n") and the
// search of a monotone table.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace quarvo {

// A8 field: the label's first 8 bytes, left-aligned and blank-padded to 8.
void append_a8(std::string& out, std::string_view label);
// I5 field: the integer right-aligned in 5 columns; a longer number is written whole.
void append_i5(std::string& out, std::int32_t value);

// Write the list as fixed-width fields, 8 labels, 16 integers or 8 E10.3
// numbers to a line; a short last group makes a short line; an empty list
// writes nothing. Every item and line end is attempted whatever became of the
// ones before; a failure is recorded on the stream (record_write_failure).
void write_a8_line(std::ostream& out, std::span<const std::string> labels);
void write_i5_line(std::ostream& out, std::span<const std::int32_t> values);
void write_e10p3_line(std::ostream& out, std::span<const double> values);

// Writes `text`, whatever the stream's state: its error state is cleared
// before and after, so that the next write is attempted too, and a failure is
// recorded on the stream for the writer's owner to report.
void write_recording_failure(std::ostream& out, std::string_view text);

// Finds the interval of a monotone table that holds x. `jlo` is a 1-based
// guess on entry and, on return, the 1-based position of the entry at the
// lower end of the interval (0: before the first entry, table size: after the
// last). A guess outside 1..size starts a plain bisection; an empty table
// leaves `jlo` unchanged. A table whose first and last entries are equal is
// searched as descending.
void hunt(std::span<const double> table, std::size_t& jlo, double x);

}  // namespace quarvo
