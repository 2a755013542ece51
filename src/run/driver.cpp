#include "run/driver.hpp"

#include "analysis/analyse_frame.hpp"
#include "input/open_source.hpp"
#include "input/textgrid.hpp"
#include "output/output_plan.hpp"
#include "output/table_row.hpp"
#include "quelda/error.hpp"
#include "quelda/run_state.hpp"
#include "run/conditions.hpp"
#include "run/frame_pipeline.hpp"
#include "run/progress.hpp"
#include "run/track_stage.hpp"
#include "run/usable_cores.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quelda {

namespace {

// An analysis error of a frame, with the frame, its time (the table's time_s, to 1/100 s,
// halves upward) and the way on when the prediction error is not above zero.
[[noreturn]] void rethrow_explained(const std::exception_ptr& failure, std::int64_t frame,
                                    const analysis_condition& condition, const run_state& state) {
    try {
        std::rethrow_exception(failure);
    } catch (fatal_error& error) {
        if (error.cause() == fatal_error::cause::prediction_error && error.detail().empty()) {
            const std::int64_t us =
                window_centre_microseconds(frame, state.read_ahead, condition.frame_length,
                                           condition.window_length, condition.sampling_frequency);
            std::int64_t hundredths = (us + 5000) / 10000;
            if ((us + 5000) % 10000 != 0 && us + 5000 < 0) {
                --hundredths;
            }
            char time[48];
            std::snprintf(time, sizeof time, "%s%lld.%02lld", hundredths < 0 ? "-" : "",
                          static_cast<long long>(std::abs(hundredths) / 100),
                          static_cast<long long>(std::abs(hundredths) % 100));
            error.explain("frame " + std::to_string(frame) + " (" + time +
                          " s): the prediction error came out at or below zero; --keep-going "
                          "reports such frames as not analysed and goes on");
        }
        throw;
    }
}

// Gives a frame whose tracks are decided to the receivers that read tracks and to the display
// (all of its column at once, so that its tracks are drawn with its own values and before its
// page is finished).
void give_tracked(const tracked_frame& frame, const run_state& state, display* screen,
                  const std::vector<frame_receiver*>& receivers, const std::vector<int>& text_of) {
    // The receivers first: a display that ends the run (a closed window) leaves the frame
    // in the table.
    for (std::size_t r = 0; r < receivers.size(); ++r) {
        const std::string_view text =
            text_of[r] < 0 ? std::string_view() : frame.texts[static_cast<std::size_t>(text_of[r])];
        if (text.empty()) {
            receivers[r]->receive(frame.record);
        } else {
            receivers[r]->receive_made(frame.record, text);
        }
    }
    if (screen != nullptr) {
        const std::int64_t j = frame.record.frame_number - 1;
        const std::int64_t g = j / state.frames_per_page;
        const int k = static_cast<int>(j % state.frames_per_page);
        if (k == 0) {
            screen->draw_page_layout(g);
        }
        screen->plot_envelope(k, frame.shown);
        if (frame.record.analysed) {
            screen->plot_frame_values(k, frame.record.result);
        }
        screen->plot_tracks(k, frame.record.tracks);
        if (k == state.frames_per_page - 1 || frame.end_of_data) {
            screen->finish_page(g, frame.end_of_data);
        }
    }
}

// The frame loop: takes every frame column from the pipeline in frame order and hands it to
// the display, standard output and the receivers. With tracks, the receivers that read them
// and the display get each frame once its tracks are decided, the others at once.
run_totals frame_loop(const analysis_condition& condition, run_state& state, sample_source& speech,
                      display& screen, const std::vector<frame_receiver*>& all_receivers,
                      const run_request& request, progress_line& progress) {
    run_totals totals;
    const int L = condition.frame_length;
    pipeline_settings settings;
    // By default every core the process may use: a worker that finds nothing to do sleeps, so
    // workers past what the run's own thread keeps busy cost next to nothing, while a run on
    // all the cores is never slower than on fewer.
    settings.jobs = request.jobs > 0 ? request.jobs : usable_cores();
    settings.keep_going = request.keep_going;
    settings.vectors = request.vectors;
    std::unique_ptr<track_tables> tables;
    std::unique_ptr<track_stage> stage;
    std::vector<frame_receiver*> receivers;
    std::vector<frame_receiver*> tracked_receivers;
    for (frame_receiver* receiver : all_receivers) {
        (request.tracks && receiver->wants_tracks() ? tracked_receivers : receivers)
            .push_back(receiver);
    }
    if (request.tracks) {
        tables = std::make_unique<track_tables>();
        try {
            make_track_tables(condition.sampling_frequency, L, condition.window_length,
                              *request.tracks, *tables, request.vectors);
        } catch (const std::invalid_argument&) {
            throw fatal_error(fatal_error::cause::usage,
                              "quelda: the tracks cannot be made at this Sample Freq (" +
                                  std::to_string(condition.sampling_frequency) + " Hz)\n",
                              1, fatal_error::channel::standard_error);
        }
        settings.tracks = tables.get();
        // One job is one thread, and samples that come as they are spoken come slower than
        // one thread keeps up with: there the chain runs on the run's own thread; with more
        // jobs it has a thread of its own.
        stage = std::make_unique<track_stage>(*tables,
                                              settings.jobs > 1 && !request.frames_as_they_come);
    }
    // The receivers that have a maker of their text of a frame, up to max_text_makers, get
    // it made by the workers: maker_of[r] is receiver r's among settings.text_makers, or -1.
    // With tracks, the texts of the receivers that read them travel with their frames
    // through the stage: tracked_maker[i] is the maker of tracked text i, text_of[r] tracked
    // receiver r's text, or -1.
    std::vector<int> maker_of(receivers.size(), -1);
    std::vector<int> text_of(tracked_receivers.size(), -1);
    std::vector<int> tracked_maker;
    const auto take_maker = [&](frame_receiver* receiver, int& index) {
        const frame_text_maker* maker = receiver->text_maker();
        if (maker != nullptr && settings.text_makers.size() < max_text_makers) {
            index = static_cast<int>(settings.text_makers.size());
            settings.text_makers.push_back(maker);
        }
    };
    for (std::size_t r = 0; r < receivers.size(); ++r) {
        take_maker(receivers[r], maker_of[r]);
    }
    for (std::size_t r = 0; r < tracked_receivers.size(); ++r) {
        int maker = -1;
        take_maker(tracked_receivers[r], maker);
        if (maker >= 0) {
            text_of[r] = static_cast<int>(tracked_maker.size());
            tracked_maker.push_back(maker);
        }
    }
    settings.read_ahead = state.read_ahead;
    settings.group_ahead = !request.frames_as_they_come;
    settings.column_limit = state.page_count < 0 ? std::numeric_limits<std::int64_t>::max()
                                                 : state.page_count * state.frames_per_page;
    frame_pipeline pipeline(condition, speech, settings);
    progress.count_frames(state.frame_count);
    // Gives every frame whose tracks are decided.
    const auto give_decided = [&](bool to_screen) {
        while (const tracked_frame* frame = stage->take()) {
            give_tracked(*frame, state, to_screen ? &screen : nullptr, tracked_receivers, text_of);
        }
    };

    std::int64_t frames_done = 0;
    try {
        // Open counts (a capture without a duration): the pages go on until the data end.
        for (std::int64_t g = 0;
             (state.page_count < 0 || g < state.page_count) && !state.end_of_data; ++g) {
            // Open counts: a page begins only when a sample of it has come, so that the pages
            // are those of a file of the samples (whose page count is that of its frames).
            if (state.page_count < 0 && !speech.holds_more_than(g * state.frames_per_page * L)) {
                break;
            }
            if (!stage) {
                screen.draw_page_layout(g);
            }
            for (int k = 0; k < state.frames_per_page && !state.end_of_data; ++k) {
                if (request.interrupted && request.interrupted()) {
                    throw fatal_error::interrupt(
                        SIGINT, "quelda: interrupted; the report holds every frame so far\n");
                }
                const frame_column& column = pipeline.next();
                if (column.failed_in_reads) {
                    std::rethrow_exception(column.failure);
                }
                state.end_of_data = column.end_of_data;
                const std::span<const std::int16_t> shown{column.shown,
                                                          static_cast<std::size_t>(L)};
                if (!stage) {
                    screen.plot_envelope(k, shown);
                }
                if (column.failure) {
                    rethrow_explained(column.failure, column.record.frame_number, condition, state);
                }
                const frame_record& record = column.record;
                if (record.analysed) {
                    if (!record.converged && request.warnings != nullptr) {
                        std::fprintf(request.warnings, "%s\n", not_converged_warning);
                    }
                    if (!stage) {
                        screen.plot_frame_values(k, record.result);
                    }
                }
                if (record.vvv_skipped) {
                    if (request.skip_notes != nullptr) {
                        progress.finish();
                        std::fprintf(request.skip_notes, "%s\n",
                                     skipped_frame_note(record.frame_number).c_str());
                    }
                    ++totals.vvv_skipped;
                }
                for (std::size_t r = 0; r < receivers.size(); ++r) {
                    const std::string_view text =
                        maker_of[r] < 0 ? std::string_view() : column.text(maker_of[r]);
                    if (text.empty()) {
                        receivers[r]->receive(record);
                    } else {
                        receivers[r]->receive_made(record, text);
                    }
                }
                if (stage) {
                    stage->push(column, shown, tracked_maker);
                    give_decided(true);
                }
                ++totals.frames;
                if (record.voiced) {
                    ++totals.voiced_frames;
                }
                progress.update(++frames_done);
            }
            if (!stage) {
                screen.finish_page(g, state.end_of_data);
            }
        }
        if (stage) {
            stage->finish();
            give_decided(true);
        }
    } catch (...) {
        // Every frame before the one that ends the run keeps its tracks, the look-ahead
        // decided with what was read; the run's own error is the one that ends it.
        if (stage) {
            try {
                stage->finish();
                give_decided(false);
            } catch (...) {
            }
        }
        throw;
    }
    progress.finish();
    if (speech.changed_since_pre_scan() && state.sample_count < 0) {
        // Decoded behind the frames: never counted.
        std::fprintf(stderr,
                     "quelda: %s changed while it was read; the report holds the frames as they "
                     "were read\n",
                     request.speech_file_name.c_str());
    } else if (speech.changed_since_pre_scan()) {
        std::fprintf(stderr,
                     "quelda: %s changed while it was read (%lld samples when counted); the "
                     "report holds the frames as they were read\n",
                     request.speech_file_name.c_str(), static_cast<long long>(state.sample_count));
    }
    return totals;
}

// The run once its outputs are made.
run_totals run_with(const run_request& request, display& screen, sample_source& source,
                    const std::vector<frame_receiver*>& receivers) {
    sample_source* const speech = &source;
    const std::string condition_file_name =
        request.condition_file_name.value_or(default_condition_file_name);
    const analysis_condition condition =
        request.condition ? *request.condition
                          : read_condition_file(condition_file_name, request.input.notes);

    run_state state;
    const int L = condition.frame_length;
    const int N = condition.window_length;
    const int w = condition.pixels_per_frame;
    state.read_ahead = (N / L) / 2;
    screen.open_screen();

    // Told of the decode of a recording while it goes on, before the frames or behind them.
    progress_line progress(screen.shows_pages() ? nullptr : request.progress, -1);
    sample_source::decode_settings decode;
    decode.jobs = request.jobs > 0 ? request.jobs : usable_cores();
    // Without pages and with receivers that read nothing of the pre-scan, the frames need not
    // wait for the whole decode, which then runs on threads of its own; one job is one
    // thread, so there the decode comes first (an emulated processor may run no second
    // thread).
    decode.behind_frames =
        decode.jobs > 1 && !screen.shows_pages() &&
        std::none_of(receivers.begin(), receivers.end(),
                     [](const frame_receiver* receiver) { return receiver->reads_scan(); });
    decode.progress = [&progress](double done_s, double all_s) { progress.decoded(done_s, all_s); };
    speech->set_decode(decode);
    const speech_scan scan = speech->pre_scan(condition.sampling_frequency);
    state.sample_count = scan.sample_count;
    state.peak_magnitude = scan.peak_magnitude;
    state.frames_per_page = 600 / w;
    if (state.sample_count < 0) {
        state.frame_count = -1; // open: the samples are counted as they come
        state.page_count = -1;
    } else {
        state.frame_count = state.sample_count / L + (state.sample_count % L > 0 ? 1 : 0);
        state.page_count = state.frame_count / state.frames_per_page +
                           (state.frame_count % state.frames_per_page > 0 ? 1 : 0);
    }
    screen.start({request.speech_file_name, condition, state.frames_per_page, state.peak_magnitude,
                  state.frame_count, state.page_count});

    const run_description description{
        request.speech_file_name,  condition, state, speech->info(), request.frames_as_they_come,
        request.tracks.has_value()};
    for (frame_receiver* receiver : receivers) {
        receiver->begin(description);
    }
    const run_totals totals =
        frame_loop(condition, state, *speech, screen, receivers, request, progress);
    screen.close_screen();
    for (frame_receiver* receiver : receivers) {
        receiver->finish();
    }
    return totals;
}

} // namespace

