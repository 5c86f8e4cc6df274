#pragma once
// The mutations of the fuzzer: bytes flipped, lines dropped, duplicated or cut,
// numbers replaced by huge, negative, NaN, infinite, empty or garbage fields,
// line ends changed, invalid UTF-8, long lines, lines moved, and for a
// fixed-column layout a field rewritten in its columns. Deterministic for a
// seed.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quarvo/parse.hpp"

namespace quarvo::fuzz {

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

inline std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

// Columns of a fixed-column field: 0-based first byte and width.
struct Columns {
  std::size_t begin;
  std::size_t width;
};

class Mutator {
 public:
  // `columns`: the fields of a fixed-column layout, rewritten in place as well.
  explicit Mutator(std::uint64_t seed, std::vector<Columns> columns = {}) : rng_(seed), columns_(std::move(columns)) {}

  std::string mutate(const std::string& input) {
    std::string text = input;
    const int rounds = 1 + pick(3);
    for (int r = 0; r < rounds; ++r) text = once(text);
    return text;
  }

 private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string field() {
    static const char* const fields[] = {"1e308", "-1e308", "1e999", "-5",   "-0.0",    "0",          "nan",
                                         "-nan",  "inf",    "-inf",  "",     "   ",     "x",          "1.0D-05",
                                         "99999", "-99999", "+",     ".",    "1e-320",  "2147483648", "-1",
                                         "1",     "78",     "7",     "\xff", "\xc3\xa9"};
    return fields[pick(std::size(fields))];
  }

  // Replaces a number-like token of a line by a strange field.
  std::string replace_number(std::string line) {
    std::vector<std::pair<std::size_t, std::size_t>> tokens;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == ' ' || line[i] == '\n' || line[i] == '\r') {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\n' && line[j] != '\r') ++j;
      tokens.emplace_back(i, j - i);
      i = j;
    }
    if (tokens.empty()) return line;
    auto [at, len] = tokens[pick(tokens.size())];
    std::string f = field();
    if (f.size() < len && pick(2)) f = std::string(len - f.size(), ' ') + f;  // keep fixed columns
    return line.substr(0, at) + f + line.substr(at + len);
  }

  // One field of the layout holds a strange value, right-aligned in its
  // columns (a longer one pushes the rest of the line on).
  std::string rewrite_field(std::string line) {
    static const char* const numbers[] = {"-95.0", "95.0", "-30", "30", "100", "-100", "1e30", "-1e30", "0.5"};
    std::string end;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      end.insert(end.begin(), line.back());
      line.pop_back();
    }
    const Columns c = columns_[pick(columns_.size())];
    std::string f = pick(3) == 0 ? numbers[pick(std::size(numbers))] : field();
    if (f.size() < c.width) f = std::string(c.width - f.size(), ' ') + f;
    if (line.size() < c.begin + c.width) line.resize(c.begin + c.width, ' ');
    return line.substr(0, c.begin) + f + line.substr(c.begin + c.width) + end;
  }

  std::string once(const std::string& text) {
    auto lines = split_lines(text);
    if (lines.empty()) lines.push_back("\n");
    const std::size_t l = pick(lines.size());
    switch (pick(columns_.empty() ? 11 : 14)) {
      case 0: {  // flip a byte
        std::string t = text;
        if (!t.empty()) t[pick(t.size())] ^= static_cast<char>(1 << pick(8));
        return t;
      }
      case 1:
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(l));
        break;
      case 2:
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(l), lines[l]);
        break;
      case 3:
        lines.resize(l);
        break;  // cut
      case 4:
      case 5:
      case 6:
        lines[l] = replace_number(lines[l]);
        break;
      case 7: {  // line end changed
        std::string& s = lines[l];
        if (!s.empty() && s.back() == '\n') {
          s.pop_back();
          static const char* const ends[] = {"\r\n", "\r", "", "\r\r\n", "\n\n"};
          s += ends[pick(std::size(ends))];
        }
        break;
      }
      case 8:
        lines[l].insert(pick(lines[l].size() + 1), 1, static_cast<char>(0x80 + pick(0x80)));
        break;
      case 9: {  // a longer or cut line
        if (pick(50) == 0) lines[l] = std::string(LineReader::max_line_bytes + 1, '7') + "\n";
        else lines[l] = lines[l].substr(0, pick(lines[l].size() + 1)) + (pick(2) ? "\n" : "");
        break;
      }
      case 10: {  // a line from elsewhere
        lines[l] = lines[pick(lines.size())];
        break;
      }
      default:
        lines[l] = rewrite_field(lines[l]);
        break;
    }
    return join(lines);
  }

  std::mt19937_64 rng_;
  std::vector<Columns> columns_;
};

}  // namespace quarvo::fuzz
