#include "input/capture_source.hpp"

#include "input/standard_error_muted.hpp"
#include "quelda/error.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace quelda {

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr auto wait_slice = 10ms; // a waiting read looks at the display this often
constexpr double lag_to_note_s = 0.2;
constexpr auto note_interval = 1s;
constexpr auto close_wait = 500ms; // a device that has not closed by then is left open

[[noreturn]] void no_input(const std::string& why) {
    throw fatal_error(fatal_error::cause::open,
                      "quelda: no audio input (" + why + "), so nothing can be captured\n", 1,
                      fatal_error::channel::standard_error);
}

// SDL's audio, started once per user and stopped by the last.
struct audio_subsystem {
    audio_subsystem() {
        // Ctrl+C stays the run's own interrupt.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            no_input(SDL_GetError());
        }
    }
    ~audio_subsystem() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
    audio_subsystem(const audio_subsystem&) = delete;
    audio_subsystem& operator=(const audio_subsystem&) = delete;
};

std::vector<std::string> listed_inputs() {
    std::vector<std::string> names;
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        if (const char* name = SDL_GetAudioDeviceName(i, 1); name != nullptr) {
            names.emplace_back(name);
        }
    }
    return names;
}

// A chunk of about 10 ms or less, a power of two as devices like them.
Uint16 chunk_samples(int rate_hz) {
    Uint16 samples = 16;
    while (samples * 2 <= rate_hz / 100 && samples < 4096) {
        samples = static_cast<Uint16>(samples * 2);
    }
    return samples;
}

} // namespace

std::vector<std::string> audio_input_names() {
    const audio_subsystem audio;
    std::vector<std::string> names = listed_inputs();
    if (names.empty()) {
        no_input(std::string("the audio driver ") + SDL_GetCurrentAudioDriver() + " lists none");
    }
    return names;
}

capture_source::capture_source(capture_options options) : options_(std::move(options)) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        no_input(SDL_GetError());
    }
    const auto refuse = [](const std::string& message) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        throw fatal_error(fatal_error::cause::open, message, 1,
                          fatal_error::channel::standard_error);
    };
    const std::vector<std::string> names = listed_inputs();
    const char* const wanted = options_.device.empty() ? nullptr : options_.device.c_str();
    if (wanted != nullptr) {
        if (std::find(names.begin(), names.end(), options_.device) == names.end()) {
            refuse("quelda: there is no audio input named '" + options_.device +
                   "'; --list-devices shows their names\n");
        }
        device_name_ = options_.device;
    } else if (char* name = nullptr; SDL_GetDefaultAudioInfo(&name, nullptr, 1) == 0 && name) {
        device_name_ = name;
        SDL_free(name);
    } else {
        device_name_ = names.size() == 1 ? names.front() : "default";
    }
    // The input is opened once here, so that a run without one ends before its window opens
    // (a driver may list no input and still open a default one).
    SDL_AudioSpec probe{};
    probe.freq = 16000;
    probe.format = AUDIO_S16SYS;
    probe.channels = 1;
    probe.samples = 512;
    probe.callback = [](void*, Uint8*, int) {};
    SDL_AudioDeviceID opened = 0;
    {
        const standard_error_muted quiet(true); // libasound's own notes of a missing card
        opened = SDL_OpenAudioDevice(wanted, 1, &probe, nullptr, 0);
    }
    if (opened == 0 && options_.interrupted && options_.interrupted()) {
        // The open was cut short by the interrupt (an input that is a FIFO without a writer):
        // the capture ends before it began.
        audio_started_ = true;
        return;
    }
    if (opened == 0) {
        const std::string why = SDL_GetError();
        refuse("quelda: no audio input (the audio driver " +
               std::string(SDL_GetCurrentAudioDriver()) +
               (names.empty() ? " lists none" : " cannot open " + device_name_) + ": " + why +
               "), so nothing can be captured\n");
    }
    SDL_CloseAudioDevice(opened);
    audio_started_ = true;
}

