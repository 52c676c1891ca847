// Image files for the texture map, cursor, image decoding and PNG encoding
// tests: a render fixture that writes files into its temporary game
// directory, and a 2 x 2 RGBA image with four distinct colours and alphas.
#pragma once

#include "support/render_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <SDL.h>

#include <stdlib.h>

#include <string>
#include <vector>

class ImageFileTest : public RenderFixture {
protected:
    void put(const std::string &name, const std::string &bytes) { ASSERT_TRUE(write_file(dir / name, bytes)); }
    void put_png(const std::string &name, const std::vector<Uint8> &rgba, unsigned w, unsigned h)
    {
        unsigned char *png = nullptr;
        size_t size = 0;
        ASSERT_EQ(lodepng_encode32(&png, &size, rgba.data(), w, h), 0u);
        put(name, std::string((const char *)png, size));
        free(png);
    }
};

// A 2 x 2 image with four distinct colours and alphas.
inline const std::vector<Uint8> QUAD = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255};
