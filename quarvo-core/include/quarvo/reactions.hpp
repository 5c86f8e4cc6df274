#pragma once
// The reactions of the mechanism, by name. The list runs in the rate deck's
// numbering (the number of a reaction is its place in the list, 1 to 264),
// so a name stands for the deck's record, its rate coefficient and its rate.
// Code and tests name a reaction, never its number; the one row of each
// reaction is in the mechanism table (kernel/chemistry_mechanism.hpp).
// Hand-aligned tables: the formatter leaves this file as it is.
// clang-format off

#include <array>
#include <cstddef>
#include <cstdint>

#define QUARVO_REACTIONS(X) \
  /*   1 */ X(o2_hv)              X(o3_hv_o1d)          X(o3_hv)              X(o1d_quenching)      X(o1d_h2o) \
  /*   6 */ X(o1d_h2)             X(o1d_ch4_oh)         X(o1d_ch4_h2)         X(o1d_n2o_no)         X(o1d_n2o_n2) \
  /*  11 */ X(o_o2_m)             X(o_o3)               X(o_o_m)              X(o_h2)               X(h2o_hv) \
  /*  16 */ X(oh_o)               X(ho2_o)              X(h2o2_o)             X(no2_o)              X(no2_hv) \
  /*  21 */ X(no_o3)              X(o1d_o3)             X(no_o_m)             X(no2_o_m)            X(h_o3) \
  /*  26 */ X(oh_o3)              X(ho2_o3)             X(no2_o3)             X(o_ocs)              X(oh_ocs) \
  /*  31 */ X(h2o2_hv)            X(h_o2_m)             X(h_ho2_oh)           X(h_ho2_h2)           X(o1d_n2_m) \
  /*  36 */ X(no3_o)              X(o1d_density)        X(h2o2_source)        X(oh_oh)              X(oh_ho2) \
  /*  41 */ X(oh_h2o2)            X(no_ho2)             X(ho2_aerosol)        X(ho2_ho2)            X(h2o2_rainout) \
  /*  46 */ X(h2o2_aerosol)       X(oh_h2)              X(oh_co)              X(oh_ch4)             X(unused_50) \
  /*  51 */ X(no_ch3o2)           X(ho2_ch3o2)          X(ch3o2_ch3o2)        X(ch3o2h_hv)          X(oh_ch3o2h) \
  /*  56 */ X(ch3o2h_rainout)     X(ch3o2h_aerosol)     X(oh_h2co)            X(h2co_hv_radicals)   X(h2co_hv_h2) \
  /*  61 */ X(h2co_rainout)       X(no2_oh_m)           X(hno3_hv)            X(hno3_oh)            X(hno3_rainout) \
  /*  66 */ X(unused_66)          X(no_oh_m)            X(no2_ho2_hno2)       X(hno2_hv)            X(oh_hno2) \
  /*  71 */ X(hno2_rainout)       X(no2_ho2_m)          X(hno4_decay)         X(hno4_hv)            X(hno4_rainout) \
  /*  76 */ X(oh_hno4)            X(no3_hv_no2)         X(no3_hv_no)          X(no_no3)             X(no2_no3_no) \
  /*  81 */ X(h2co_source)        X(no2_no3_m)          X(n2o5_decay)         X(n2o5_hv)            X(no2_aerosol) \
  /*  86 */ X(no_hv)              X(n_o2)               X(n_o3)               X(n_no)               X(n_no2) \
  /*  91 */ X(n_density)          X(hoi_sea_salt)       X(iono2_sea_salt)     X(ch3o2h_source)      X(oh_c2h6) \
  /*  96 */ X(c2h6_loss)          X(cl_c2h6)            X(unused_98)          X(unused_99)          X(oh_hcl) \
  /* 101 */ X(o_hcl)              X(hcl_clono2)         X(cl_ho2_oh)          X(cl_ch4)             X(cl_hno4) \
  /* 106 */ X(cl_h2co)            X(cl_h2)              X(cl_ho2_hcl)         X(cl_h2o2)            X(o1d_ccl4) \
  /* 111 */ X(o1d_cfcl3)          X(o1d_cf2cl2)         X(o1d_hcl)            X(cl_o3)              X(clo_o) \
  /* 116 */ X(clo_no)             X(clo_hv)             X(clo_clo_m)          X(cl2o2_decay)        X(oh_clo) \
  /* 121 */ X(ho2_clo_hcl)        X(clo_no2_m)          X(clono2_decay)       X(clono2_hv_clo)      X(clono2_hv_cl) \
  /* 126 */ X(o_clono2)           X(oh_clono2)          X(ho2_clo_hocl)       X(hocl_hv)            X(oh_hocl) \
  /* 131 */ X(hox_ch4_chain)      X(hox_production)     X(hox_loss)           X(ox_loss_by_cl)      X(ox_production) \
  /* 136 */ X(ox_loss)            X(n2o_hv)             X(ox_loss_by_br)      X(cf2cl2_hv)          X(cfcl3_hv) \
  /* 141 */ X(ccl4_hv)            X(ch3cl_hv)           X(oh_ch3cl)           X(ch3ccl3_hv)         X(oh_ch3ccl3) \
  /* 146 */ X(ocs_hv)             X(ch3br_hv)           X(oh_ch3br)           X(o_brono2)           X(oh_bro) \
  /* 151 */ X(unused_151)         X(unused_152)         X(unused_153)         X(unused_154)         X(unused_155) \
  /* 156 */ X(unused_156)         X(oh_ch3o2h_h2co)     X(cl2o2_hv)           X(cl_cl_m)            X(cl2_hv) \
  /* 161 */ X(clo_clo_oclo)       X(oclo_hv)            X(no_oclo)            X(oh_oclo)            X(cl_oclo) \
  /* 166 */ X(cl_clono2)          X(cl_no3)             X(o3_source)          X(ox_net_change)      X(n2o5_h2o_aerosol) \
  /* 171 */ X(clono2_h2o_aerosol) X(clono2_hcl_aerosol) X(n2o5_hcl_aerosol)   X(hocl_hcl_aerosol)   X(hobr_hcl_aerosol) \
  /* 176 */ X(hobr_hbr_aerosol)   X(brono2_h2o_aerosol) X(no_source)          X(no2_source)         X(cfc113_hv) \
  /* 181 */ X(o1d_cfc113)         X(cfc114_hv)          X(o1d_cfc114)         X(cfc115_hv)          X(o1d_cfc115) \
  /* 186 */ X(h1211_hv)           X(h1301_hv)           X(h2402_hv)           X(hcfc22_hv)          X(o1d_hcfc22) \
  /* 191 */ X(hcfc123_hv)         X(hcfc141b_hv)        X(oh_hcfc22)          X(oh_hcfc123)         X(oh_hcfc141b) \
  /* 196 */ X(o1d_h1211)          X(o1d_h1301)          X(o1d_h2402)          X(clo_clo_cl)         X(clo_clo_cl2) \
  /* 201 */ X(oh_hbr)             X(o_hbr)              X(unused_203)         X(ho2_br)             X(br_o3) \
  /* 206 */ X(bro_o)              X(bro_no)             X(bro_o3)             X(bro_bro)            X(bro_hv) \
  /* 211 */ X(ho2_bro)            X(hobr_hv)            X(oh_hobr)            X(bro_no2_m)          X(brono2_hv_bro) \
  /* 216 */ X(brono2_hv_br)       X(bro_clo_brcl)       X(br_h2co)            X(bro_clo_oclo)       X(brcl_hv) \
  /* 221 */ X(bro_clo_cl)         X(i_o3)               X(o_io)               X(io_no)              X(io_ho2) \
  /* 226 */ X(io_no2_m)           X(i_ho2)              X(oh_hi)              X(io_clo_oclo)        X(io_bro_br) \
  /* 231 */ X(io_hv)              X(hoi_hv)             X(iono2_hv)           X(unused_234)         X(io_io_oio) \
  /* 236 */ X(unused_236)         X(io_io_m)            X(oio_no)             X(unused_239)         X(io_oio) \
  /* 241 */ X(oio_oio)            X(oh_i2)              X(unused_243)         X(oio_hv)             X(i2_hv) \
  /* 246 */ X(i2o2_hv)            X(i2o3_hv)            X(i2o4_hv)            X(unused_249)         X(unused_250) \
  /* 251 */ X(io_o3)              X(oh_io)              X(o_i2)               X(i_no3)              X(io_no3) \
  /* 256 */ X(i2_no3)             X(i_iono2)            X(oh_hoi)             X(no3_hi)             X(i2o2_decay_oio) \
  /* 261 */ X(i2o2_decay_io)      X(i2o4_decay)         X(io_clo_cl)          X(io_bro_oio)                             