capture_source::~capture_source() {
    close_device();
    if (audio_started_ && !device_left_open_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

void capture_source::close_device() {
    if (device_ == 0) {
        return;
    }
    const SDL_AudioDeviceID device = device_;
    device_ = 0;
    // Closing waits for SDL's audio thread, which takes no signal (SDL blocks them in its
    // threads) and may wait for ever in a read of the input: a FIFO whose writer holds it
    // open and is silent. So the close has a thread of its own, and when it has not ended
    // after close_wait the run goes on without it: the device is paused first, so that no
    // more samples come to this source, and left to the end of the process.
    SDL_PauseAudioDevice(device, 1); // no call of on_samples runs once this returns
    struct close_state {
        std::mutex mutex;
        std::condition_variable ended;
        bool closed = false;
    };
    const auto state = std::make_shared<close_state>();
    std::thread([device, state] {
        SDL_CloseAudioDevice(device);
        const std::lock_guard lock(state->mutex);
        state->closed = true;
        state->ended.notify_one();
    }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->ended.wait_for(lock, close_wait, [&state] { return state->closed; })) {
        device_left_open_ = true;
        if (options_.notes != nullptr) {
            std::fprintf(options_.notes,
                         "quelda: the audio input %s did not close; it is left to the end of "
                         "the run\n",
                         device_name_.c_str());
        }
    }
}

speech_scan capture_source::pre_scan(int analysis_rate_hz) {
    rate_hz_ = analysis_rate_hz;
    if (options_.duration_s) {
        duration_samples_ =
            static_cast<std::int64_t>(std::floor(analysis_rate_hz * *options_.duration_s + 0.5));
    }
    if (options_.record_file_name) {
        record_ = std::make_unique<wav_record>(*options_.record_file_name, analysis_rate_hz);
    }
    queue_.reserve(static_cast<std::size_t>(analysis_rate_hz) * 10);
    arrivals_.reserve(4096);
    SDL_AudioSpec want{};
    want.freq = analysis_rate_hz;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = chunk_samples(analysis_rate_hz);
    want.callback = on_samples;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts whatever the device has to 16-bit mono at this rate.
    // The caller's signals stay as they are: an interrupt cuts short an open that waits (a
    // FIFO as the input, until it has a writer), and SDL's audio thread, which inherits
    // them, has a read cut short only by a signal that ends the capture anyway.
    if (options_.interrupted && options_.interrupted()) {
        const std::lock_guard lock(mutex_);
        capture_ended_ = true;
    } else {
        device_ = SDL_OpenAudioDevice(options_.device.empty() ? nullptr : options_.device.c_str(),
                                      1, &want, &have, 0);
        if (device_ == 0 && options_.interrupted && options_.interrupted()) {
            const std::lock_guard lock(mutex_);
            capture_ended_ = true; // the open was cut short: nothing was captured
        } else if (device_ == 0) {
            no_input("cannot open " + device_name_ + ": " + SDL_GetError());
        }
    }
    if (duration_samples_ && *duration_samples_ == 0) {
        const std::lock_guard lock(mutex_);
        capture_ended_ = true;
    }
    if (device_ != 0) {
        SDL_PauseAudioDevice(device_, 0);
    }
    speech_scan scan;
    scan.sample_count = duration_samples_.value_or(-1);
    scan.peak_magnitude = full_scale_peak;
    return scan;
}

void capture_source::on_samples(void* self, std::uint8_t* stream, int length) {
    auto* source = static_cast<capture_source*>(self);
    std::int64_t count = length / 2;
    const auto* samples = reinterpret_cast<const std::int16_t*>(stream);
    source->append(samples, count);
}

void capture_source::append(const std::int16_t* samples, std::int64_t count) {
    const auto now = clock_type::now();
    {
        const std::lock_guard lock(mutex_);
        if (capture_ended_) {
            return;
        }
        if (duration_samples_) {
            count = std::min(count, *duration_samples_ - captured_);
        }
        // Room is made by moving the waiting samples to the front once the read part is the
        // larger; the queue grows only when more than half of it is waiting.
        if (head_ > 0 && head_ >= queue_.size() - head_) {
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        queue_.insert(queue_.end(), samples, samples + count);
        captured_ += count;
        if (arrival_head_ > 0 && arrival_head_ >= arrivals_.size() - arrival_head_) {
            arrivals_.erase(arrivals_.begin(),
                            arrivals_.begin() + static_cast<std::ptrdiff_t>(arrival_head_));
            arrival_head_ = 0;
        }
        arrivals_.push_back({captured_, now});
        if (duration_samples_ && captured_ >= *duration_samples_) {
            capture_ended_ = true;
        }
    }
    arrived_.notify_one();
}

std::int64_t capture_source::samples_captured() const {
    const std::lock_guard lock(mutex_);
    return captured_;
}

void capture_source::wait_for_captured(std::int64_t total, std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (!capture_ended_ && options_.interrupted && options_.interrupted()) {
            capture_ended_ = true; // what came before the interrupt is the data
        }
        if (captured_ >= total || capture_ended_) {
            return;
        }
        lock.unlock();
        if (options_.idle) {
            options_.idle();
        }
        // An input that went away (unplugged) delivers nothing more: the capture ends.
        const bool stopped = SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
        lock.lock();
        if (stopped && !capture_ended_) {
            capture_ended_ = true;
            if (options_.notes != nullptr) {
                std::fprintf(options_.notes,
                             "quelda: the audio input %s stopped; the run ends with the samples "
                             "captured\n",
                             device_name_.c_str());
            }
        }
        if (captured_ < total && !capture_ended_) {
            arrived_.wait_for(lock, wait_slice);
        }
    }
}

bool capture_source::holds_more_than(std::int64_t count) {
    if (count < delivered_) {
        return true;
    }
    if (data_ended_) {
        return false;
    }
    std::unique_lock lock(mutex_);
    wait_for_captured(count + 1, lock);
    return captured_ > count;
}

bool capture_source::read_frame(std::int16_t* frame, int L) {
    const auto wanted = static_cast<std::size_t>(L);
    if (data_ended_) {
        std::fill(frame, frame + wanted, std::int16_t{0});
        return true;
    }
    // The frames before this one are drawn: the display may show them.
    if (options_.idle) {
        options_.idle();
    }
    std::unique_lock lock(mutex_);
    wait_for_captured(delivered_ + L, lock);
    const std::size_t got = std::min(wanted, queue_.size() - head_);
    std::memcpy(frame, queue_.data() + head_, got * sizeof(std::int16_t));
    std::fill(frame + got, frame + wanted, std::int16_t{0});
    head_ += got;
    delivered_ += static_cast<std::int64_t>(got);
    std::chrono::steady_clock::time_point last_arrival{};
    while (arrival_head_ < arrivals_.size() && arrivals_[arrival_head_].end < delivered_) {
        ++arrival_head_;
    }
    if (got > 0 && arrival_head_ < arrivals_.size()) {
        last_arrival = arrivals_[arrival_head_].when;
    }
    const auto waiting = static_cast<std::int64_t>(queue_.size() - head_);
    lock.unlock();

    if (record_) {
        record_->write(frame, static_cast<std::int64_t>(got));
    }
    if (got > 0 && options_.frame_arrived) {
        options_.frame_arrived(last_arrival);
    }
    note_lag(waiting, L);
    if (got < wanted) {
        data_ended_ = true;
        close_device();
        record_.reset();
    }
    return got < wanted;
}

void capture_source::note_lag(std::int64_t waiting, int L) {
    if (options_.notes == nullptr) {
        return;
    }
    const double lag_s = static_cast<double>(waiting) / rate_hz_;
    const auto now = clock_type::now();
    if (lag_s >= lag_to_note_s && (!noted_lag_ || now - last_note_ >= note_interval)) {
        std::fprintf(options_.notes,
                     "quelda: the analysis is %.1f s behind the microphone; every sample is "
                     "kept\n",
                     lag_s);
        noted_lag_ = true;
        last_note_ = now;
    } else if (noted_lag_ && waiting < L) {
        std::fputs("quelda: the analysis has caught up with the microphone\n", options_.notes);
        noted_lag_ = false;
    }
}

} // namespace quelda
