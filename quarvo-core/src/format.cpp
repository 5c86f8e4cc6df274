/*
 * Turns doubles, integers and text into strings for a brace template formatter. Numbers come from
 * std::to_chars: shortest round-trip digits when no precision is given, else fixed or exponent
 * forms with that many decimals; NaN, inf and the minus sign are handled before the digits.
 * format_text picks each placeholder's argument, and FormatArg::append_to parses its spec and pads
 * the body. A malformed template or spec throws through internal_failure.
 */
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

// Shortest scientific to_chars without the point: 1234.5 gives "1.2345e+03", so digits "12345" and
// exp10 3.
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
  // NaN has already returned unsigned; -0.0 keeps its sign and prints "-0".
  if (std::signbit(value)) out.push_back('-');
  double mag = std::fabs(value);
  if (std::isinf(mag)) return out + "inf";
  if (mag == 0.0) return out + "0";
  Decimal d = shortest_decimal(mag);
  const int n = static_cast<int>(d.digits.size());
  // 0.00123 (digits "123", exp10 -3) gives "0.00123"; 150000 (digits "15", exp10 5) pads four
  // zeros; 12.5 (digits "125", exp10 1) splits after "12".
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

namespace {

// The exponent form with the given letter: mantissa digits, letter, exponent
// without plus sign or padding.
std::string exp_form(double value, int precision, char letter) {
  if (std::isnan(value)) return "NaN";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  double mag = std::fabs(value);
  if (std::isinf(mag)) return out + "inf";
  char buf[512];
  // A negative precision asks for the shortest digits; a text too long for the buffer sets ec and
  // fails.
  auto res = precision < 0 ? std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific)
                           : std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific, precision);
  if (res.ec != std::errc()) internal_failure("format: precision " + std::to_string(precision) + " too large");
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = sci.find('e');
  out += sci.substr(0, e);
  out.push_back(letter);
  // atoi drops the exponent's plus sign and padding: "1.5e+03" becomes "1.5e3".
  append_exponent(out, std::atoi(std::string(sci.substr(e + 1)).c_str()));
  return out;
}

}  // namespace

std::string format_exp(double value, int precision) { return exp_form(value, precision, 'e'); }

std::string format_short(double value) {
  const double mag = std::fabs(value);
  // Zero and magnitudes in [1e-3, 1e7) print plainly; all others, NaN and inf included, take the
  // shortest exponent form.
  return value == 0.0 || (mag >= 1e-3 && mag < 1e7) ? format_plain(value) : format_exp(value, -1);
}

std::string format_exp_upper(double value, int precision) { return exp_form(value, precision, 'E'); }

std::string format_exp_apart(double value, double bound, int precision) {
  // 16 decimals (17 digits) tell any two doubles apart.
  constexpr int kDistinctDecimals = 16;
  // Adds decimals until the text reads back unequal to bound: 1.00001 against 1.0 from precision 2
  // reads 1.0 up to 4 decimals and returns "1.00001e0" at 5.
  for (int p = precision;; ++p) {
    std::string text = format_exp(value, p);
    // A value equal to bound or one that is not finite returns its first text.
    if (value == bound || !std::isfinite(value) || p >= kDistinctDecimals) return text;
    double read = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), read);
    if (read != bound) return text;
  }
}

std::string format_fixed(double value, int precision) {
  if (std::isnan(value)) return "NaN";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  double mag = std::fabs(value);
  if (std::isinf(mag)) return out + "inf";
  // The largest double has 309 integral digits.
  std::string buf(static_cast<std::size_t>(330 + precision), '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), mag, std::chars_format::fixed, precision);
  if (res.ec != std::errc()) internal_failure("format: precision " + std::to_string(precision) + " too large");
  out.append(buf.data(), res.ptr);
  return out;
}

// A sign column, three decimals and an upper-case E: -1234.5 is a tie between 1.234 and 1.235 and
// gives "-1.234E+03"; non-finite values give ten asterisks, and both zeros give an unsigned zero.
void append_e10p3(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "**********";
    return;
  }
  if (value == 0.0) {
    out += " 0.000E+00";
    return;
  }
  // to_chars rounds the exact binary value, ties to even, and writes the
  // exponent with its sign and at least two digits: "1.234e+03", "4.941e-324".
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 3);
  out.push_back(value < 0.0 ? '-' : ' ');
  for (const char* p = buf; p != res.ptr; ++p) out.push_back(*p == 'e' ? 'E' : *p);
}

std::string fmt_e10p3(double value) {
  std::string out;
  append_e10p3(out, value);
  return out;
}

