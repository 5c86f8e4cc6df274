#pragma once
// The number forms the system prints, and a small template formatter.
//
// format_plain   : the shortest digits that read back to the same double,
//                  never with an exponent ("0.5", "1", "1e-20" -> "0.00000000000000000001");
//                  NaN is "NaN", infinities "inf" / "-inf".
// format_exp     : "{:.6e}" style: 5.000000e-1, 1.234500e4 (no plus sign, no
//                  exponent padding); format_exp_upper writes the letter E.
// format_exp_apart: format_exp, with more decimals where the value would
//                  otherwise print as the bound it is compared with.
// format_short   : format_plain from 1e-3 to below 1e7 (and for 0), else the
//                  exponent form with the shortest digits: "0.5", "1e-13", "1e300".
// format_fixed   : "{:.2}" style: fixed point with the given decimals.
// fmt_e10p3      : the ten-column Fortran E10.3 field: " 1.234E+03".
// format_text    : replaces each placeholder of a template by an argument:
//                  {} the next argument, {N} argument N (the implicit counter
//                  does not move), and after a colon [<|>][0][width][.prec][e|E]:
//                  numbers pad on the left, text on the right, {:0N} pads an
//                  integer with zeros, a precision alone is fixed point, e/E the
//                  exponent form. Nothing is ever cut to the width.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quarvo {

std::string format_plain(double value);
std::string format_exp(double value, int precision);
std::string format_exp_upper(double value, int precision);
// `value` in the exponent form with `precision` decimals, or with as many more
// as it takes not to print as `bound` when the two differ: a value refused for
// lying one rounding below a floor must not read as the floor (9.999999999999998e-12,
// not 1.000e-11).
std::string format_exp_apart(double value, double bound, int precision);
std::string format_short(double value);
std::string format_fixed(double value, int precision);

// E10.3: sign column (blank or "-"), d.ddd correctly rounded (ties to even),
// "E", exponent sign and at least two exponent digits. Ten characters, eleven
// for a three-digit exponent; "**********" for NaN and infinities; zero (of
// either sign) is " 0.000E+00".
std::string fmt_e10p3(double value);
// Appends the E10.3 text to `out`.
void append_e10p3(std::string& out, double value);

// One argument of format_text, converted lazily by kind.
class FormatArg {
 public:
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T v)
      : kind_(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned) {
    if constexpr (std::is_signed_v<T>) s_ = static_cast<long long>(v);
    else u_ = static_cast<unsigned long long>(v);
  }
  FormatArg(bool v) : kind_(Kind::Text), text_(v ? "true" : "false") {}
  FormatArg(double v) : kind_(Kind::Float), f_(v) {}
  FormatArg(float v) : kind_(Kind::Float), f_(v) {}
  FormatArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
  FormatArg(const char* v) : kind_(Kind::Text), text_(v) {}

  // Appends the argument as the format after its colon asks ("" when none).
  void append_to(std::string& out, std::string_view spec) const;

 private:
  enum class Kind { Signed, Unsigned, Float, Text };
  Kind kind_;
  long long s_ = 0;
  unsigned long long u_ = 0;
  double f_ = 0.0;
  std::string_view text_;
};

std::string format_text(std::string_view templ, std::initializer_list<FormatArg> args);

template <class... Args>
std::string fmt(std::string_view templ, const Args&... args) {
  return format_text(templ, {FormatArg(args)...});
}

}  // namespace quarvo
