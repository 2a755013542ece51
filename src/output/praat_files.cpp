/*
 * Writes a run's frames into three text files as they arrive. begin writes the heads and leaves
 * blank fields where counts and end times belong. receive appends each frame to the Formant, a
 * point to the PitchTier when it is voiced, and an interval to the TextGrid when the voicing
 * changes. close_files ends the last interval, adds the input grid's tiers and goes back to fill
 * in the blanks. The calls must come in the order begin, receive per frame, then finish or
 * abandon; ended_ keeps abandon from closing the files a second time.
 */
#include "output/praat_files.hpp"

#include "output/quoted_text.hpp"
#include "quelda/error.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace quelda {

namespace {

constexpr int field_width = 26; // room for any double's shortest text

std::string number_text(double value) {
    cell_text_buffer buffer;
    return std::string(shortest_text(value, buffer));
}

// Kept apart from number_text because widening to double adds digits: 0.1F would come out as
// 0.10000000149011612.
std::string float_text(float value) {
    cell_text_buffer buffer;
    return std::string(shortest_text(value, buffer));
}

// A text as Praat writes every text: always in double quotes, each quote doubled.
std::string praat_quoted(const std::string& text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

void write_head(std::FILE* out, const char* object_class) {
    std::fprintf(out, "File type = \"ooTextFile\"\nObject class = \"%s\"\n\n", object_class);
}

// index counts from 1, as Praat numbers its intervals.
void write_interval(std::FILE* out, std::int64_t index, double start, double end,
                    const std::string& label) {
    std::fprintf(out,
                 "        intervals [%lld]:\n            xmin = %s \n            xmax = %s \n"
                 "            text = %s \n",
                 static_cast<long long>(index), number_text(start).c_str(),
                 number_text(end).c_str(), praat_quoted(label).c_str());
}

// number is the tier's place in the file's item list, also from 1. A point tier uses only start_s
// of its items.
void write_tier(std::FILE* out, int number, const textgrid_tier& tier) {
    std::fprintf(out,
                 "    item [%d]:\n        class = \"%s\" \n        name = %s \n"
                 "        xmin = %s \n        xmax = %s \n",
                 number, tier.points ? "TextTier" : "IntervalTier", praat_quoted(tier.name).c_str(),
                 number_text(tier.xmin).c_str(), number_text(tier.xmax).c_str());
    // The whole tier is in memory, so its size can be written at once, with no blank field to fill
    // later.
    std::fprintf(out, "        %s: size = %zu \n", tier.points ? "points" : "intervals",
                 tier.items.size());
    for (std::size_t i = 0; i < tier.items.size(); ++i) {
        const textgrid_item& item = tier.items[i];
        if (tier.points) {
            std::fprintf(out,
                         "        points [%zu]:\n            number = %s \n"
                         "            mark = %s \n",
                         i + 1, number_text(item.start_s).c_str(),
                         praat_quoted(item.label).c_str());
        } else {
            write_interval(out, static_cast<std::int64_t>(i) + 1, item.start_s, item.end_s,
                           item.label);
        }
    }
}

// A folder that already exists is no error. The second test catches a path that is not a folder
// though no error was set, in which case there is no system message to quote.
std::filesystem::path made_dir(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error || !std::filesystem::is_directory(dir)) {
        const std::string reason = error ? error.message() : "not a folder";
        throw fatal_error(fatal_error::cause::create,
                          "quelda: cannot make the folder " + dir +
                              " for Praat's files: " + reason + "\n",
                          1, fatal_error::channel::standard_error);
    }
    return dir;
}

} // namespace

std::array<std::string, 3> praat_file_names(const std::string& dir,
                                            const std::string& speech_file_name) {
    const std::filesystem::path folder(dir);
    // Only the last extension goes: with dir "out", "a/b.c.wav" gives the stem "b.c" and so
    // out/b.c.TextGrid.
    const std::string stem = std::filesystem::path(speech_file_name).stem().string();
    return {(folder / (stem + ".TextGrid")).string(), (folder / (stem + ".PitchTier")).string(),
            (folder / (stem + ".Formant")).string()};
}

// Members are initialised in the order of their declaration, so names_, and with it the folder, is
// made before the three files are opened in it. Declaring a file before names_ would break this.
praat_files::praat_files(const std::string& dir, const std::string& speech_file_name,
                         const textgrid* grid)
    : names_(praat_file_names(made_dir(dir).string(), speech_file_name)), grid_(grid),
      textgrid_file_(names_[0]), pitch_file_(names_[1]), formant_file_(names_[2]) {}

