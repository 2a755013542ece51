#include "input/raw_source.hpp"

#include "quelda/analysis_condition.hpp"
#include "quelda/error.hpp"

#include <algorithm>
#include <array>
#include <sys/stat.h>

namespace quelda {

namespace {

std::int16_t little_endian_sample(const unsigned char* bytes) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

} // namespace

raw_source::raw_source(const std::string& name) : name_(name) {
    file_.reset(std::fopen(name.c_str(), "rb"));
    struct stat info {};
    if (!file_ || fstat(fileno(file_.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
        throw fatal_error(fatal_error::cause::open, "** Error to open " + name + " **");
    }
}

speech_scan raw_source::pre_scan(int analysis_rate_hz) {
    rate_hz_ = analysis_rate_hz;
    speech_scan scan;
    struct stat info {};
    if (fstat(fileno(file_.get()), &info) == 0 && S_ISREG(info.st_mode)) {
        scan.sample_count = static_cast<std::int64_t>(info.st_size) / 2;
    }
    // Only the counted words are read, so a file that grows or never ends cannot hold the
    // scan up.
    // In 16 bits, the width of the samples, so that the search takes as many in a vector
    // as it can.
    std::int16_t hi = 0;
    std::int16_t lo = 0;
    std::array<unsigned char, 1 << 16> bytes{};
    std::int64_t remaining = scan.sample_count;
    while (remaining > 0) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(remaining, bytes.size() / 2));
        const std::size_t words = std::fread(bytes.data(), 2, wanted, file_.get());
        for (std::size_t i = 0; i < words; ++i) {
            const std::int16_t x = little_endian_sample(&bytes[2 * i]);
            hi = std::max(hi, x);
            lo = std::min(lo, x);
        }
        if (words < wanted) {
            break;
        }
        remaining -= static_cast<std::int64_t>(words);
    }
    scan.peak_magnitude = std::max<std::int32_t>(hi, -std::int32_t{lo});
    counted_ = scan.sample_count;
    delivered_ = 0;
    file_.reset(std::fopen(name_.c_str(), "rb"));
    if (!file_) {
        throw fatal_error(fatal_error::cause::reopen, "** Error to re-open " + name_ + " **");
    }
    return scan;
}

bool raw_source::read_frame(std::int16_t* frame, int L) {
    std::size_t delivered = 0;
    bool at_end = true;
    if (file_) {
        // Only the bytes read are looked at: left uninitialised, as clearing it every frame
        // costs more than the read. A longer read than a frame takes it a frame at a time.
        std::array<unsigned char, 2 * max_frame_length> bytes;
        at_end = false;
        while (!at_end && delivered < static_cast<std::size_t>(L)) {
            const std::size_t wanted =
                2 * std::min(static_cast<std::size_t>(L) - delivered, bytes.size() / 2);
            const std::size_t got = std::fread(bytes.data(), 1, wanted, file_.get());
            for (std::size_t i = 0; i < got / 2; ++i) {
                frame[delivered + i] = little_endian_sample(&bytes[2 * i]);
            }
            delivered += got / 2;
            // Fewer bytes than asked: the read has met the end of the file (or failed).
            at_end = got < wanted;
        }
        delivered_ += static_cast<std::int64_t>(delivered);
        const bool short_of_count = at_end && delivered_ < counted_ && !std::ferror(file_.get());
        if (short_of_count || delivered_ > counted_) {
            changed_ = true;
        }
        if (at_end) {
            file_.reset();
        }
    }
    for (std::size_t i = delivered; i < static_cast<std::size_t>(L); ++i) {
        frame[i] = 0;
    }
    return at_end;
}

} // namespace quelda
