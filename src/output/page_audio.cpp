/*
 * Turns 16-bit mono samples into one Ogg Vorbis stream, appended as bytes to the caller's vector.
 * Samples enter libvorbis' analysis buffer, leave it as blocks, become packets, and the packets
 * are gathered into Ogg pages. The encoder's state lasts from constructor to destructor, so add
 * can be called repeatedly with consecutive samples; finish comes after the last add, since it
 * marks the end of the stream.
 */
#include "output/page_audio.hpp"

#include <ogg/ogg.h>
#include <stdexcept>
#include <vorbis/vorbisenc.h>

namespace quelda {

namespace {

// libvorbis' lowest quality: speech stays clear enough to hear what was measured.
constexpr float vorbis_quality = -0.1F;

void append(std::vector<std::uint8_t>& out, const unsigned char* bytes, long n) {
    out.insert(out.end(), bytes, bytes + n);
}

} // namespace

// dsp keeps a pointer to info, and block one to dsp, so these must stay at one address while the
// stream lives.
struct vorbis_stretch::codec {
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    ogg_stream_state stream{};
    bool headers_written = false;
};

vorbis_stretch::vorbis_stretch(int fs, int serial) : codec_(std::make_unique<codec>()) {
    codec& c = *codec_;
    vorbis_info_init(&c.info);
    if (vorbis_encode_init_vbr(&c.info, 1, fs, vorbis_quality) != 0) {
        // A constructor that throws runs no destructor, so info is released here.
        vorbis_info_clear(&c.info);
        throw std::runtime_error("libvorbis cannot encode at this rate");
    }
    vorbis_comment_init(&c.comment);
    vorbis_analysis_init(&c.dsp, &c.info);
    vorbis_block_init(&c.dsp, &c.block);
    ogg_stream_init(&c.stream, serial);
}

vorbis_stretch::~vorbis_stretch() {
    codec& c = *codec_;
    // The reverse of the order of setup: block and dsp still refer to what is cleared after them.
    ogg_stream_clear(&c.stream);
    vorbis_block_clear(&c.block);
    vorbis_dsp_clear(&c.dsp);
    vorbis_comment_clear(&c.comment);
    vorbis_info_clear(&c.info);
}

void vorbis_stretch::write_pages(std::vector<std::uint8_t>& out, bool flush) {
    codec& c = *codec_;
    ogg_page page;
    // pageout gives a page only once enough data has gathered; flush forces out a part-filled one.
    // The page points into the stream's own memory, so it is copied before the next call.
    while ((flush ? ogg_stream_flush(&c.stream, &page) : ogg_stream_pageout(&c.stream, &page)) !=
           0) {
        append(out, page.header, page.header_len);
        append(out, page.body, page.body_len);
    }
}

void vorbis_stretch::add(std::span<const std::int16_t> x, std::vector<std::uint8_t>& out) {
    codec& c = *codec_;
    if (!c.headers_written) {
        ogg_packet id;
        ogg_packet comments;
        ogg_packet books;
        vorbis_analysis_headerout(&c.dsp, &c.comment, &id, &comments, &books);
        ogg_stream_packetin(&c.stream, &id);
        ogg_stream_packetin(&c.stream, &comments);
        ogg_stream_packetin(&c.stream, &books);
        write_pages(out, true); // the audio begins on a page of its own
        c.headers_written = true;
    }
    // An empty buffer ends the stream: the samples are given only when there are some.
    if (!x.empty()) {
        float** buffer = vorbis_analysis_buffer(&c.dsp, static_cast<int>(x.size()));
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Scales to -1..1: -32768 becomes -1.0 and 16384 becomes 0.5.
            buffer[0][i] = static_cast<float>(x[i]) / 32768.0F;
        }
        vorbis_analysis_wrote(&c.dsp, static_cast<int>(x.size()));
    }
    ogg_packet packet;
    // Samples too few for a block stay in dsp until the next add.
    while (vorbis_analysis_blockout(&c.dsp, &c.block) == 1) {
        vorbis_analysis(&c.block, nullptr);
        vorbis_bitrate_addblock(&c.block);
        while (vorbis_bitrate_flushpacket(&c.dsp, &packet) != 0) {
            ogg_stream_packetin(&c.stream, &packet);
            write_pages(out, false);
        }
    }
}

void vorbis_stretch::finish(std::vector<std::uint8_t>& out) {
    // Writes the headers if add was never called. The zero count then marks the end, and the
    // second add drains the blocks this releases.
    add({}, out);
    vorbis_analysis_wrote(&codec_->dsp, 0);
    add({}, out);
    write_pages(out, true);
}

} // namespace quelda
