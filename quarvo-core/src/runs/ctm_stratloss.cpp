/*
 * Writes the stratospheric loss report. ctoutp_setup stores the listed reactions' numbers in NDXPP
 * on every call and, when writing, prints each position with its number and labels. ctoutp_impl
 * prints, for each box, its altitude, its O3, NOy and N2O mixing ratios, and loss frequencies made
 * from the mean rates at fixed 1-based list positions.
 */
#include "quarvo/runs/ctm_stratloss.hpp"

#include <array>
#include <cstdlib>

#include "quarvo/format.hpp"
#include "quarvo/reactions.hpp"
#include "quarvo/names.hpp"

namespace quarvo {

namespace {

// The reactions whose mean rates the report lists (none: an empty entry): the
// N2O loss channels, the N(4S) reactions, the CH4 loss channels and further
// budget terms; O(1D) + H2O stands twice.
constexpr std::array<Rx, kBoxes> kStratLossReactions = {
    Rx::o1d_n2o_no,     Rx::o1d_n2o_n2,       Rx::n2o_hv,     Rx::no_hv,   Rx::n_o2,    Rx::n_no,      Rx::n_no2,
    Rx::oh_ch4,         Rx::o1d_ch4_oh,       Rx::o1d_ch4_h2, Rx::cl_ch4,  Rx::o1d_h2o, Rx::o1d_cfcl3, Rx::bro_o3,
    Rx::oh_h2co,        Rx::h2co_hv_radicals, Rx::h2co_hv_h2, Rx::cl_h2co, Rx::br_h2co, Rx::oh_co,     Rx::o1d_h2o,
    Rx::ch3o2h_rainout, Rx::no_ch3o2,         Rx::ho2_ch3o2,  Rx::none};

// Mean rate (cm^-3 s^-1) of the reaction at 1-based list position i for a box.
double mean_rate(const ModelState& s, std::size_t i, std::size_t box) { return s.snapshot(59 + i, box); }

}  // namespace

void ctoutp_setup(ModelState& s, bool write, std::ostream& out) {
  for (std::size_t i = 0; i < kBoxes; ++i) s.NDXPP[i] = static_cast<std::int64_t>(number(kStratLossReactions[i]));
  if (!write) return;
  out << "  StratLoss OUTPUT rates:\n";
  for (std::size_t i = 1; i <= kStratLossReactions.size(); ++i) {
    const std::int64_t r = s.NDXPP[i - 1];
    // Reaction numbers outside 1 to n_rates print no line, though their position still counts.
    if (r < 1 || static_cast<std::size_t>(r) > s.n_rates) continue;
    const auto& labels = s.reaction_labels.at(static_cast<std::size_t>(r - 1));
    out << fmt("{:5}{:5}     {:<8}{:<8}\n", i, r, labels.first, labels.second);
  }
}

void ctoutp_impl(const ModelState& s, std::uint64_t band, std::uint64_t month, bool write, std::ostream& out) {
  if (!write) return;
  out << fmt("{:5}{:5} StratLossFreq: jNOy NOY N2O F11\n", month, band);
  for (std::size_t b = 0; b < s.NBOX && b < kBoxes; ++b) {
    const auto level = static_cast<std::size_t>(std::abs(s.BOXDO[b]));
    // |BOXDO| is a 1-based level; a level of 0 or one beyond nlev skips the box.
    if (level == 0 || level > s.nlev) continue;
    const double m = s.air_cm3[level - 1];
    const double z = s.z_cm[level - 1] * 1e-5;
    const double o3 = s.fff[idx(Ll::o3)][b];
    const double noy = s.fff[idx(Ll::noy)][b];
    const double n2o = s.fff[idx(Ll::n2o)][b];
    const double ch4 = s.fff[idx(Ll::ch4)][b];
    auto rate = [&](std::size_t i) { return mean_rate(s, i, b); };
    // Each frequency divides summed rates (cm^-3 s^-1) by the species' density, which is its
    // mixing ratio times the air, giving s^-1; a non-positive or NaN mixing ratio gives 0.
    const double n2o_loss = n2o > 0.0 ? (rate(1) + rate(2) + rate(3)) / (n2o * m) : 0.0;
    const double noy_freq = noy > 0.0 ? 2.0 * (rate(2) + rate(3)) / (noy * m) : 0.0;
    // Positions 8 to 11 are the CH4 loss channels: OH, the two O(1D) channels and Cl.
    const double ch4_loss = ch4 > 0.0 ? (rate(9) + rate(8) + rate(10) + rate(11)) / (m * ch4) : 0.0;
    out << fmt("{:3} {:4.1} {:9.2e} {:9.2e} {:9.2e} {:9.2e} {:9.2e} {:9.2e}\n", b + 1, z, o3, noy, n2o, n2o_loss,
               noy_freq, ch4_loss);
  }
}

}  // namespace quarvo
