// The opening of the head of every web page that shows a run or a corpus (the run's page and
// quelda-batch's gallery, which links to such pages): HTML, UTF-8, a Content-Security-Policy
// that lets nothing in from elsewhere (the page's own inline script and styles, and images
// and sound that its script makes from data: and blob: addresses), and a viewport for small
// screens. The caller writes the rest of the head.
#pragma once

#include <cstdio>

namespace quelda {

inline void write_page_head_opening(std::FILE* out) {
    std::fputs("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", out);
    std::fputs("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
               "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; "
               "media-src data: blob:\">\n",
               out);
    std::fputs("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n", out);
}

} // namespace quelda
