// In-process mutation fuzzer of the deck readers. For each deck it mutates the
// built-in copy (bytes flipped, lines dropped, duplicated or cut, numbers
// replaced by huge, negative, NaN, infinite, empty or garbage fields, line ends
// changed, invalid UTF-8, long lines), reads it with its reader over a state
// that holds the decks read before it, and fails on an internal failure that is
// not a declared capacity limit, or on a successful read that leaves a
// non-finite or non-physical value. Inputs that read cleanly join the corpus,
// so mutations stack. Built with the sanitizers, a crash or undefined
// behaviour aborts the run.
//
//   quarvo_fuzz [inputs per deck] [seed] [deck ...]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/decks/decks.hpp"
#include "quarvo/decks/reader.hpp"
#include "quarvo/kernel/solver.hpp"
#include "decks/deck_checks.hpp"

using namespace quarvo;

namespace {

// Looks up a built-in deck by name and returns a copy of its bytes, or an empty string when no
// built-in deck has that name.
std::string builtin(std::string_view name) {
  for (const auto& d : builtin_decks())
    if (d.name == name) return std::string(d.bytes);
  return {};
}

// Each piece keeps its own '\n', so join() gives back the exact text. A final line without a
// newline stays as it is: "a\nb" gives "a\n" and "b". Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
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

// Joins with no separator, since every line already carries its own line end.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

// Seeded with a fixed mt19937_64, so a given seed always replays the same sequence of mutations.
// mutate() stacks one to three random edits from once().
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::string mutate(const std::string& input) {
    std::string text = input;
    // pick(3) is 0, 1 or 2, so each call makes 1 to 3 rounds, and each round works on the result
    // of the last.
    const int rounds = 1 + pick(3);
    for (int r = 0; r < rounds; ++r) text = once(text);
    return text;
  }

 private:
  // Uniform over 0..n-1. Returns 0 for n == 0, so callers may pass a size that can be empty.
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Edge-case fields: values that overflow or underflow a double, negative values and signed zero,
  // NaN and infinities, blank fields, tokens that are not numbers, a Fortran D exponent, a value
  // past the 32-bit signed range, and bytes outside ASCII.
  std::string field() {
    static const char* const fields[] = {"1e308", "-1e308", "1e999", "-5",   "-0.0",    "0",          "nan",
                                         "-nan",  "inf",    "-inf",  "",     "   ",     "x",          "1.0D-05",
                                         "99999", "-99999", "+",     ".",    "1e-320",  "2147483648", "-1",
                                         "1",     "78",     "7",     "\xff", "\xc3\xa9"};
    return fields[pick(std::size(fields))];
  }

  // Replaces a number-like token of a line by a strange field.
  std::string replace_number(std::string line) {
    // Tokens are (start, length) runs between spaces, '\n' and '\r'. Tabs count as part of a
    // token.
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
    // A line holding only whitespace has no token and comes back unchanged.
    if (tokens.empty()) return line;
    auto [at, len] = tokens[pick(tokens.size())];
    std::string f = field();
    // Half the time a shorter field is left-padded to the token's width, so the columns after it
    // stay in place. For example, "12.5" replaced by "0" becomes "   0". A longer field shifts the
    // rest of the line.
    if (f.size() < len && pick(2)) f = std::string(len - f.size(), ' ') + f;  // keep fixed columns
    return line.substr(0, at) + f + line.substr(at + len);
  }

  std::string once(const std::string& text) {
    auto lines = split_lines(text);
    // Makes sure index l below is valid even when the text is empty.
    if (lines.empty()) lines.push_back("\n");
    const std::size_t l = pick(lines.size());
    // Eleven outcomes: cases 4 to 6 give number replacement three chances in eleven, and 10 falls
    // to the default.
    switch (pick(11)) {
      // Works on the whole text rather than on a line, and returns at once, bypassing join().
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
        // Keeps only the lines before l. When l is 0 the deck becomes empty.
        lines.resize(l);
        break;  // cut
      case 4:
      case 5:
      case 6:
        lines[l] = replace_number(lines[l]);
        break;
      case 7: {  // line end changed
        std::string& s = lines[l];
        // Only a line that ends with '\n' has its end swapped. A final line without one is left as
        // it is.
        if (!s.empty() && s.back() == '\n') {
          s.pop_back();
          static const char* const ends[] = {"\r\n", "\r", "", "\r\r\n", "\n\n"};
          s += ends[pick(std::size(ends))];
        }
        break;
      }
      case 8:
        // Inserts one byte in 0x80..0xFF anywhere, including after the line end.
        lines[l].insert(pick(lines[l].size() + 1), 1, static_cast<char>(0x80 + pick(0x80)));
        break;
      case 9: {  // a longer or cut line
        // One time in fifty the line is one byte longer than LineReader::max_line_bytes, to reach
        // the reader's line limit. Otherwise the line is cut to a random prefix, with or without a
        // newline.
        if (pick(50) == 0) lines[l] = std::string(LineReader::max_line_bytes + 1, '7') + "\n";
        else lines[l] = lines[l].substr(0, pick(lines[l].size() + 1)) + (pick(2) ? "\n" : "");
        break;
      }
      default: {  // a line from elsewhere
        // Copies a random line, possibly line l itself, over line l.
        lines[l] = lines[pick(lines.size())];
        break;
      }
    }
    return join(lines);
  }

