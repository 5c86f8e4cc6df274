#pragma once
// Stratospheric loss diagnostics of a CTM run: the reactions whose daily-mean
// rates the path-segment day step records, and per path the loss frequencies
// of N2O and CH4 and a frequency relative to NOy built from them:
// 2 (S2 + S3) / (NOy M), twice the N2O lost through O(1D) + N2O = N2 + O2
// (`Rx::o1d_n2o_n2`) and its photolysis to N2 + O(1D) (`Rx::n2o_hv`), neither
// of which makes NOy (the NO-forming channel is `Rx::o1d_n2o_no`).

#include <cstdint>
#include <ostream>

#include "quarvo/state.hpp"

namespace quarvo {

// Set-up call, before the first path: stores the StratLoss reactions in
// NDXPP; with `write`, lists those in use with their labels on `out`.
void ctoutp_setup(ModelState& s, bool write, std::ostream& out);

// Report call, after the boxes of a path: with `write`, a title line with the
// 0-based `month` and `band` and one line per box on a level (z, O3, NOy, N2O
// and the N2O, NOy and CH4 frequencies in s^-1). Nothing without `write`.
void ctoutp_impl(const ModelState& s, std::uint64_t band, std::uint64_t month, bool write, std::ostream& out);

}  // namespace quarvo
