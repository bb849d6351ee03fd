#include "Frames.h"

#include <cstddef>

std::vector<uint8_t> longest_long_frame()
{
    std::vector<uint8_t> f = {0x68, 0xFF, 0xFF, 0x68, 0x08, 0x01, 0x72};
    for (int i = 0; f.size() < 4 + 255; i++)
        f.push_back(static_cast<uint8_t>(i * 7 + 3));
    unsigned sum = 0;
    for (size_t i = 4; i < f.size(); i++)
        sum += f[i];
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(0x16);
    return f;
}
