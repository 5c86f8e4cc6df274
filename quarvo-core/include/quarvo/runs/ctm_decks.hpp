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
#include "quarvo/runs/ctm_path.hpp"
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
// A deck that ends early leaves the remaining entries as they were. The
// values are taken as read; a run checks those it uses
// (check_ctm_climatologies). Returns the number of blocks read whole (216
// unless the deck ended early).
Result<std::size_t> read_fort03_llm(LineReader& reader, ModelState& s);  // ctm_temp_clim (K), ctm_o3_clim (ppmv)
Result<std::size_t> read_fort05(LineReader& reader, ModelState& s);      // ctm_noy_clim (ppbv)
Result<std::size_t> read_fort51(LineReader& reader, ModelState& s);      // ctm_n2o_clim (ppbv)

// One climatology deck as loaded.
struct CtmDeckLoad {
  std::string source;            // "fort05.x" (the built-in copy), or "fort05.x read from /dir/fort05.x"
  std::size_t whole_blocks = 0;  // blocks read whole before the deck ended; 216 when it holds them all
};

// The three decks as loaded, for the checks of each path.
struct CtmClimatologyLoad {
  CtmDeckLoad temperature_ozone;  // fort03_LLM.x
  CtmDeckLoad noy;                // fort05.x
  CtmDeckLoad n2o;                // fort51.x
};

// Locates and reads the three decks in turn: the file in the state's data
// directory (the working directory when it is empty) or, with
// `embedded_fallback`, the built-in copy when there is no such file. A deck
// that is not found, cannot be opened or fails to read is the error, which
// names the deck and its file.
Result<CtmClimatologyLoad> load_ctm_climatologies(ModelState& s, bool embedded_fallback);

// The climatology values that `path` averages, in the blocks whose weight is
// not 0, at the levels the run takes from them (temperatures from level
// `given_temperatures` on: below it the box file gives them): each block must
// have been read whole, each temperature lie within 100 to 400 K and each
// mixing ratio above 0 and below 1. The error names the deck, the block, the
// level and the value.
Status check_ctm_climatologies(const ModelState& s, const CtmPath& path, const CtmClimatologyLoad& load,
                               std::size_t given_temperatures);

}  // namespace quarvo