  std::mt19937_64 rng_;
};

// ------------------------------------------------------------ state invariants

struct Checker {
  // Only the first problem is kept. Once it is set, every later check does nothing.
  std::string problem;
  void finite(const char* what, double v, std::size_t at = 0) {
    if (problem.empty() && !std::isfinite(v)) problem = std::string(what) + "[" + std::to_string(at) + "] not finite";
  }
  void at_least(const char* what, double v, double low, std::size_t at = 0) {
    finite(what, v, at);
    if (problem.empty() && v < low) problem = std::string(what) + "[" + std::to_string(at) + "] below range";
  }
  void above(const char* what, double v, double low, std::size_t at = 0) {
    finite(what, v, at);
    // !(v > low) also rejects NaN, although finite() has already reported it.
    if (problem.empty() && !(v > low)) problem = std::string(what) + "[" + std::to_string(at) + "] not above range";
  }
  void truth(const char* what, bool ok) {
    if (problem.empty() && !ok) problem = what;
  }
};

void check_spectral(const ModelState& s, Checker& c) {
  c.truth("first_bin", s.first_bin >= 1 && s.first_bin <= s.last_bin && s.last_bin <= 77);
  // Clamping last_bin at 0 keeps a negative value from wrapping in the size_t cast. Edges
  // 0..last_bin must rise strictly.
  for (std::size_t k = 1; k < static_cast<std::size_t>(std::max<std::int64_t>(s.last_bin, 0)) + 1; ++k)
    c.above("bin_edges step", s.bin_edges[k] - s.bin_edges[k - 1], 0.0, k);
  for (std::size_t b = 0; b < 77; ++b) {
    c.at_least("solar_flux", s.solar_flux[b], 0.0, b);
    for (std::size_t t = 0; t < 3; ++t) {
      c.at_least("o2_xs", s.o2_xs(b, t), 0.0, b);
      c.at_least("o3_xs", s.o3_xs(b, t), 0.0, b);
      c.at_least("o1d_yield", s.o1d_yield(b, t), 0.0, b);
    }
    for (std::size_t t = 0; t < 2; ++t)
      for (std::size_t j = 0; j < 48; ++j) c.at_least("jvalue_xs", s.jvalue_xs(b, t, j), 0.0, b);
  }
  for (std::size_t sr = 0; sr < 15; ++sr) {
    // The ODF count is bounded only for the first n_sr rows; rows past n_sr may hold anything.
    c.truth("sr_odf_count", s.sr_odf_count[sr] <= static_cast<std::uint64_t>(std::max<std::int64_t>(s.n_odf, 0)) ||
                                sr >= static_cast<std::size_t>(std::max<std::int64_t>(s.n_sr, 0)));
    for (std::size_t k = 0; k < 6; ++k) {
      c.at_least("odf_flux_frac", s.odf_flux_frac(k, sr), 0.0, sr);
      c.at_least("no_odf_xs", s.no_odf_xs(k, sr), 0.0, sr);
      for (std::size_t t = 0; t < 3; ++t) c.at_least("o2_odf_xs", s.o2_odf_xs(k, sr, t), 0.0, sr);
    }
  }
}

void check_rates(const ModelState& s, Checker& c) {
  c.truth("n_rates_total <= n_rates", s.n_rates_total <= s.n_rates);
  for (std::size_t i = 0; i < kReactions; ++i)
    for (std::size_t r = 0; r < 2; ++r) c.finite("rate_ae", s.rate_ae(r, i), i);
  for (std::size_t i = 0; i < 50; ++i)
    for (std::size_t r = 0; r < 2; ++r) c.finite("falloff_table", s.falloff_table(r, i), i);
}

void check_atmosphere(const ModelState& s, Checker& c) {
  // temp_k has 46 entries checked regardless of nlev; the per-level arrays are checked up to nlev.
  for (std::size_t k = 0; k < 46; ++k) c.above("temp_k", s.temp_k[k], 0.0, k);
  for (std::size_t i = 0; i < s.nlev; ++i) {
    c.at_least("air_cm3", s.air_cm3[i], 0.0, i);
    c.at_least("press_mb", s.press_mb[i], 0.0, i);
    c.finite("z_cm", s.z_cm[i], i);
  }
}

