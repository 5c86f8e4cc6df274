#pragma once
// Fixed-format deck reading: the buffered line reader, the three line-reading
// operations and the field parsers. Columns are byte positions counted from 1;
// a field that cuts a multi-byte character counts as blank. The field parsers
// never fail: what they cannot read gives 0, 0.0 or false.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarvo/error.hpp"

namespace quarvo {

// A line reader over a deck held in memory or in a file (8192-byte buffer).
class LineReader {
 public:
  static constexpr std::size_t buffer_size = 8192;
  // Longest line accepted (bytes, line end included): a deck without line
  // ends must not grow one line without limit.
  static constexpr std::size_t max_line_bytes = std::size_t{1} << 20;

  static LineReader over_bytes(std::string_view bytes);
  // A regular file (a symbolic link followed). The error's message is the
  // operating system's, or "{kind}, not a regular file" for a named pipe, a
  // device or a socket, which are refused before any read (and without waiting).
  static Result<LineReader> open_file(const std::filesystem::path& path);

  // Names the deck in the errors of a line: over-long, or not UTF-8 text.
  void set_name(std::string name) { name_ = std::move(name); }
  const std::string& name() const noexcept { return name_; }

  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&& other) noexcept;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The line primitive: replaces `out` with the bytes up to and including the
  // next line feed (or up to the end of the input). Returns false, with `out`
  // empty, at the end of the input. Fails on a read error, on bytes that are
  // not valid UTF-8 (naming the deck, the line and the first such byte), or on
  // a line longer than max_line_bytes.
  Result<bool> read_line(std::string& out);
  // The same without the UTF-8 check.
  Result<bool> read_raw_line(std::string& out);
  // Lines returned so far: the 1-based number of the line read last.
  std::size_t lines_read() const noexcept { return lines_read_; }

 private:
  LineReader() = default;
  Result<bool> fill();
  std::unexpected<Error> too_long() const;
  // The error for the line just read, whose byte `at` (0-based) begins no valid UTF-8 character.
  std::unexpected<Error> not_utf8(std::string_view line, std::size_t at) const;

  std::string_view memory_;         // deck in memory (read in place)
  std::size_t pos_ = 0;             // position in memory_ or buffer_
  std::FILE* file_ = nullptr;       // deck on disk
  std::unique_ptr<char[]> buffer_;  // file buffer
  std::size_t buffer_len_ = 0;
  bool from_file_ = false;
  std::string name_ = "input";  // deck name for messages
  std::size_t lines_read_ = 0;  // lines returned so far
};

bool is_unicode_whitespace(char32_t c);
bool is_valid_utf8(std::string_view bytes);
// The offset of the first byte that begins no valid UTF-8 character (a stray
// continuation byte, a cut or overlong sequence, a surrogate, a value beyond
// U+10FFFF); nullopt for valid text.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
// The message for line `line` (1-based) of deck `deck` whose byte `at`
// (0-based) begins no valid UTF-8 character.
std::string not_utf8_message(std::string_view deck, std::size_t line, std::string_view bytes, std::size_t at);
// The bytes as UTF-8 text, each maximal invalid sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Whether a path holds a NUL byte, which no file name can: the system reads a
// path only up to its first NUL, and would open another file.
bool holds_nul(std::string_view path);
// A path as a message shows it: utf8_lossy, a NUL byte written as \0 (a
// message is cut at a NUL where it reaches C or Python).
std::string path_for_message(std::string_view path);
// Whether two texts are equal when ASCII letters are compared without their case.
bool ascii_iequals(std::string_view a, std::string_view b);
// Trims Unicode white space at both ends (the text must be valid UTF-8).
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);
// Splits at runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view text);
// Bytes [begin, end) of a line, cut at its end; nullopt when `begin` is at or
// beyond the end or when a boundary falls inside a multi-byte character.
std::optional<std::string_view> byte_field(std::string_view line, std::size_t begin, std::size_t end);

// The number syntax of the decks: optional sign, digits with at most one
// decimal point (5. and .5 are numbers), optional exponent E/e; inf, infinity
// and nan in any letter case. No D exponent, no inner blanks.
std::optional<double> parse_f64(std::string_view token);
// Optional + or -, then decimal digits, within the signed 32-bit range.
std::optional<std::int32_t> parse_i32(std::string_view token);
// Optional +, then decimal digits (unsigned counts).
std::optional<std::uint64_t> parse_count(std::string_view token);

// The next line without its line end (LF, then CR); empty at the end of the input.
Result<std::string> next_line(LineReader& reader);
// The same, nothing at the end of the input.
Result<std::optional<std::string>> next_line_if_any(LineReader& reader);
Status skip_line(LineReader& reader);
// `skipped`, when given, counts the tokens passed over as not numbers.
Result<std::vector<double>> read_f64_array(LineReader& reader, std::size_t n, std::size_t* skipped = nullptr);
Status read_boxf_multiline(LineReader& reader, std::array<double, 25>& values, std::size_t n);

std::vector<double> parse_f64s(std::string_view text);
double parse_e_field(std::string_view text);

struct RateLine {
  std::uint64_t continuation_count = 0;
  std::uint64_t reaction = 0;
  double first = 0.0;
  double second = 0.0;
};
RateLine parse_rate_line(std::string_view line);

std::vector<std::int32_t> parse_fixed_i32s(std::string_view line, std::size_t start, std::size_t width,
                                           std::size_t count);
std::array<double, 14> parse_fixed_f64s_fw(std::string_view line);
std::array<bool, 5> parse_fortran_logicals(std::string_view line);

}  // namespace quarvo
