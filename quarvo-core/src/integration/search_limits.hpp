#pragma once
// The steady-state search's spin-up days (RLX) and iteration limit (XRF) of a
// state back to their values on entry, however the scope ends: a search run
// with other limits (a relaxation cycle without spin-up, a second search of
// the periodic stage) must leave the next box of a serial run as it would
// find them alone.

#include <cstdint>

#include "quarvo/state.hpp"

namespace quarvo {

class RestoreSearchLimits {
 public:
  explicit RestoreSearchLimits(ModelState& s) : s_(s), rlx_(s.RLX), xrf_(s.XRF) {}
  ~RestoreSearchLimits() {
    s_.RLX = rlx_;
    s_.XRF = xrf_;
  }
  RestoreSearchLimits(const RestoreSearchLimits&) = delete;
  RestoreSearchLimits& operator=(const RestoreSearchLimits&) = delete;

 private:
  ModelState& s_;
  std::int64_t rlx_, xrf_;
};

}  // namespace quarvo
