/*
 * Reads deck text one line at a time, either from bytes in memory or from a regular file, and
 * supplies the text and number helpers that turn those lines into values.
 * LineReader::read_raw_line returns each line with its newline, refilling a fixed buffer for files
 * and capping a line at max_line_bytes. read_line adds a UTF-8 check on top of it, and next_line
 * and the array readers strip or split what it returns. The field parsers cut fixed byte columns
 * with byte_field, trim them with the Unicode-aware trim and parse them with parse_f64 or
 * parse_i32. Most of them read an absent or unparseable field as zero.
 */
#include "quarvo/parse.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quarvo/format.hpp"

namespace quarvo {

// ---------------------------------------------------------------- line reader

LineReader LineReader::over_bytes(std::string_view bytes) {
  // The reader keeps only a view of `bytes`, so the caller's buffer must outlive it.
  LineReader r;
  r.memory_ = bytes;
  return r;
}

namespace {

std::unexpected<Error> os_error(int code) {
  return fail(Error::from_os(std::error_code(code, std::generic_category())));
}

// What a file that is not a regular one is, for the message refusing it.
const char* file_kind(mode_t mode) {
  // Checked in this order; any other non-regular type falls through to the generic wording.
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace

Result<LineReader> LineReader::open_file(const std::filesystem::path& path) {
  // A path with an embedded NUL would be cut short by c_str() and open a different file, so it is
  // refused before the call.
  if (holds_nul(path.native())) return fail("an invalid path: it holds a NUL byte");
  // Opened without waiting, so that a named pipe cannot block the open until
  // a writer comes; on a regular file the flag changes nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved before close(), which may overwrite it.
    const int code = errno;
    ::close(fd);
    return os_error(code);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A directory opens on Linux but cannot be read; report it as the OS would.
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    // Pipes, devices and sockets are refused even though the non-blocking open succeeded on them.
    return fail(fmt("{}, not a regular file", file_kind(st.st_mode)));
  }
  // On success the FILE owns the descriptor and fclose closes both. On failure the descriptor is
  // still open and must be closed here.
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    const int code = errno;
    ::close(fd);
    return os_error(code);
  }
  LineReader r;
  // from_file_ selects the buffered path in read_raw_line. Only file readers allocate a buffer.
  r.from_file_ = true;
  r.file_ = f;
  r.buffer_ = std::make_unique<char[]>(buffer_size);
  return r;
}

// file_ is exchanged to null so the moved-from reader's destructor does not close the stream now
// owned here.
LineReader::LineReader(LineReader&& other) noexcept
    : memory_(other.memory_),
      pos_(other.pos_),
      file_(std::exchange(other.file_, nullptr)),
      buffer_(std::move(other.buffer_)),
      buffer_len_(other.buffer_len_),
      from_file_(other.from_file_),
      name_(std::move(other.name_)),
      lines_read_(other.lines_read_) {}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    // The stream this reader holds is closed before it takes the other's. The self-move guard
    // keeps it from closing its own stream.
    if (file_ != nullptr) std::fclose(file_);
    memory_ = other.memory_;
    pos_ = other.pos_;
    file_ = std::exchange(other.file_, nullptr);
    buffer_ = std::move(other.buffer_);
    buffer_len_ = other.buffer_len_;
    from_file_ = other.from_file_;
    name_ = std::move(other.name_);
    lines_read_ = other.lines_read_;
  }
  return *this;
}

LineReader::~LineReader() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<bool> LineReader::fill() {
  buffer_len_ = std::fread(buffer_.get(), 1, buffer_size, file_);
  pos_ = 0;
  // Zero bytes with the error flag set is a read failure, reported with errno or EIO when errno is
  // zero. Zero bytes without it is end of file (false). A short read that still got bytes returns
  // true.
  if (buffer_len_ == 0 && std::ferror(file_))
    return fail(Error::from_os(std::error_code(errno ? errno : EIO, std::generic_category())));
  return buffer_len_ > 0;
}

