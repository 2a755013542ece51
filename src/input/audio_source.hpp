// An audio file decoded with libsndfile and turned into the frame loop's samples:
//
//   x = the file's sample as a real number on the 16-bit scale: integer data read as 32-bit
//       ints (libsndfile puts every depth at the top of the int) divided by 65536, so that
//       8-bit samples are x256, 16-bit ones unchanged, 24-bit ones /256, 32-bit ones /65536;
//       float data read as doubles, x32768;
//   m = x of the channel asked for, or the mean of all channels, in double;
//   m is resampled from the file's rate to the analysis rate (libsoxr) when they differ;
//   s = floor(m + 0.5) clipped to -32768..32767: the one rounding, halves upward, no dither.
//
// Decoded once into a temporary store of the 16-bit samples, from which the frames are then
// read: memory does not grow with the file. A file that libsndfile seeks exactly (PCM
// containers, FLAC) whose length its header gives is decoded in pieces of a fixed length,
// side by side on the run's jobs. Each piece is mixed, resampled from a fresh resampler
// started a fixed warm-up before the piece (whose output is dropped) and rounded on its own;
// the pieces do not depend on the jobs, so every job count gives the same samples. Against
// one unbroken resampling the samples of a piece differ only in the last bits of a double
// (the resampler's phase and its blocks start anew), which changes a 16-bit sample only where
// its value lies within about 1e-11 of a half; rate pairs at which a restarted resampler does
// not meet the unbroken one (pieces_meet_unbroken) are not cut. Other files (MP3, Ogg) are
// decoded in one stream. The samples end in the first piece that does not decode whole (a
// file cut short or damaged, or one that changed), after what it made, flushed as the end of
// an unbroken stream is.
// Usually the pre-scan decodes the whole file for the counts and the peak, with its pieces on
// threads of their own; when the run needs neither before its first frame (behind_frames),
// the pre-scan returns at once with open counts and the decode goes on behind the frames:
// the pieces, or the one stream on a thread of its own, fill the store while the reads take
// what is there, waiting for the rest.
// When no store can be made or filled (no temporary folder, a full disk) the pieces are
// decoded again, in order, by the reads from the first one not stored; a file in one stream
// is then read twice, the pre-scan, then the frames, from a file opened again with a fresh
// resampler (behind the frames: read once, by the reads).
#pragma once

#include "input/audio_format.hpp"
#include "input/open_source.hpp"
#include "input/resampler.hpp"
#include "input/sample_store.hpp"
#include "quelda/sample_source.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sf_private_tag;

namespace quelda {

// The file rates taken; others are refused as not a recording's.
inline constexpr int min_file_rate_hz = 1000;
inline constexpr int max_file_rate_hz = 768000;

class audio_source final : public sample_source {
  public:
    // "** Error to open %s: <reason> **" when libsndfile cannot open the file as the
    // container its magic word names, when its rate is outside the rates taken, or when
    // options.channel is beyond its channels.
    audio_source(const std::string& name, container expected, const input_options& options);
    // Stops a decode behind the frames.
    ~audio_source() override;
    audio_source(const audio_source&) = delete;
    audio_source& operator=(const audio_source&) = delete;

    // The notes on the channels and the resampling, the counts and the peak of the samples
    // as delivered, and a note when the file ended before its header said.
    speech_scan pre_scan(int analysis_rate_hz) override;

    bool read_frame(std::int16_t* frame, int L) override;

    source_info info() const override { return {rate_hz_, channels_}; }

    // The file was cut, grew or was replaced while it was decoded or since: with a store, the
    // frames are those decoded, whatever happened to the file later.
    bool changed_since_pre_scan() const override;

    // Pieces decoded side by side by up to settings.jobs threads; the samples do not depend
    // on it.
    void set_decode(const decode_settings& settings) override { decode_ = settings; }

    // Behind the frames: waits until the samples decoded pass count, or the decode ended.
    bool holds_more_than(std::int64_t count) override;

    // The pieces' length and the warm-up before each, in the file's frames, for a rate pair.
    struct piece_plan {
        std::int64_t frames = 0; // the file's
        std::int64_t length = 0;
        std::int64_t lead = 0;
        std::int64_t period_in = 1; // frames of the file that make period_out samples exactly
        std::int64_t period_out = 1;
        bool resampled = false;
        std::int64_t count() const { return (frames + length - 1) / length; }
        // The first sample of piece k at the analysis rate.
        std::int64_t first_out(std::int64_t k) const { return k * length / period_in * period_out; }
    };
    static piece_plan plan_pieces(std::int64_t frames, int from_hz, int to_hz);

    // True when pieces resampled from their warm-ups meet one unbroken resampling at this
    // rate pair (to 1e-4 before the rounding); other pairs are read in one stream.
    static bool pieces_meet_unbroken(int from_hz, int to_hz);

