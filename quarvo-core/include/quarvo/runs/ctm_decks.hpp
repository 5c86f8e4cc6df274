#pragma once
// The CTM climatology decks: temperature and ozone (fort03_LLM.x), NOy
// (fort05.x) and N2O (fort51.x), each by month and latitude (85S to 85N by 10
// degrees) on the 2-km pressure-altitude grid, read into the state's CTM
// tables.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quarvo/error.hpp"
#include "quarvo/parse.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// A group of up to n values from rows of a 3-byte row label and 7-byte fields;
// fewer when the input ends first. A field that does not parse reads 0.0; the
// rest of the line after the n-th value is dropped.
Result<std::vector<double>> read_f7_1(LineReader& reader, std::size_t n);
// The same with 8-byte fields, each row first trimmed of trailing white space.
Result<std::vector<double>> read_f8_1(LineReader& reader, std::size_t n);

// Each reads a whole deck: two header lines, then 12 x 18 blocks of a label
// line and the deck's groups, copied into the tables at [month][latitude].
// A deck that ends early leaves the remaining entries as they were. Every
// value is checked as it is read: temperatures finite and within 100 to 400 K,
// mixing ratios finite, at least 0 and below 1 (in the deck's ppmv or ppbv);
// the error names `source`, the block, the row label, the field and the value.
// Returns the number of blocks read whole (216 unless the deck ended early).
Result<std::size_t> read_fort03_llm(LineReader& reader, ModelState& s,
                                    std::string_view source = "fort03_LLM.x");  // ctm_temp_clim (K), ctm_o3_clim (ppmv)
Result<std::size_t> read_fort05(LineReader& reader, ModelState& s,
                                std::string_view source = "fort05.x");  // ctm_noy_clim (ppbv)
Result<std::size_t> read_fort51(LineReader& reader, ModelState& s,
                                std::string_view source = "fort51.x");  // ctm_n2o_clim (ppbv)

// What loading left incomplete in the temperature table, which a path cannot
// do without: empty when fort03_LLM.x was read whole, otherwise a sentence
// naming the deck that was not found or ended early.
struct CtmClimatologyLoad {
  std::string temperature_gap;
};

// Locates and reads the three decks in turn: the file in the state's data
// directory (the working directory when it is empty); a missing file is
// skipped, or, with `embedded_fallback`, replaced by the built-in copy. A
// deck read from a file is named with its path in a value's error; errors of
// opening and reading carry the operating system's message alone.
Result<CtmClimatologyLoad> load_ctm_climatologies(ModelState& s, bool embedded_fallback);

}  // namespace quarvo
