#pragma once

// The Euclidean distance between two face descriptors given as JSON lists of 128 numbers: how alike
// two faces are (the service takes under 0.45 for the same person).

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>

namespace qv::testing {

inline double descriptorDistance(const nlohmann::json& a, const nlohmann::json& b) {
  double sum = 0;
  for (std::size_t i = 0; i < 128; ++i) {
    const double d = a[i].get<double>() - b[i].get<double>();
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace qv::testing