std::string skipped_frame_note(std::int64_t frame_number) {
    return "*** frame " + std::to_string(frame_number) + ": vvv <= 0.0, not analysed ***";
}

output_plan plan_of(const run_request& request) {
    std::vector<read_file> inputs;
    if (request.source == nullptr && !request.speech_file_name.empty()) {
        inputs.push_back({request.speech_file_name, "speech file"});
    }
    if (!request.condition) {
        inputs.push_back(
            {request.condition_file_name.value_or(default_condition_file_name), "condition file"});
    }
    if (request.textgrid_file_name) {
        inputs.push_back({*request.textgrid_file_name, "TextGrid file"});
    }
    return plan_outputs(std::move(inputs), request.outputs, request.speech_file_name);
}

run_totals run(const run_request& request, display& screen) {
    // A table whose format cannot be told, a TextGrid and its tiers are refused before any
    // file is touched, so that a fault in any of them leaves no file behind.
    check_output_formats(request.outputs);
    std::optional<textgrid> grid;
    output_context context;
    context.speech_file_name = request.speech_file_name;
    context.tracks = request.tracks.has_value();
    if (request.textgrid_file_name) {
        grid = read_textgrid(*request.textgrid_file_name);
        context.tiers = chosen_tiers(*grid, request.tier_names, *request.textgrid_file_name);
        context.grid = &*grid;
        context.textgrid_file_name = *request.textgrid_file_name;
    }
    std::unique_ptr<sample_source> opened;
    if (request.source == nullptr) {
        opened = open_source(request.speech_file_name, request.input);
    }
    sample_source* speech = request.source != nullptr ? request.source : opened.get();
    // The web page's samples are those the run read, kept as it reads them. Without a
    // temporary file for them, or when writing it failed (a full disk), a file's are read once
    // more when the run ends (the notes on the reading were said once); a caller's own are
    // then those that were kept.
    context.web_page_audio = request.html_audio;
    context.web_page_jobs = request.jobs > 0 ? request.jobs : usable_cores();
    std::shared_ptr<recorded_samples> recorded = request.recorded;
    const bool web_page =
        std::any_of(request.outputs.begin(), request.outputs.end(),
                    [](const planned_output& o) { return o.kind == output_kind::web_page; });
    if (!recorded && web_page) {
        recorded = recorded_samples::make();
    }
    const auto read_again = [&request] {
        input_options input = request.input;
        input.notes = nullptr;
        return open_source(request.speech_file_name, input);
    };
    std::optional<recording_source> recording;
    if (recorded) {
        speech = &recording.emplace(*speech, *recorded);
        context.reopen = [recorded, read_again, file = request.source == nullptr] {
            return recorded->complete() || !file ? recorded->replay() : read_again();
        };
    } else if (request.source == nullptr) {
        context.reopen = read_again;
    }
    // Every output is checked before the first is made: a refused one has emptied no file.
    refuse_clashing_outputs(plan_of(request));
    const std::vector<std::unique_ptr<frame_receiver>> owned =
        make_file_outputs(request.outputs, context);
    std::vector<frame_receiver*> receivers;
    for (const auto& receiver : owned) {
        receivers.push_back(receiver.get());
    }
    receivers.insert(receivers.end(), request.receivers.begin(), request.receivers.end());
    // From here on an error ends every receiver with its message: a table is a whole
    // document however early the run ends (a condition error, a file that cannot be read again).
    try {
        return run_with(request, screen, *speech, receivers);
    } catch (const fatal_error& error) {
        for (frame_receiver* receiver : receivers) {
            receiver->abandon(error.message());
        }
        throw;
    }
}

} // namespace quelda
