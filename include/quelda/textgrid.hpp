// A TextGrid as Praat keeps it: tiers of labelled intervals or points, in seconds. Read by
// input/textgrid, measured and written by the outputs.
#pragma once

#include <string>
#include <vector>

namespace quelda {

struct textgrid_item {
    double start_s = 0; // a point's time
    double end_s = 0;   // a point's time again
    std::string label;  // UTF-8
};

struct textgrid_tier {
    std::string name;
    bool points = false; // a TextTier: items are points
    double xmin = 0;
    double xmax = 0;
    std::vector<textgrid_item> items;
};

struct textgrid {
    double xmin = 0;
    double xmax = 0;
    std::vector<textgrid_tier> tiers;
};

} // namespace quelda