  private:
    struct closer {
        void operator()(sf_private_tag* file) const;
    };
    struct piece_outcome {
        bool whole = true; // decoded as planned
        std::int32_t hi = 0;
        std::int32_t lo = 0;
        std::int64_t made = 0;       // samples made
        bool stored = true;          // the sink took every sample
        std::int64_t decoded_to = 0; // not whole: the file's frames decoded before the end
        std::string error;           // not whole: libsndfile's reason, if it gave one
        std::exception_ptr thrown;   // what the decode threw
    };
    using piece_sink = std::function<bool(std::int64_t at, const std::int16_t* x, std::size_t n)>;
    struct file_identity {
        bool known = false;
        unsigned long long device = 0, inode = 0;
        long long size = 0, seconds = 0, nanoseconds = 0;
        bool operator==(const file_identity&) const = default;
    };
    struct decode_threads; // the decode on threads of its own
    file_identity identity() const;
    bool splittable(int analysis_rate_hz) const;
    void start_pieces(int analysis_rate_hz);
    void start_stream();
    std::optional<speech_scan> scan_pieces();
    void show_scan_progress(std::int64_t pieces_done) const;
    void decode_piece(const piece_plan& plan, std::int64_t k, int analysis_rate_hz,
                      const piece_sink& sink, piece_outcome& outcome,
                      const std::atomic<bool>* stop = nullptr) const;
    std::size_t pull_pieces(std::int16_t* out, std::size_t n);
    void take_decoded();
    std::size_t pull_behind(std::int16_t* out, std::size_t n);
    std::size_t pull_any(std::int16_t* out, std::size_t n);
    std::optional<speech_scan> scan_in_one_stream();
    void note_how_it_ended(bool early_end, bool overstated) const;
    void open_file();
    void rewind();
    bool decode_block();
    bool produce();
    std::size_t pull(std::int16_t* out, std::size_t n);

    std::string name_;
    container expected_;
    input_options options_;
    std::unique_ptr<sf_private_tag, closer> file_;
    int format_ = 0;
    int rate_hz_ = 0;
    int channels_ = 1;
    std::int64_t header_frames_ = 0; // as the header says; -1 when it does not say
    bool header_overstated_ = false; // the header gives more data than the file holds
    bool float_data_ = false;
    bool mpeg_ = false;

    std::vector<int> ints_;       // one block as read, interleaved
    std::vector<double> doubles_; // the same for float data
    std::vector<double> mono_;    // the block after the mix
    std::size_t mono_at_ = 0;
    std::size_t mono_count_ = 0;
    std::optional<resampler> resampler_;
    std::vector<double> resampled_;
    std::vector<std::int16_t> ready_; // samples made and not yet delivered
    std::size_t ready_at_ = 0;
    std::size_t ready_count_ = 0;
    bool input_ended_ = false;
    bool flushed_ = false;
    bool data_ended_ = false; // a read_frame met the end
    std::int64_t decoded_frames_ = 0;
    std::string decode_error_;

    decode_settings decode_;
    std::optional<sample_store> store_; // the samples, once the pre-scan has stored them
    piece_plan plan_;
    int analysis_rate_hz_ = 0;
    // Pieces decoded again by the reads, one after another, from next_piece_ on.
    bool piecewise_ = false;
    std::int64_t next_piece_ = 0;
    std::int64_t end_piece_ = -1; // the piece the pre-scan found not whole; -1: none known
    std::vector<std::int16_t> piece_samples_;
    std::size_t piece_at_ = 0;
    file_identity opened_;          // the file when the pre-scan began
    bool changed_in_scan_ = false;  // it changed while the pre-scan decoded it
    std::int64_t counted_ = 0;      // samples the pre-scan counted
    std::int64_t delivered_ = 0;    // samples the reads delivered
    bool changed_in_reads_ = false; // read twice: the reads found other samples

    // Behind the frames: what the reads may take from the store, and where it ends.
    bool behind_ = false;
    bool pieces_ = false;                // in pieces; else one stream
    std::int64_t readable_ = 0;          // samples in the store the reads may take
    bool readable_all_ = false;          // readable_ is all the store gets
    std::int64_t ready_pieces_ = 0;      // pieces taken into readable_
    bool stream_to_reads_ = false;       // the store failed: the reads go on with the stream
    std::vector<std::int16_t> unstored_; // its samples that the store refused
    std::size_t unstored_at_ = 0;
    bool noted_end_ = false;           // the reads' own decode said how it ended
    std::exception_ptr thrown_;        // what the decode threw, for the reads that reach it
    std::vector<std::int16_t> peeked_; // read ahead by holds_more_than, not yet delivered
    std::size_t peeked_at_ = 0;
    // Last, so that its threads are stopped before anything they use goes.
    std::unique_ptr<decode_threads> threads_;
};

} // namespace quelda