// Remembers the position and writes 26 blanks there. ftell gives -1 on a stream that has no
// position, and fill then leaves the blanks as they are.
praat_files::later_number praat_files::keep_room(std::FILE* out) {
    const later_number field{std::ftell(out)};
    std::fprintf(out, "%*s", field_width, "");
    return field;
}

void praat_files::fill(std::FILE* out, later_number field, const std::string& text) {
    if (field.at < 0) {
        return;
    }
    std::fseek(out, field.at, SEEK_SET);
    // Overwrites the blanks in place: "12" leaves 24 of them behind it. The limit keeps a longer
    // text from running over what follows the field.
    std::fwrite(text.data(), 1, std::min<std::size_t>(text.size(), field_width), out);
    // Back to the end, so that whatever is written next is appended.
    std::fseek(out, 0, SEEK_END);
}

void praat_files::begin(const run_description& run) {
    layout_ = table_layout_of(run);
    // The step between frames in seconds: L = 80 at 10000 Hz gives 0.008.
    dx_ = static_cast<double>(layout_.L) / layout_.fs;
    // A sample count of zero or less gives 0, and the end time then rests on the frames and the
    // grid.
    samples_end_ =
        run.state.sample_count > 0 ? static_cast<double>(run.state.sample_count) / layout_.fs : 0.0;
    // A grid that starts at -0.5 moves the start there; one that starts at 2 leaves it at 0.
    xmin_ = grid_ != nullptr ? std::min(0.0, grid_->xmin) : 0.0;
    const std::string xmin = number_text(xmin_);

    std::FILE* tg = textgrid_file_.stream();
    write_head(tg, "TextGrid");
    std::fprintf(tg, "xmin = %s \nxmax = ", xmin.c_str());
    grid_xmax_ = keep_room(tg);
    // The voiced tier counts as one: a grid of 3 tiers gives size 4.
    std::fprintf(tg, "\ntiers? <exists> \nsize = %zu \nitem []: \n",
                 1 + (grid_ != nullptr ? grid_->tiers.size() : 0));
    std::fprintf(tg,
                 "    item [1]:\n        class = \"IntervalTier\" \n        name = \"voiced\" \n"
                 "        xmin = %s \n        xmax = ",
                 xmin.c_str());
    tier_xmax_ = keep_room(tg);
    std::fputs("\n        intervals: size = ", tg);
    interval_count_ = keep_room(tg);
    std::fputc('\n', tg);

    std::FILE* pitch = pitch_file_.stream();
    write_head(pitch, "PitchTier");
    std::fprintf(pitch, "xmin = %s \nxmax = ", xmin.c_str());
    pitch_xmax_ = keep_room(pitch);
    std::fputs("\npoints: size = ", pitch);
    point_count_ = keep_room(pitch);
    std::fputc('\n', pitch);

    std::FILE* formant = formant_file_.stream();
    // Worked out from the layout, since the Formant's head needs it before any frame has come;
    // microseconds become seconds.
    x1_ = static_cast<double>(
              window_centre_microseconds(1, layout_.read_ahead, layout_.L, layout_.N, layout_.fs)) /
          1e6;
    write_head(formant, "Formant 2");
    std::fprintf(formant, "xmin = %s \nxmax = ", xmin.c_str());
    formant_xmax_ = keep_room(formant);
    std::fputs("\nnx = ", formant);
    frame_count_ = keep_room(formant);
    std::fprintf(formant, "\ndx = %s \nx1 = %s \nmaxnFormants = %d \nframes []: \n",
                 number_text(dx_).c_str(), number_text(x1_).c_str(), value_formants);
    stretch_start_ = xmin_;
    begun_ = true;
}

// Ends the stretch so far at end, when it has a duration.
void praat_files::end_stretch(double end) {
    // A stretch without duration writes nothing and leaves stretch_start_ alone, so the next
    // stretch begins at the same point and the intervals stay without gaps.
    if (!(end > stretch_start_)) {
        return;
    }
    write_interval(textgrid_file_.stream(), ++intervals_, stretch_start_, end,
                   stretch_voiced_ ? "V" : "");
    stretch_start_ = end;
}

