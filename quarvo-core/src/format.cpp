#include "quarvo/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "quarvo/error.hpp"

namespace quarvo {
namespace {

// Shortest round-trip digits and decimal exponent of a finite, non-zero value:
// value = 0.d1d2d3... * 10^(exp10 + 1) with digits "d1d2d3...".
struct Decimal {
  std::string digits;
  int exp10;  // exponent of the first digit
};

Decimal shortest_decimal(double magnitude) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = sci.find('e');
  Decimal d;
  for (char c : sci.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  d.exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  return d;
}

void append_exponent(std::string& out, int exp) { out += std::to_string(exp); }

}  // namespace

std::string format_plain(double value) {
  if (std::isnan(value)) return "NaN";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  double mag = std::fabs(value);
  if (std::isinf(mag)) return out + "inf";
  if (mag == 0.0) return out + "0";
  Decimal d = shortest_decimal(mag);
  const int n = static_cast<int>(d.digits.size());
  if (d.exp10 < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exp10 - 1), '0');
    out += d.digits;
  } else if (d.exp10 + 1 >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exp10 + 1 - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.exp10 + 1));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.exp10 + 1));
  }
  return out;
}

std::string format_exp(double value, int precision) {
  if (std::isnan(value)) return "NaN";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  double mag = std::fabs(value);
  if (std::isinf(mag)) return out + "inf";
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific, precision);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = sci.find('e');
  out += sci.substr(0, e);
  out.push_back('e');
  append_exponent(out, std::atoi(std::string(sci.substr(e + 1)).c_str()));
  return out;
}

std::string format_fixed(double value, int precision) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  return std::string(buf, static_cast<std::size_t>(res.ptr - buf));
}

void FormatArg::append_to(std::string& out, std::string_view spec) const {
  if (!spec.empty()) {
    // ":.Ne" (scientific) and ":.N" (fixed point) are the specs in use.
    const bool exp = !spec.empty() && spec.back() == 'e';
    const std::size_t digits_end = spec.size() - (exp ? 1 : 0);
    if (kind_ != Kind::Float || digits_end < 3 || spec.substr(0, 2) != ":.")
      internal_failure("format: unsupported spec {" + std::string(spec) + "}");
    for (char c : spec.substr(2, digits_end - 2))
      if (c < '0' || c > '9') internal_failure("format: unsupported spec {" + std::string(spec) + "}");
    int precision = std::atoi(std::string(spec.substr(2, digits_end - 2)).c_str());
    out += exp ? format_exp(f_, precision) : format_fixed(f_, precision);
    return;
  }
  switch (kind_) {
    case Kind::Signed: out += std::to_string(s_); break;
    case Kind::Unsigned: out += std::to_string(u_); break;
    case Kind::Float: out += format_plain(f_); break;
    case Kind::Text: out += text_; break;
  }
}

std::string format_text(std::string_view templ, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(templ.size() + 16 * args.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < templ.size(); ++i) {
    char c = templ[i];
    if (c == '{' && i + 1 < templ.size() && templ[i + 1] == '{') {
      out.push_back('{');
      ++i;
    } else if (c == '}' && i + 1 < templ.size() && templ[i + 1] == '}') {
      out.push_back('}');
      ++i;
    } else if (c == '{') {
      auto close = templ.find('}', i);
      if (close == std::string_view::npos || next == args.end())
        internal_failure("format: bad template " + std::string(templ));
      next->append_to(out, templ.substr(i + 1, close - i - 1));
      ++next;
      i = close;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace quarvo