void check_ozone(const ModelState& s, Checker& c) {
  for (std::size_t i = 0; i < s.nlev; ++i) {
    c.at_least("o3_cm3", s.o3_cm3[i], 0.0, i);
    c.at_least("o3_column", s.o3_column[i], 0.0, i);
    c.finite("aerosol_level", s.aerosol_level[i], i);
  }
}

void check_jh2o(const ModelState& s, Checker& c) {
  for (std::size_t i = 0; i < kJh2oRows; ++i) {
    c.at_least("jh2o_alt_km", s.jh2o_alt_km[i], 0.0, i);
    c.finite("jh2o_sza0", s.jh2o_sza0[i], i);
  }
}

void check_initial(const ModelState& s, Checker& c) {
  for (std::size_t k = 0; k < kSpecies; ++k)
    for (std::size_t b = 0; b < s.NBOX; ++b) c.at_least("den", s.den[k][b], 0.0, k);
  for (std::size_t f = 0; f < kFamilies; ++f)
    for (std::size_t b = 0; b < s.NBOX; ++b) c.at_least("fff", s.fff[f][b], 0.0, f);
}

void check_control(const ModelState& s, Checker& c) {
  c.finite("lat_deg", s.lat_deg);
  c.above("day_length", s.day_length, 0.0);
  // mu_night is compared with solar-zenith cosines, so it must lie in [-1, 1].
  c.truth("mu_night", s.mu_night >= -1.0 && s.mu_night <= 1.0);
  c.above("scale_height", s.scale_height, 0.0);
  c.above("AERSOL[1]", s.AERSOL[1], 0.0);
  c.truth("LB", s.LB >= 1 && s.LB <= static_cast<std::int64_t>(s.nlev));
  c.truth("NDVAL", s.NDVAL >= 0 && s.NDVAL <= 40);
  c.truth("NFVAL", s.NFVAL >= 0 && s.NFVAL <= 19);
  c.truth("nrad", s.nrad >= 1);
  for (std::size_t b = 0; b < s.NBOX; ++b) {
    // Negative box levels are allowed; only their magnitude is bounded by nlev.
    c.truth("BOXDO", std::abs(static_cast<std::int64_t>(s.BOXDO[b])) <= static_cast<std::int64_t>(s.nlev));
    c.finite("BOXAA", s.BOXAA[b], b);
    c.finite("BOXRN", s.BOXRN[b], b);
    c.finite("BOXTT", s.BOXTT[b], b);
  }
  check_rates(s, c);
}

// ------------------------------------------------------------ the loop

using Step = std::function<Status(const FortranReader&, ModelState&)>;

// The before steps build a base state once per target. The steps then run on a fresh clone of it
// for each mutated input.
struct Target {
  std::string deck;
  std::vector<Step> before;  // the read_all steps that precede the deck
  std::vector<Step> steps;   // the deck's step and what must follow it
  std::function<void(const ModelState&, Checker&)> check;
};

Status control_and_rest(const FortranReader& r, ModelState& s) {
  QUARVO_TRY(r.read_control_params(s));
  QUARVO_TRY(deck_checks::species_set(s));
  // Iodine chemistry is rejected unless njval equals kJValues.
  if (s.iodine && s.njval != kJValues) return fail("iodine without its J-values");
  QUARVO_TRY(r.read_atmosphere(s));
  QUARVO_TRY(r.read_ozone_profile(s));
  QUARVO_TRY(r.read_jh2o(s));
  // Initial densities are read only when ND216 < 1. Their status is not checked, so a failing read
  // of them does not stop fort01.x from being accepted.
  if (s.ND216 < 1) (void)r.read_initial_densities(s, fixmix);
  return {};
}

const Step kSpectral = [](const FortranReader& r, ModelState& s) { return r.read_spectral_data(s); };
const Step kRates = [](const FortranReader& r, ModelState& s) { return r.read_rate_constants(s); };
const Step kControl = [](const FortranReader& r, ModelState& s) { return r.read_control_params(s); };
const Step kAtmosphere = [](const FortranReader& r, ModelState& s) { return r.read_atmosphere(s); };
const Step kOzone = [](const FortranReader& r, ModelState& s) { return r.read_ozone_profile(s); };
const Step kJh2o = [](const FortranReader& r, ModelState& s) { return r.read_jh2o(s); };
const Step kInitial = [](const FortranReader& r, ModelState& s) { return r.read_initial_densities(s, fixmix); };

