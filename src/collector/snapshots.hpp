#pragma once
// The stored form of an obstruction map.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::collector {

// One zstd frame (level 3) of the SNR values as little-endian 32-bit floats,
// row after row; an element that is not a number becomes -1.0.
Result<std::string> obstruction_map_blob(const Json& snr, std::size_t* raw_bytes = nullptr);

}  // namespace talvo::collector