std::unexpected<Error> LineReader::too_long() const {
  // lines_read_ counts only completed lines, so the line being read is lines_read_ + 1.
  return fail(fmt("{}: line {} is longer than {} bytes", name_, lines_read_ + 1, max_line_bytes));
}

Result<bool> LineReader::read_raw_line(std::string& out) {
  out.clear();
  if (!from_file_) {
    // Memory path example: "ab\ncd" yields "ab\n" (end 3), then "cd" (end 5, no newline), then
    // false once pos_ reaches 5.
    if (pos_ >= memory_.size()) return false;
    auto nl = memory_.find('\n', pos_);
    std::size_t end = nl == std::string_view::npos ? memory_.size() : nl + 1;
    // The limit includes the newline byte.
    if (end - pos_ > max_line_bytes) return too_long();
    out.assign(memory_.substr(pos_, end - pos_));
    pos_ = end;
    ++lines_read_;
    return true;
  }
  // A line may span several buffer fills; each pass appends the piece up to a newline or the end
  // of the buffer.
  for (;;) {
    if (pos_ >= buffer_len_) {
      QUARVO_TRY_ASSIGN(const bool more, fill());
      if (!more) {
        // At end of file a final line without a newline is still returned, and counted, if any
        // bytes were gathered.
        if (out.empty()) return false;
        ++lines_read_;
        return true;
      }
    }
    const char* start = buffer_.get() + pos_;
    const void* nl = std::memchr(start, '\n', buffer_len_ - pos_);
    const std::size_t len =
        nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : buffer_len_ - pos_;
    // Checked before appending, so `out` never grows past max_line_bytes.
    if (out.size() + len > max_line_bytes) return too_long();
    out.append(start, len);
    pos_ += len;
    if (nl != nullptr) {
      ++lines_read_;
      return true;
    }
  }
}

std::string not_utf8_message(std::string_view deck, std::size_t line, std::string_view bytes, std::size_t at) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The offending byte is shown as two uppercase hex digits and its column is 1-based in bytes; a
  // byte 0xC3 at offset 4 reads "byte 0xC3 in column 5".
  const auto byte = static_cast<unsigned char>(bytes[at]);
  const char hex[] = {kHex[byte >> 4], kHex[byte & 0xF], '\0'};
  return fmt("{}: line {} is not valid UTF-8 text (byte 0x{} in column {})", deck, line, hex, at + 1);
}

std::unexpected<Error> LineReader::not_utf8(std::string_view line, std::size_t at) const {
  // lines_read_ was already incremented for this line, so it is its own number.
  return fail(not_utf8_message(name_, lines_read_, line, at));
}

Result<bool> LineReader::read_line(std::string& out) {
  QUARVO_TRY_ASSIGN(const bool got, read_raw_line(out));
  if (got)
    if (const auto at = first_invalid_utf8(out)) return not_utf8(out, *at);
  return got;
}

// ------------------------------------------------------------------ text

