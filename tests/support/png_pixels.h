// PNG files read back for pixel checks: decoded to RGBA bytes, one pixel
// at a time as a comparable, printable colour.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct Rgba {
    int r, g, b, a;
};

bool operator==(const Rgba &x, const Rgba &y);
std::ostream &operator<<(std::ostream &os, const Rgba &c);

struct Png {
    unsigned w = 0, h = 0;
    std::vector<unsigned char> rgba;
    // x from the left, y from the top, in the image's own pixels.
    Rgba at(unsigned x, unsigned y) const;
};

// Decodes the PNG at `path` into `out`; false when it cannot be read.
bool decode_png(const std::string &path, Png *out);