namespace quarvo {

#define QUARVO_ENUM_ENTRY(name) name,
#define QUARVO_NAME_ENTRY(name) #name,

// Reactions; the value is the rate deck's reaction number (`none` = 0).
enum class Rx : std::uint16_t { none, QUARVO_REACTIONS(QUARVO_ENUM_ENTRY) };
inline constexpr std::array REACTION_NAMES{QUARVO_REACTIONS(QUARVO_NAME_ENTRY)};

#undef QUARVO_ENUM_ENTRY
#undef QUARVO_NAME_ENTRY

// Index of a reaction in the per-reaction arrays (rate_ae, falloff_index,
// rate_coeff, rates): its number - 1.
constexpr std::size_t idx(Rx r) { return static_cast<std::size_t>(r) - 1; }
// The rate deck's reaction number (1-based), as the decks and reports count reactions.
constexpr std::size_t number(Rx r) { return static_cast<std::size_t>(r); }
// The reaction of a 0-based index.
constexpr Rx reaction_at(std::size_t index) { return static_cast<Rx>(index + 1); }

// The rate deck's base block: the reactions before the first bromine
// reaction. The bromine block follows it.
inline constexpr std::size_t kBaseBlockReactions = idx(Rx::oh_hbr);

}  // namespace quarvo