namespace {

// Decodes one character of UTF-8 starting at `i`; advances `i`. A malformed or
// cut sequence reads as one U+FFFD (never white space) per byte, so that text
// which is not valid UTF-8 is never walked past its end.
char32_t decode(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // Lead bytes 0x80–0xBF give extra 0 and so fall into the U+FFFD branch. The bound i + extra <
  // s.size() requires every continuation byte to lie inside `s`.
  const std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  bool whole = extra != 0 && i + extra < s.size();
  for (std::size_t k = 1; whole && k <= extra; ++k) whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  if (!whole) {
    ++i;
    return 0xFFFD;
  }
  // 0x3F >> extra keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07. For C3 A9 it gives
  // (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = c & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += extra + 1;
  return cp;
}

// Start of the character that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Requires end > 0. It steps back over continuation bytes but never before 0.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool is_char_boundary(std::string_view s, std::size_t i) {
  // Positions at or past the end count as boundaries, so a field may end there.
  return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A–Z are folded; other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_unicode_whitespace(char32_t c) {
  // Covers tab through carriage return, space, NEL, no-break space and the Unicode space, line and
  // paragraph separators.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    char32_t cp;
    // C0, C1, F5–FF and lone continuation bytes land in the else branch and are invalid at once.
    // Starting two-byte leads at C2 already excludes two-byte overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return i;
    }
    // A sequence cut off by the end of the string is invalid at its lead byte; E2 82 at the end
    // returns the offset of E2.
    if (i + extra >= n) return i;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += extra + 1;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view s) { return !first_invalid_utf8(s); }

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::string path_for_message(std::string_view path) {
  std::string shown;
  shown.reserve(path.size());
  for (char c : path) {
    // NUL bytes are shown as the two characters backslash and zero, then any invalid UTF-8 is
    // replaced.
    if (c == '\0') shown += "\\0";
    else shown.push_back(c);
  }
  return utf8_lossy(shown);
}

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must fall in;
    // the narrower ranges exclude overlong forms, surrogates and values
    // beyond U+10FFFF.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Any other lead byte keeps len 0 and becomes one replacement consuming one byte.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    std::size_t good = 1;  // bytes of the sequence that are valid so far
    // Stops at the first byte that breaks the sequence or at the end of `s`; the valid prefix read
    // so far is replaced by a single U+FFFD.
    while (len != 0 && good < len && i + good < n) {
      const unsigned char cc = static_cast<unsigned char>(s[i + good]);
      const bool ok = good == 1 ? (cc >= lo && cc <= hi) : (cc & 0xC0) == 0x80;
      if (!ok) break;
      ++good;
    }
    if (len != 0 && good == len) out.append(s.substr(i, len));
    else out.append(kReplacement);
    // Example: F0 9F 41 gives good 2, so one U+FFFD covers F0 9F and the loop resumes at 'A'.
    i += good;
  }
  return out;
}

std::string_view trim_end(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0) {
    // Steps back one character at a time; malformed bytes decode to U+FFFD, which is not white
    // space, so trimming stops there.
    std::size_t start = previous_start(s, e);
    std::size_t probe = start;
    // The character must end exactly at `e`; otherwise the last byte is a stray one.
    if (!is_unicode_whitespace(decode(s, probe)) || probe != e) break;
    e = start;
  }
  return s.substr(0, e);
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t next = b;
    // Leading white space is skipped character by character before the end is trimmed.
    if (!is_unicode_whitespace(decode(s, next))) break;
    b = next;
  }
  return trim_end(s.substr(b));
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0, token_start = 0;
  bool in_token = false;
  while (i < s.size()) {
    std::size_t here = i;
    // Tokens are views into `s` and are never empty; runs of white space act as one separator.
    bool ws = is_unicode_whitespace(decode(s, i));
    if (ws && in_token) {
      tokens.push_back(s.substr(token_start, here - token_start));
      in_token = false;
    } else if (!ws && !in_token) {
      token_start = here;
      in_token = true;
    }
  }
  if (in_token) tokens.push_back(s.substr(token_start));
  return tokens;
}

std::optional<std::string_view> byte_field(std::string_view line, std::size_t begin, std::size_t end) {
  // Returns bytes [begin, end), with end clamped to the line. A 12-byte line asked for (10, 15)
  // gives bytes 10 and 11. Nothing is returned when begin is past the line or a cut would split a
  // UTF-8 character.
  if (begin >= line.size()) return std::nullopt;
  end = std::min(end, line.size());
  if (end < begin || !is_char_boundary(line, begin) || !is_char_boundary(line, end)) return std::nullopt;
  return line.substr(begin, end - begin);
}

// ---------------------------------------------------------------- numbers