// Each deck is paired with the reads that must come before it. Only fort01.x goes on to read
// further decks, so its check covers them all.
std::vector<Target> targets() {
  return {
      {"fort10_vok06.x", {}, {kSpectral}, check_spectral},
      {"fort11_jpl09.x", {}, {kRates}, check_rates},
      {"fort01.x",
       {kSpectral, kRates},
       {control_and_rest},
       [](const ModelState& s, Checker& c) {
         check_control(s, c);
         check_atmosphere(s, c);
         check_ozone(s, c);
         check_initial(s, c);
       }},
      {"fort13.x", {kSpectral, kRates, kControl}, {kAtmosphere}, check_atmosphere},
      {"fort14.x", {kSpectral, kRates, kControl, kAtmosphere}, {kOzone}, check_ozone},
      {"J_H2O_SZA0.dat", {}, {kJh2o}, check_jh2o},
      {"fort02.x", {kSpectral, kRates, kControl, kAtmosphere, kOzone}, {kInitial}, check_initial},
  };
}

// The capacity limits of the spectral tables are declared internal failures.
bool capacity_failure(std::string_view message) { return message.starts_with("read_spectral_data:"); }

int fuzz(const Target& t, std::size_t inputs, std::uint64_t seed, const std::filesystem::path& dir) {
  // Writes the full built-in set into dir, so the reader finds every deck. Only t.deck is
  // overwritten for each input.
  for (const auto& d : builtin_decks()) std::ofstream(dir / d.name, std::ios::binary) << d.bytes;
  const auto reader = FortranReader::over_directory(dir.string());
  auto base = ModelState::create();
  // A failure here comes from the unmutated built-in decks, not from a mutation, so the target is
  // abandoned.
  for (const Step& step : t.before)
    if (!step(reader, *base)) {
      std::fprintf(stderr, "%s: the built-in decks before it do not read\n", t.deck.c_str());
      return 1;
    }

  Mutator mutator(seed);
  std::vector<std::string> corpus{builtin(t.deck)};
  std::size_t errors = 0, accepted = 0, capacity = 0;
  for (std::size_t n = 0; n < inputs; ++n) {
    // Cycles through the corpus with n % size, so accepted inputs are mutated again and edits
    // accumulate.
    const std::string input = mutator.mutate(corpus[n % corpus.size()]);
    std::ofstream(dir / t.deck, std::ios::binary | std::ios::trunc) << input;
    auto s = base->clone();
    Status st;
    try {
      for (const Step& step : t.steps)
        if (st = step(reader, *s); !st) break;
    } catch (const InternalFailure& e) {
      // Any other InternalFailure is a finding. The input is saved as failing-<deck> beside the
      // decks, and this target stops with 1.
      if (!capacity_failure(e.what())) {
        std::fprintf(stderr, "%s: input %zu: internal failure: %s\n", t.deck.c_str(), n, e.what());
        std::ofstream(dir / ("failing-" + t.deck), std::ios::binary) << input;
        return 1;
      }
      ++capacity;
      continue;
    }
    // A returned error Status is an expected rejection: it is counted and not checked further.
    if (!st) {
      ++errors;
      continue;
    }
    Checker c;
    t.check(*s, c);
    if (!c.problem.empty()) {
      std::fprintf(stderr, "%s: input %zu: read cleanly but %s\n", t.deck.c_str(), n, c.problem.c_str());
      std::ofstream(dir / ("failing-" + t.deck), std::ios::binary) << input;
      return 1;
    }
    ++accepted;
    // Limits the corpus to 64 entries and to inputs under four times the built-in size, which
    // bounds the growth that repeated line duplication would cause.
    if (corpus.size() < 64 && input.size() < 4 * corpus[0].size()) corpus.push_back(input);
  }
  std::printf("%-16s %6zu inputs: %6zu accepted, %6zu errors, %4zu capacity limits\n", t.deck.c_str(), inputs, accepted,
              errors, capacity);
  // Restores the built-in deck, so later targets whose before steps read this deck see the
  // original.
  std::ofstream(dir / t.deck, std::ios::binary | std::ios::trunc) << builtin(t.deck);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 2000 inputs and seed 1. A non-numeric argument parses as 0.
  const std::size_t inputs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  // Arguments from the third on name the decks to fuzz. Taking min with argc keeps the range valid
  // when fewer are given.
  std::vector<std::string> only(argv + std::min(argc, 3), argv + argc);
  // One directory per seed, so runs with different seeds do not overwrite each other's decks.
  const auto dir = std::filesystem::temp_directory_path() / ("quarvo-fuzz-" + std::to_string(seed));
  std::filesystem::create_directories(dir);
  int status = 0;
  ::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (const Target& t : targets()) {
    if (!only.empty() && std::find(only.begin(), only.end(), t.deck) == only.end()) continue;
    // Every selected target runs even after one fails. Any failure makes the exit status 1.
    status |= fuzz(t, inputs, seed, dir);
  }
  // The directory is removed only when every target passed; otherwise it keeps the failing-*
  // files.
  if (status == 0) std::filesystem::remove_all(dir);
  else std::fprintf(stderr, "failing inputs kept in %s\n", dir.c_str());
  return status;
}
