/*
 * Writes a run as one HTML page whose data stands in text/plain script elements, with the viewer's
 * script after them. begin() writes the head and the run's values and leaves a frames element
 * open, receive() adds a line of cells per frame, and finish() or abandon() closes that element.
 * Both then read the recording a second time for the waveform, two spectrograms and the audio, and
 * end the page. begun_ and ended_ record how far the page has come, so that an error at any of
 * these steps neither closes the frames element twice nor writes the samples twice.
 */
#include "output/html_page.hpp"

#include "output/html_viewer_files.hpp"
#include "output/json_table.hpp"
#include "output/page_audio.hpp"
#include "output/page_head.hpp"
#include "output/sonogram.hpp"
#include "quelda/config.hpp"
#include "quelda/error.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>

namespace quelda {

namespace {

// The columns of the table that the page carries, by their place in a table row: the
// readout's values and the dots drawn.
constexpr std::array<int, 4> carried_fixed_columns = {1, 3, 5, 7}; // time_s, amplitude_db,
                                                                   // voiced, f0_hz
// The tracks' cells of a frame that has them, after the table's: the pitch track, then the
// formant tracks' frequencies and bandwidths, entry by entry.
constexpr std::array<const char*, 1 + 2 * frame_tracks::formant_count> track_columns = {
    "track_f0_hz", "track_f1_hz", "track_f2_hz", "track_f3_hz", "track_f4_hz",
    "track_b1_hz", "track_b2_hz", "track_b3_hz", "track_b4_hz"};
constexpr int frames_per_block = 4096;        // frames per block of frame text
constexpr int frames_per_sample_block = 4096; // frames per block of waveform, columns, audio
constexpr std::int64_t spectrogram_column_limit = 32768;
constexpr int spectrogram_rows = 128;
constexpr double wide_window_s = 0.006;
constexpr double narrow_window_s = 0.040;

// Appends to out, which the caller clears. Three bytes make one 24-bit number, written as four
// digits of 6 bits each, highest first.
void base64(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    // One or two bytes are left over: the missing ones count as zero bits and '=' fills the group
    // to four characters. The byte 0x4D gives "TQ==", the bytes 0x4D 0x61 give "TWE=".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const unsigned v = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0U);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += two ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// text as a JSON string that can stand inside a script element: <, > and & escaped too.
std::string json_string_in_page(std::string_view text) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // write_json_string() writes to a stream, so a memory stream gathers its text. buffer and size
    // are read only after fclose() has settled them, and the buffer is then ours to free.
    std::FILE* memory = open_memstream(&buffer, &size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    write_json_string(memory, text);
    std::fclose(memory);
    std::string json;
    for (std::size_t i = 0; i < size; ++i) {
        switch (buffer[i]) {
        case '<':
            json += "\\u003c";
            break;
        case '>':
            json += "\\u003e";
            break;
        case '&':
            json += "\\u0026";
            break;
        default:
            json += buffer[i];
        }
    }
    std::free(buffer);
    return json;
}

// data goes out unescaped and must not hold a closing script tag; base64 text cannot, having no
// '<'.
void write_block(std::FILE* out, const char* kind, std::string_view data) {
    std::fprintf(out, "<script type=\"text/plain\" class=\"q-%s\">", kind);
    std::fwrite(data.data(), 1, data.size(), out);
    std::fputs("</script>\n", out);
}

// A long page's audio: each stretch is encoded on a thread of its own (up to jobs - 1 at
// once) while the next ones are read, and written this many blocks later, whatever the
// threads, so that the page's bytes do not depend on them.
constexpr std::size_t stretches_ahead = 4;

// A stretch of samples as one Ogg Vorbis stream; none when libvorbis fails (its playback
// then fails in the viewer, which says so).
std::vector<std::uint8_t> encoded_stretch(int fs, std::vector<std::int16_t> x, int serial) {
    std::vector<std::uint8_t> bytes;
    try {
        vorbis_stretch stream(fs, serial);
        stream.add(x, bytes);
        stream.finish(bytes);
    } catch (const std::exception&) {
        // What was encoded before the failure is dropped. The empty result still goes through the
        // queue and becomes an empty block, so the later stretches keep their places.
        bytes.clear();
    }
    return bytes;
}

// 640 gives 1024, 512 stays 512, and anything below 2 gives 1.
int power_of_two_at_least(int n) {
    int p = 1;
    while (p < n) {
        p *= 2;
    }
    return p;
}

} // namespace

bool html_pages_built() {
    return true;
}

// reopen may be empty: the page then has no waveform, spectrogram or audio blocks.
html_writer::html_writer(const std::string& file_name, const std::string& shown_name,
                         source_opener reopen, const html_options& options)
    : name_(shown_name), file_(file_name, shown_name), reopen_(std::move(reopen)),
      options_(options) {}

html_writer::~html_writer() = default;

void html_writer::begin(const run_description& run) {
    run_ = run;
    layout_ = table_layout_of(run);
    std::FILE* out = file_.stream();
    // The name is escaped in two ways: as HTML here, where it is element text, and as JSON in the
    // q-meta element, since HTML entities are not decoded inside a script element.
    const std::string name = html_escaped(run.speech_file_name);
    write_page_head_opening(out);
    std::fprintf(out, "<title>%s: quelda</title>\n<style>\n", name.c_str());
    std::fwrite(html_viewer_css.data(), 1, html_viewer_css.size(), out);
    std::fputs("</style>\n</head>\n<body>\n<header><h1><span id=\"speech-file\">", out);
    std::fputs(name.c_str(), out);
    std::fputs("</span> <small>quelda " QUELDA_VERSION "</small></h1></header>\n", out);
    std::fwrite(html_viewer_body.data(), 1, html_viewer_body.size(), out);

    const analysis_condition& c = run.condition;
    std::fputs("<script type=\"text/plain\" id=\"q-meta\">{", out);
    std::fprintf(out, "\"speech_file\": %s", json_string_in_page(run.speech_file_name).c_str());
    std::fprintf(out,
                 ", \"fs\": %d, \"L\": %d, \"N\": %d, \"read_ahead\": %d, \"min_pitch\": %d, "
                 "\"max_pitch\": %d, \"peak\": %d, \"frame_count\": %lld, \"sample_count\": %lld, "
                 "\"columns\": [",
                 c.sampling_frequency, c.frame_length, c.window_length, run.state.read_ahead,
                 c.min_pitch, c.max_pitch, run.state.peak_magnitude,
                 static_cast<long long>(run.state.frame_count),
                 static_cast<long long>(run.state.sample_count));
    const std::vector<std::string> columns = table_columns();
    bool first = true;
    const auto column = [&](int i) {
        std::fprintf(out, "%s\"%s\"", first ? "" : ", ",
                     columns[static_cast<std::size_t>(i)].c_str());
        first = false;
    };
    // receive() walks the same two ranges in the same order. A change to one must be made to the
    // other, or cells and column names no longer match.
    for (const int i : carried_fixed_columns) {
        column(i);
    }
    // The formant entries of the run's order: the page has no empty columns.
    const int formant_end = fixed_table_columns + 2 * layout_.formant_entries;
    for (int i = fixed_table_columns; i < formant_end; ++i) {
        column(i);
    }
    std::fputs("], \"tiers\": [", out);
    for (std::size_t t = 0; t < options_.tiers.size(); ++t) {
        // The options hold pointers to the tiers, so the grid that owns them must still exist when
        // begin() runs.
        const textgrid_tier& tier = *options_.tiers[t];
        std::fprintf(out, "%s\n{\"name\": %s, \"points\": %s, \"items\": [", t > 0 ? "," : "",
                     json_string_in_page(tier.name).c_str(), tier.points ? "true" : "false");
        for (std::size_t i = 0; i < tier.items.size(); ++i) {
            const textgrid_item& item = tier.items[i];
            // Each time has its own buffer because both texts are in use in the one fprintf()
            // below. They are printed with a length, as a string_view need not end in a null
            // character.
            cell_text_buffer start;
            cell_text_buffer end;
            const std::string_view a = shortest_text(item.start_s, start);
            const std::string_view b = shortest_text(item.end_s, end);
            std::fprintf(out, "%s[%.*s, %.*s, %s]", i > 0 ? ", " : "", static_cast<int>(a.size()),
                         a.data(), static_cast<int>(b.size()), b.data(),
                         json_string_in_page(item.label).c_str());
        }
        std::fputs("]}", out);
    }
    std::fputs("]}</script>\n", out);
    std::fputs("<script type=\"text/plain\" class=\"q-frames\">", out);
    // A frames element is now open; begun_ tells abandon() that there is a page to complete.
    begun_ = true;
}

void html_writer::receive(const frame_record& frame) {
    std::FILE* out = file_.stream();
    // begin() has opened the first element, so frame 0 opens none. Frames 0 to 4095 stand in the
    // first and frame 4096 starts the second.
    if (frames_ > 0 && frames_ % frames_per_block == 0) {
        std::fputs("</script>\n<script type=\"text/plain\" class=\"q-frames\">", out);
    }
    fill_table_row(frame, layout_, row_);
    row_text line;
    cell_text_buffer buffer;
    const auto cells = row_.view();
    bool first = true;
    const auto cell = [&](int i) {
        if (!first) {
            line.append(',');
        }
        first = false;
        line.append(cell_text(cells[static_cast<std::size_t>(i)], buffer));
    };
    for (const int i : carried_fixed_columns) {
        cell(i);
    }
    for (int i = fixed_table_columns; i < fixed_table_columns + 2 * layout_.formant_entries; ++i) {
        cell(i);
    }
    // The tracks' cells after the table's, in the order of track_columns; empty where a
    // track has no value.
    if (frame.tracks.has_tracks) {
        const frame_tracks& t = frame.tracks;
        // A value of zero or less, or NaN, leaves only its comma, so the cells after it stay under
        // their names.
        const auto track_cell = [&](float value) {
            line.append(',');
            if (value > 0.0F) {
                line.append(shortest_text(value, buffer));
            }
        };
        track_cell(t.f0_hz);
        for (const float f : t.formant_hz) {
            track_cell(f);
        }
        for (const float b : t.formant_bandwidth) {
            track_cell(b);
        }
        // One frame with tracks is enough for end_page() to name the track columns. begin() cannot
        // name them, as it has seen no frame.
        has_tracks_ = true;
    }
    line.append('\n');
    line.write(out);
    ++frames_;
}

// Reads the recording again from its start and writes its blocks, one set per 4096 frames. The
// frames element must be closed before the call, because this writes elements of its own.
void html_writer::write_samples() {
    if (!reopen_) {
        return;
    }
    const std::unique_ptr<sample_source> speech = reopen_();
    std::FILE* out = file_.stream();
    const analysis_condition& c = run_.condition;
    const int L = c.frame_length;
    const int fs = c.sampling_frequency;
    // A run whose frame count is not positive falls back on the number of frames received.
    const std::int64_t frame_count = run_.state.frame_count > 0 ? run_.state.frame_count : frames_;
    // The hop is the frame count divided by the column limit, rounded up, so that a long recording
    // gets wider steps instead of more columns: 32768 frames give 1, 32769 give 2 and 100000 give
    // 4.
    const int hop_frames = static_cast<int>(std::max<std::int64_t>(
        1, (frame_count + spectrogram_column_limit - 1) / spectrogram_column_limit));
    // Window lengths in samples, rounded to the nearest. At 16000 Hz they are 96 and 640, and the
    // transform size is 1024, the first power of two that holds the longer window.
    const int wide_W = std::max(8, static_cast<int>(wide_window_s * fs + 0.5));
    const int narrow_W = static_cast<int>(narrow_window_s * fs + 0.5);
    const int n = power_of_two_at_least(narrow_W);
    spectrogram_shape shape{L * hop_frames, wide_W, n, spectrogram_rows};
    spectrogram wide(shape, run_.state.peak_magnitude);
    // Only the window differs between the two spectrograms; hop, transform size and rows are
    // shared, and the q-samples element gives them once for both.
    shape.W = narrow_W;
    spectrogram narrow(shape, run_.state.peak_magnitude);
    const std::int64_t limit = frames_ * L; // the samples of the frames received
    // Audio needs a known sample count; a negative one leaves it out.
    const bool audio = options_.audio && run_.state.sample_count >= 0;
    // The samples as they are up to the limit, else compressed, a stream per block of frames.
    const bool vorbis =
        audio && (options_.compressed_audio || run_.state.sample_count > html_audio_limit_samples);
    std::fprintf(out,
                 "<script type=\"text/plain\" id=\"q-samples\">{\"spectrogram_hop\": %d, "
                 "\"spectrogram_rows\": %d, \"wide_window\": %d, \"narrow_window\": %d, "
                 "\"transform_size\": %d, \"audio\": %s",
                 shape.H, shape.rows, wide_W, narrow_W, n, audio ? "true" : "false");
    if (vorbis) {
        // The length in samples of every stretch but the last, which may be shorter: with L = 160
        // it is 4096 * 160 = 655360.
        std::fprintf(out, ", \"audio_coding\": \"vorbis\", \"audio_stretch\": %d",
                     frames_per_sample_block * L);
    }
    std::fputs("}</script>\n", out);
    speech->pre_scan(fs);
    std::vector<std::int16_t> frame(static_cast<std::size_t>(L));
    std::vector<std::uint8_t> extremes;
    std::vector<std::uint8_t> wide_columns;
    std::vector<std::uint8_t> narrow_columns;
    std::vector<std::uint8_t> samples;
    std::vector<std::int16_t> stretch; // the samples of a long page's stretch
    int stretches = 0;
    // The stretches being encoded, in order, each with whether it is on a thread.
    std::deque<std::pair<std::future<std::vector<std::uint8_t>>, bool>> encoding;
    int threads = 0;
    std::string text;
    std::int64_t read = 0;
    bool end = false;
    // Low byte first, whatever the machine's own order: -2 is 0xFFFE and is stored as FE FF.
    const auto put16 = [](std::vector<std::uint8_t>& bytes, std::int16_t v) {
        const auto u = static_cast<std::uint16_t>(v);
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    // Clears bytes once written, so that the same vector collects the next block.
    const auto block = [&](const char* kind, std::vector<std::uint8_t>& bytes) {
        text.clear();
        base64(bytes, text);
        write_block(out, kind, text);
        bytes.clear();
    };
    const auto flush = [&](bool last) {
        block("wave", extremes);
        block("wide", wide_columns);
        block("narrow", narrow_columns);
        if (audio && !vorbis) {
            block("audio", samples);
        }
        if (vorbis && !stretch.empty()) {
            // At most jobs - 1 stretches are on threads at a time. With jobs = 1 each is deferred,
            // which means that get() below encodes it on this thread.
            const bool on_thread = threads < options_.jobs - 1;
            encoding.emplace_back(std::async(on_thread ? std::launch::async : std::launch::deferred,
                                             encoded_stretch, fs, std::move(stretch), stretches++),
                                  on_thread);
            threads += on_thread ? 1 : 0;
            // The vector was moved from, which leaves its contents unspecified; clear() makes it
            // empty for the next stretch.
            stretch.clear();
        }
        // Stretches are written in the order they were queued. When a fifth is queued, the first
        // is waited for and written and four stay behind; the last flush writes all that remain. A
        // stretch counts as a thread until it is collected here, even if its encoding ended
        // earlier.
        while (!encoding.empty() && (last || encoding.size() > stretches_ahead)) {
            std::vector<std::uint8_t> bytes = encoding.front().first.get();
            threads -= encoding.front().second ? 1 : 0;
            encoding.pop_front();
            block("vorbis", bytes);
        }
    };
    std::int64_t frames_in_block = 0;
    while (read < limit && !end) {
        end = speech->read_frame(frame.data(), L);
        // The last frame may be partly filled: with L = 160, 1000 samples and seven frames
        // received, six frames make 960 and the seventh adds 40. A negative sample count is taken
        // as 0, so the loop then stops at its first frame.
        const std::int64_t got = std::min<std::int64_t>(
            L, std::min(limit, std::max<std::int64_t>(run_.state.sample_count, 0)) - read);
        if (got <= 0) {
            break;
        }
        const std::span<const std::int16_t> x(frame.data(), static_cast<std::size_t>(got));
        // At least one sample is left here, so both iterators can be read. Each frame adds its
        // lowest and highest sample to the waveform, four bytes in all.
        const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
        put16(extremes, *lo);
        put16(extremes, *hi);
        wide.add(x, wide_columns);
        narrow.add(x, narrow_columns);
        if (vorbis) {
            stretch.insert(stretch.end(), x.begin(), x.end());
        } else if (audio) {
            for (const std::int16_t v : x) {
                put16(samples, v);
            }
        }
        read += got;
        if (++frames_in_block == frames_per_sample_block) {
            flush(false);
            frames_in_block = 0;
        }
    }
    // finish() is handed the column vectors, so it comes before the last flush. That flush runs
    // even when the loop has just flushed, because stretches may still be queued.
    wide.finish(read, wide_columns);
    narrow.finish(read, narrow_columns);
    flush(true);
}

// message is null after a normal end, and "error" is then null too. The frame count here is that
// of the frames received, which in an abandoned run can be lower than the count begin() wrote.
void html_writer::end_page(const std::string* message) {
    std::FILE* out = file_.stream();
    std::fprintf(out, "<script type=\"text/plain\" id=\"q-end\">{\"frames\": %lld, \"error\": %s",
                 static_cast<long long>(frames_),
                 message != nullptr ? json_string_in_page(*message).c_str() : "null");
    // The names of the tracks' cells, when a frame had them.
    std::fputs(", \"tracks\": [", out);
    if (has_tracks_) {
        const char* separator = "";
        for (const char* name : track_columns) {
            std::fprintf(out, "%s\"%s\"", separator, name);
            separator = ", ";
        }
    }
    std::fputs("]}", out);
    std::fputs("</script>\n<script>\n", out);
    // The script comes after all the data elements because a browser runs an inline script as soon
    // as it has parsed it, and finds only the elements that stand before it.
    std::fwrite(html_viewer_js.data(), 1, html_viewer_js.size(), out);
    std::fputs("</script>\n</body>\n</html>\n", out);
}

void html_writer::finish() {
    std::fputs("</script>\n", file_.stream());
    // Set before write_samples(), which may throw: abandon() then finds the block closed and the
    // samples tried, and adds only the end with its message.
    ended_ = true; // the frames' block is closed
    write_samples();
    end_page(nullptr);
    // Cleared before the check, so that abandon() called after this throw finds a complete page
    // and adds nothing.
    begun_ = false;
    if (!file_.flush_and_check()) {
        throw fatal_error(fatal_error::cause::write, "** Error to write " + name_ + " **");
    }
}

// Writes a whole page by itself, since begin() has written nothing. The name comes from the
// options because run_ is not filled yet, and the page has no script, which its content policy
// would block anyway.
void html_writer::write_failed_page(const std::string& message) {
    std::FILE* out = file_.stream();
    const std::string name = html_escaped(options_.speech_file_name);
    std::fputs("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", out);
    std::fputs("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
               "style-src 'unsafe-inline'\">\n",
               out);
    std::fprintf(out, "<title>%s: quelda</title>\n</head>\n<body>\n", name.c_str());
    std::fprintf(out,
                 "<header><h1><span id=\"speech-file\">%s</span> <small>quelda " QUELDA_VERSION
                 "</small></h1></header>\n",
                 name.c_str());
    std::fprintf(out,
                 "<p>No frame was analysed: the run ended with</p>\n<pre id=\"q-error\">%s</pre>\n",
                 html_escaped(message).c_str());
    std::fputs("</body>\n</html>\n", out);
}

void html_writer::abandon(const std::string& message) {
    if (!begun_) {
        // A run that ended before it began (a condition error) still leaves a valid page.
        if (!ended_) {
            // A second call finds this set and does not write the page again.
            ended_ = true;
            write_failed_page(message);
            file_.flush_and_check();
        }
        return;
    }
    // False when finish() failed while writing the samples; the page then lacks only its end.
    if (!ended_) {
        std::fputs("</script>\n", file_.stream());
        ended_ = true;
        try {
            write_samples();
        } catch (const fatal_error&) {
            // The page shows the frames there are and the message.
        }
    }
    end_page(&message);
    begun_ = false;
    // The result is not looked at: the run is already ending with an error, and a second one is
    // not raised over it.
    file_.flush_and_check();
}

} // namespace quelda
