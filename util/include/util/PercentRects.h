#pragma once
// Rectangles given in percent of a picture, as a settings value holds them:
// "x1,y1,x2,y2;x1,y1,x2,y2;...", each number from 0 to 100 (decimals allowed),
// x2 > x1 and y2 > y1. Used for the areas the detector ignores, and for any other
// area of a picture a setting names.

#include <string>
#include <string_view>
#include <vector>

namespace vardeno::util {

struct PercentRect {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;

    friend bool operator==(const PercentRect&, const PercentRect&) = default;
};

// What a text held: its good rectangles, in order, and one sentence per item that
// was left out (which item, what is wrong with it). Blanks around numbers and
// items are allowed; empty items (a trailing ';') are nothing.
struct PercentRects {
    std::vector<PercentRect> rects;
    std::vector<std::string> problems;
};

PercentRects ParsePercentRects(std::string_view text);

// The rectangles written back in the settings' form, numbers in their shortest form.
std::string FormatPercentRects(const std::vector<PercentRect>& rects);

// A rectangle on a picture of width x height pixels: the pixels whose centre lies
// inside, columns [left, right) and rows [top, bottom); possibly empty.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

PixelRect ToPixels(const PercentRect& rect, int width, int height);

}  // namespace vardeno::util
