// Decoding and reading PNG pixels for the tests.

#include "support/png_pixels.h"

#include <lodepng.h>

#include <stdlib.h>

// Turns a PNG file into a flat buffer of four bytes per pixel, which at() reads as an Rgba.
// Comparison and printing let test assertions use that colour directly and show it when they fail.
bool operator==(const Rgba &x, const Rgba &y)
{
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}

std::ostream &operator<<(std::ostream &os, const Rgba &c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

Rgba Png::at(unsigned x, unsigned y) const
{
    // Rows follow each other without padding: in an image 10 wide, x 2, y 1 is pixel 12, at byte
    // 48. There is no range check, so x and y must lie inside the image.
    const unsigned char *p = &rgba[((size_t)y * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

bool decode_png(const std::string &path, Png *out)
{
    unsigned char *data = nullptr;
    if (lodepng_decode32_file(&data, &out->w, &out->h, path.c_str()) != 0) {
        return false;
    }
    out->rgba.assign(data, data + (size_t)out->w * out->h * 4);
    // lodepng's default allocator is malloc, so its buffer goes back through free() once copied.
    free(data);
    return true;
}