void praat_files::receive(const frame_record& frame) {
    const frame_values current = values_of(frame, layout_);
    if (frames_ == 0) {
        // The first frame only sets the voicing. Its stretch began at xmin_, so it also covers the
        // time before the first centre.
        stretch_voiced_ = current.voiced;
    } else if (current.voiced != stretch_voiced_) {
        // Centres at 0.100 and 0.108 put the boundary at 0.104. This comes before stretch_voiced_
        // changes, because end_stretch labels the interval from it.
        end_stretch((previous_.time_s + current.time_s) / 2);
        stretch_voiced_ = current.voiced;
    }
    ++frames_;
    if (current.voiced) {
        std::fprintf(pitch_file_.stream(), "points [%lld]:\n    number = %s \n    value = %s \n",
                     static_cast<long long>(++points_), number_text(current.time_s).c_str(),
                     number_text(current.v[frame_values::f0]).c_str());
    }
    std::FILE* formant = formant_file_.stream();
    // An amplitude of 16384 gives 0.5, written squared as 0.25.
    const double amplitude = frame.result.amplitude / 32768.0;
    std::fprintf(formant,
                 "    frames [%lld]:\n        intensity = %s \n        numberOfFormants = %d \n"
                 "        formant []: \n",
                 static_cast<long long>(frames_), number_text(amplitude * amplitude).c_str(),
                 current.formants);
    // The indices f1 + k and b1 + k need the formants and the bandwidths to stand consecutively in
    // v.
    for (int k = 0; k < current.formants; ++k) {
        std::fprintf(formant,
                     "            formant [%d]:\n                frequency = %s \n"
                     "                bandwidth = %s \n",
                     k + 1, float_text(static_cast<float>(current.v[frame_values::f1 + k])).c_str(),
                     float_text(static_cast<float>(current.v[frame_values::b1 + k])).c_str());
    }
    // Kept for the next boundary and, after the last frame, for the end time.
    previous_ = current;
}

void praat_files::close_files() {
    double xmax = std::max(samples_end_, xmin_);
    std::int64_t formant_frames = frames_;
    if (frames_ > 0) {
        // Half a step past the last centre, so that its cell lies inside: 1.000 with a step of
        // 0.008 gives at least 1.004.
        xmax = std::max(xmax, previous_.time_s + dx_ / 2);
    } else {
        // Praat reads no Formant of no frames: a run without any has one frame at the first
        // frame's time that holds no formant, and a time domain that takes in its cell.
        std::fputs("    frames [1]:\n        intensity = 0 \n        numberOfFormants = 0 \n"
                   "        formant []: \n",
                   formant_file_.stream());
        formant_frames = 1;
        xmax = std::max(xmax, x1_ + dx_ / 2);
    }
    if (grid_ != nullptr) {
        xmax = std::max(xmax, grid_->xmax);
    }
    if (frames_ > 0 || xmax > xmin_) {
        // Without frames stretch_voiced_ is still false, so the whole time becomes one interval
        // with an empty label.
        end_stretch(xmax);
    }
    std::FILE* tg = textgrid_file_.stream();
    // These tiers follow the voiced tier in the file, so they can be written only after its last
    // interval. The first of them is item 2.
    if (grid_ != nullptr) {
        for (std::size_t t = 0; t < grid_->tiers.size(); ++t) {
            write_tier(tg, static_cast<int>(t) + 2, grid_->tiers[t]);
        }
    }
    const std::string end = number_text(xmax);
    fill(tg, grid_xmax_, end);
    fill(tg, tier_xmax_, end);
    fill(tg, interval_count_, std::to_string(intervals_));
    fill(pitch_file_.stream(), pitch_xmax_, end);
    fill(pitch_file_.stream(), point_count_, std::to_string(points_));
    fill(formant_file_.stream(), formant_xmax_, end);
    fill(formant_file_.stream(), frame_count_, std::to_string(formant_frames));
}

void praat_files::finish() {
    // Set before anything can throw: an abandon after a failed finish must not append the tiers
    // again.
    ended_ = true;
    close_files();
    // In the order of names_, so that the message names the file that failed.
    report_file* files[] = {&textgrid_file_, &pitch_file_, &formant_file_};
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (!files[i]->flush_and_check()) {
            throw fatal_error(fatal_error::cause::write, "** Error to write " + names_[i] + " **");
        }
    }
}

void praat_files::abandon(const std::string& /*message*/) {
    // Before begin there are no heads and no fields to fill.
    if (ended_ || !begun_) {
        return;
    }
    ended_ = true;
    close_files();
    textgrid_file_.flush_and_check();
    pitch_file_.flush_and_check();
    formant_file_.flush_and_check();
}

} // namespace quelda