namespace {

// A placeholder's format: [<|>][0][width][.precision][e|E].
struct Spec {
  char align = 0;  // '<', '>' or 0 for the kind's default
  bool zero = false;
  std::size_t width = 0;
  // -1 means no precision was given.
  int precision = -1;
  char type = 0;  // 'e', 'E' or 0
};

// Parts are read in fixed order, each optional, and leftovers fail: ">08.3e" gives '>', the zero
// flag, width 8, precision 3 and 'e'; the first '0' after the alignment is the flag.
Spec parse_spec(std::string_view spec) {
  Spec out;
  auto bad = [&] { internal_failure("format: unsupported spec {:" + std::string(spec) + "}"); };
  std::size_t i = 0;
  auto digits = [&](std::size_t& value) {
    std::size_t start = i;
    while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9')
      value = value * 10 + static_cast<std::size_t>(spec[i++] - '0');
    return i > start;
  };
  if (i < spec.size() && (spec[i] == '<' || spec[i] == '>')) out.align = spec[i++];
  if (i < spec.size() && spec[i] == '0') {
    out.zero = true;
    ++i;
  }
  digits(out.width);
  if (i < spec.size() && spec[i] == '.') {
    ++i;
    std::size_t p = 0;
    // A point needs digits, and a precision above 400 fails.
    if (!digits(p) || p > 400) bad();
    out.precision = static_cast<int>(p);
  }
  if (i < spec.size() && (spec[i] == 'e' || spec[i] == 'E')) out.type = spec[i++];
  if (i != spec.size()) bad();
  return out;
}

// Pads `body` to the placeholder's width: on the left for right alignment, with
// zeros after the sign when asked.
void append_padded(std::string& out, std::string_view body, const Spec& spec, bool right_by_default) {
  if (body.size() >= spec.width) {
    out += body;
    return;
  }
  const std::size_t pad = spec.width - body.size();
  const bool right = spec.align == '>' || (spec.align == 0 && right_by_default);
  // Zero padding applies only to numbers without explicit alignment and goes after the minus:
  // "-12" at width 6 gives "-00012".
  if (spec.zero && spec.align == 0 && right_by_default) {
    std::size_t sign = !body.empty() && body[0] == '-' ? 1 : 0;
    out += body.substr(0, sign);
    out.append(pad, '0');
    out += body.substr(sign);
  } else if (right) {
    out.append(pad, ' ');
    out += body;
  } else {
    out += body;
    out.append(pad, ' ');
  }
}

}  // namespace

void FormatArg::append_to(std::string& out, std::string_view spec_text) const {
  const Spec spec = parse_spec(spec_text);
  auto bad = [&] { internal_failure("format: unsupported spec {:" + std::string(spec_text) + "}"); };
  std::string body;
  switch (kind_) {
    case Kind::Signed:
    case Kind::Unsigned:
      // Integers take no precision or exponent type.
      if (spec.precision >= 0 || spec.type != 0) bad();
      body = kind_ == Kind::Signed ? std::to_string(s_) : std::to_string(u_);
      break;
    case Kind::Float:
      // The exponent type wins over precision; precision alone gives fixed decimals, so {:.2} on
      // 3.14159 gives "3.14".
      if (spec.type == 'e') body = format_exp(f_, spec.precision);
      else if (spec.type == 'E') body = format_exp_upper(f_, spec.precision);
      else if (spec.precision >= 0) body = format_fixed(f_, spec.precision);
      else body = format_plain(f_);
      break;
    case Kind::Text:
      if (spec.precision >= 0 || spec.type != 0 || spec.zero) bad();
      // Text pads on the right unless '>' is given, and rejects the zero flag, precision and type.
      append_padded(out, text_, spec, false);
      return;
  }
  append_padded(out, body, spec, true);
}

std::string format_text(std::string_view templ, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(templ.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    char c = templ[i];
    // Doubled braces give one literal brace; a lone '}' is copied as is.
    if (c == '{' && i + 1 < templ.size() && templ[i + 1] == '{') {
      out.push_back('{');
      ++i;
    } else if (c == '}' && i + 1 < templ.size() && templ[i + 1] == '}') {
      out.push_back('}');
      ++i;
    } else if (c == '{') {
      // A placeholder ends at the next '}', so no spec can hold a brace; an unclosed '{' fails.
      auto close = templ.find('}', i);
      if (close == std::string_view::npos) internal_failure("format: bad template " + std::string(templ));
      std::string_view inner = templ.substr(i + 1, close - i - 1);
      auto colon = inner.find(':');
      std::string_view position = inner.substr(0, colon);
      // An empty position takes the next argument in order; an explicit one leaves the counter
      // alone, so "{1} {}" writes argument 1 then argument 0.
      std::size_t which = next;
      if (position.empty()) {
        ++next;
      } else {
        which = 0;
        for (char d : position) {
          if (d < '0' || d > '9') internal_failure("format: bad template " + std::string(templ));
          which = which * 10 + static_cast<std::size_t>(d - '0');
        }
      }
      // Positions at or past the argument count fail.
      if (which >= args.size()) internal_failure("format: bad template " + std::string(templ));
      args.begin()[which].append_to(out,
                                    colon == std::string_view::npos ? std::string_view{} : inner.substr(colon + 1));
      i = close;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace quarvo
