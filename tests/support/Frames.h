#pragma once
#include <cstdint>
#include <vector>

// L = 255 with a valid checksum: the longest long frame, 261 bytes.
std::vector<uint8_t> longest_long_frame();