std::optional<double> parse_f64(std::string_view t) {
  if (t.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = t;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // These words are matched before the grammar check, case-insensitively and with any sign,
  // because the check below admits only digits.
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (ascii_iequals(body, "nan")) {
    // The sign applies to a NaN too: "-nan" has its sign bit set.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }

  // Validate the grammar: digits [. digits] [(e|E) [sign] digits], >= 1 mantissa digit.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  // Digits on either side of the point count, so ".5" and "5." are accepted but "." and "e3" are
  // not.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0.0;
  // The sign was stripped above because from_chars rejects a leading '+'; it is applied again on
  // return.
  auto res = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the sign of the decimal exponent of
    // the first significant digit decides. Digit counts are bounded by the
    // token's length; the written exponent saturates far beyond any of them, so
    // the sum cannot overflow.
    constexpr std::int64_t kExponentCap = 100000000000000000;  // 1e17: ten times it still fits
    // A value beyond double range becomes infinity or zero from the decimal exponent of its first
    // significant digit. For "123e400": int_digits 3, mag 2 + 400 = 402 > 0, infinity. For
    // "0.00012e-400": frac_zeros 3, mag -4 - 400, zero.
    std::int64_t int_digits = 0;                               // integer digits from the first significant one
    std::int64_t frac_zeros = 0;  // zeros after the point before the first significant digit
    bool seen_nonzero = false, after_point = false;
    std::size_t k = 0;
    for (; k < body.size() && body[k] != 'e' && body[k] != 'E'; ++k) {
      const char c = body[k];
      if (c == '.') {
        after_point = true;
      } else if (seen_nonzero) {
        if (!after_point) ++int_digits;
      } else if (c != '0') {
        seen_nonzero = true;
        if (!after_point) int_digits = 1;
      } else if (after_point) {
        ++frac_zeros;
      }
    }
    std::int64_t exp = 0;
    if (k < body.size()) {
      auto es = body.substr(k + 1);
      const bool eneg = !es.empty() && es[0] == '-';
      if (!es.empty() && (es[0] == '+' || es[0] == '-')) es.remove_prefix(1);
      // Saturating at kExponentCap keeps exp * 10 within int64 for any exponent length.
      for (char c : es) exp = std::min(exp * 10 + (c - '0'), kExponentCap);
      if (eneg) exp = -exp;
    }
    const std::int64_t mag = (int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1)) + exp;
    value = mag > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  // An underflowing negative input such as "-1e-999" gives -0.0.
  return negative ? -value : value;
}

std::optional<std::int32_t> parse_i32(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : t) {
    if (!is_digit(c)) return std::nullopt;
    // Stopping just above 2^31 keeps the int64 from overflowing on long inputs. 2147483648 passes
    // here and survives only when negated: "-2147483648" parses, "2147483648" is refused below.
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<std::uint64_t> parse_count(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  // A '-' fails the digit test; from_chars refuses values beyond uint64 and the ptr check refuses
  // trailing characters.
  if (t.empty() || !is_digit(t[0])) return std::nullopt;
  std::uint64_t v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// ------------------------------------------------------------ line operations

Result<std::optional<std::string>> next_line_if_any(LineReader& reader) {
  std::string line;
  QUARVO_TRY_ASSIGN(const bool got, reader.read_line(line));
  if (!got) return std::nullopt;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result<std::string> next_line(LineReader& reader) {
  QUARVO_TRY_ASSIGN(std::optional<std::string> line, next_line_if_any(reader));
  // End of input gives an empty string, the same as a blank line.
  return std::move(line).value_or(std::string());
}

Status skip_line(LineReader& reader) {
  std::string line;
  // End of input is not an error here, but a line that is not valid UTF-8 is.
  QUARVO_TRY(reader.read_line(line));
  return {};
}

Result<std::vector<double>> read_f64_array(LineReader& reader, std::size_t n, std::size_t* skipped) {
  std::vector<double> values;
  if (n == 0) return values;
  values.reserve(n);
  std::string line;
  for (;;) {
    QUARVO_TRY_ASSIGN(const bool got, reader.read_line(line));
    if (!got) return fail(fmt("unexpected EOF reading f64 array (got {}, need {})", values.size(), n));
    // Tokens are taken across as many lines as needed; ones after the n-th on the last line are
    // dropped. Unparseable tokens are counted in *skipped when it is given. End of input before n
    // values is an error.
    for (auto token : split_whitespace(line)) {
      if (auto v = parse_f64(token)) {
        values.push_back(*v);
        if (values.size() == n) return values;
      } else if (skipped != nullptr) {
        ++*skipped;
      }
    }
  }
}

Status read_boxf_multiline(LineReader& reader, std::array<double, 25>& values, std::size_t n) {
  if (n > values.size()) internal_failure(fmt("read_boxf_multiline: {} values asked of an array of 25", n));
  std::size_t stored = 0;
  while (stored < n) {
    // Past end of input next_line yields an empty line, whose fields all read as 0.0, so the loop
    // still ends.
    QUARVO_TRY_ASSIGN(const std::string line, next_line(reader));
    for (double v : parse_fixed_f64s_fw(line)) {
      // Values on a line beyond the n-th are dropped.
      if (stored == n) break;
      values[stored++] = v;
    }
  }
  return {};
}

// ------------------------------------------------------------ field parsers

std::vector<double> parse_f64s(std::string_view text) {
  std::vector<double> values;
  for (auto token : split_whitespace(text))
    if (auto v = parse_f64(token)) values.push_back(*v);
  return values;
}

double parse_e_field(std::string_view text) {
  std::string_view t = trim(text);
  // Empty or unparseable fields read as 0.0.
  if (t.empty()) return 0.0;
  if (t.find_first_of("eE") != std::string_view::npos) return parse_f64(t).value_or(0.0);
  std::string s(t);
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    char here = s[i], after = s[i + 1];
    // Inserts the missing 'e' before the first sign that follows a digit or point: "1.5-3" becomes
    // "1.5e-3" and "-1.5-3" becomes "-1.5e-3". A leading sign has no digit before it and is kept.
    if ((after == '+' || after == '-') && (is_digit(here) || here == '.')) {
      s.insert(i + 1, 1, 'e');
      break;
    }
  }
  return parse_f64(s).value_or(0.0);
}

RateLine parse_rate_line(std::string_view line) {
  RateLine r;
  auto field_text = [&](std::size_t first_col, std::size_t last_col) -> std::optional<std::string_view> {
    // Columns are 1-based and inclusive: (11, 20) reads bytes [10, 20). A field is read only when
    // the line reaches its last column; on a 25-byte line `second` keeps its default.
    if (line.size() < last_col) return std::nullopt;
    return byte_field(line, first_col - 1, last_col);
  };
  if (auto f = field_text(6, 6)) r.continuation_count = parse_count(trim(*f)).value_or(0);
  if (auto f = field_text(8, 10)) r.reaction = parse_count(trim(*f)).value_or(0);
  if (auto f = field_text(11, 20)) r.first = parse_e_field(*f);
  if (auto f = field_text(21, 30)) r.second = parse_e_field(*f);
  return r;
}

std::vector<std::int32_t> parse_fixed_i32s(std::string_view line, std::size_t start, std::size_t width,
                                           std::size_t count) {
  std::vector<std::int32_t> values(count, 0);
  for (std::size_t k = 0; k < count; ++k) {
    // Field k spans bytes [start + k·width, start + (k+1)·width). A missing or unparseable field
    // stays 0.
    auto f = byte_field(line, start + k * width, start + (k + 1) * width);
    if (f) values[k] = parse_i32(trim(*f)).value_or(0);
  }
  return values;
}

std::array<double, 14> parse_fixed_f64s_fw(std::string_view line) {
  std::array<double, 14> values{};
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Fourteen 5-byte fields starting at byte 10; field 0 is bytes 10–14 and field 13 is bytes
    // 75–79.
    auto f = byte_field(line, 10 + 5 * k, 15 + 5 * k);
    if (f) values[k] = parse_f64(trim(*f)).value_or(0.0);
  }
  return values;
}

std::array<bool, 5> parse_fortran_logicals(std::string_view line) {
  std::array<bool, 5> flags{};
  auto tokens = split_whitespace(line);
  for (std::size_t k = 0; k < flags.size() && k < tokens.size(); ++k) {
    std::string up(tokens[k]);
    for (char& c : up)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Only T, .T. and .TRUE. (any case) are true. Any other token, and any missing one among the
    // first five, is false.
    flags[k] = up == "T" || up == ".T." || up == ".TRUE.";
  }
  return flags;
}

}  // namespace quarvo
