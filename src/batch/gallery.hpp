// The corpus's web gallery, DIR/index.html: one self-contained page that lists every input
// with its summary figures (status, frames, voiced frames, audio seconds, the message of an
// error) and a thumbnail of its page, an inline SVG of the amplitude envelope and the pitch
// of the voiced frames, linking to the page by a relative address. Nothing is fetched: the
// page has no script, and the same Content-Security-Policy as the pages it links to.
//
// Each input's entry is one line of the page (a table row of class q-entry), so that the
// galleries of the shards of a split run are joined by taking their entry lines in order.
// The thumbnail is read from the frames' cells at the head of the input's page, a line at a
// time into at most 128 bins: memory stays flat however long the recording is.
#pragma once

#include "batch/summary.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quelda::batch {

struct gallery_input {
    summary_row row;
    std::filesystem::path page; // the input's page on disk; no link when it is not there or empty
    std::string link;           // the page's path relative to the gallery, '/'-separated
};

// One entry line (with its line end) for an input.
std::string gallery_entry(const gallery_input& input);

// Calls take with each entry line (with its line end) of a gallery this program wrote, in
// order; nothing when there is no such file.
void read_gallery_entries(const std::filesystem::path& file,
                          const std::function<void(const std::string&)>& take);

// The gallery, written as its entries come (one in memory at a time) under a temporary name
// beside it, then synced and renamed into place by finish(); its heading counts the rows.
// fatal_error (status 1) when it cannot be written. A gallery not finished is removed.
class gallery_writer {
  public:
    gallery_writer(const std::filesystem::path& file, const std::vector<summary_row>& rows);
    ~gallery_writer();
    gallery_writer(const gallery_writer&) = delete;
    gallery_writer& operator=(const gallery_writer&) = delete;
    void add(const std::string& entry);
    void finish();

  private:
    std::filesystem::path file_;
    std::filesystem::path part_;
    std::FILE* out_ = nullptr;
};

// A path as the part of a relative address: every byte but letters, digits, "-._~" and the
// separator "/" percent-encoded.
std::string percent_encoded(const std::string& path);

} // namespace quelda::batch
