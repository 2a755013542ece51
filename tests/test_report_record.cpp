// The report's records against the C library's printf, field by field and whole, on random
// and edge values: halfway cases, negative zeros, the widest floats, infinities and NaNs.

#include "output/report_record.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quelda {
namespace {

// The record as printf writes it.
std::string printf_record(std::int64_t frame_number, const frame_result& r, int lpc_order) {
    std::string s;
    // snprintf returns the length the text would have had, and add appends that many bytes, so no
    // call may be cut short. The widest float, FLT_MAX with three decimals, takes 43 characters,
    // so five fields stay far below 512.
    char field[512];
    auto add = [&](int n) { s.append(field, static_cast<std::size_t>(n)); };
    // std::int64_t may be long rather than long long, so it is cast to match %lld.
    add(std::snprintf(field, sizeof field, "%4lld  %5d  %3d  %6.3f  %6.3f ",
                      static_cast<long long>(frame_number), r.amplitude, r.pitch,
                      static_cast<double>(r.C_MAX), static_cast<double>(r.k1)));
    // The halving rounds down: order 14 writes seven formants, order 5 writes two, and orders 0
    // and 1 write none.
    for (int i = 0; i < lpc_order / 2; ++i) {
        add(std::snprintf(field, sizeof field, "%5.0f ",
                          static_cast<double>(r.formant_frequency[i])));
    }
    // The line feed opens this format, so the first line keeps the space behind its last field.
    // The run of blanks after the level is part of the expected text, byte for byte.
    add(std::snprintf(field, sizeof field, "\n       %4.1f                      ",
                      static_cast<double>(r.amplitude_db)));
    for (int i = 0; i < lpc_order / 2; ++i) {
        add(std::snprintf(field, sizeof field, "%5.0f ",
                          static_cast<double>(r.formant_bandwidth[i])));
    }
    s += '\n';
    return s;
}

std::string record_of(std::int64_t frame_number, const frame_result& r, int lpc_order) {
    char out[report_record_capacity];
    // The string is built from the returned count, with no terminating zero needed. A count of 0
    // gives an empty string, which matches no record of printf_record, so a capacity too small for
    // a record would fail the comparison.
    const std::size_t n = format_report_record(out, sizeof out, frame_number, r, lpc_order);
    return std::string(out, n);
}

// Floats where rounding is hardest: exact halves at each precision of the report, their
// neighbours one unit in the last place away, zeros of both signs, the extremes.
std::vector<float> edge_floats() {
    // Halves such as 0.5, 2.5 and 0.0625 are exact in binary, so they are true ties: rounding to
    // even prints 2.5 as 2 without decimals and 0.0625 as 0.062 with three. 8388607.5 is the
    // largest float that still has a fraction.
    std::vector<float> v = {0.0F,
                            -0.0F,
                            0.5F,
                            1.5F,
                            2.5F,
                            -2.5F,
                            0.25F,
                            0.75F,
                            0.125F,
                            0.375F,
                            -0.0625F,
                            0.0005F,
                            -0.0005F,
                            0.0004999F,
                            99.95F,
                            9.95F,
                            -9.95F,
                            999.5F,
                            1000.5F,
                            99999.5F,
                            123456.5F,
                            8388607.5F,
                            16777216.0F,
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::min(),
                            -std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN()};
    for (int k = -3; k <= 20; ++k) {
        // m + 1/2 at the scale of each decimal: 0.0005, 0.05, 0.5, ... and their neighbours
        for (const float base : {0.5F, 1.5F, 4.5F, 7.25F}) {
            // Scaling by a power of two is exact here, from 0.5 / 8 = 0.0625 up to 7.25 * 2^20 =
            // 7602176. Each x is positive and below 1e30, so the two nextafter calls give the
            // float just below and the one just above it.
            const float x = std::ldexp(base, k);
            v.push_back(x);
            v.push_back(std::nextafter(x, 0.0F));
            v.push_back(std::nextafter(x, 1e30F));
            v.push_back(-x);
        }
    }
    return v;
}

TEST(report_record, fields_match_printf_on_edge_values) {
    const std::vector<float> values = edge_floats();
    for (const float value : values) {
        // Each format stands beside the same width and precision as numbers, and the two must be
        // changed together. The first element names std::tuple so that the type of the list can be
        // deduced; the other braces convert to it.
        for (const auto& [format, width, precision] :
             {std::tuple{"%6.3f", 6, 3}, {"%5.0f", 5, 0}, {"%4.1f", 4, 1}, {"%5.2f", 5, 2}}) {
            char expected[512];
            std::snprintf(expected, sizeof expected, format, static_cast<double>(value));
            // The texts are compared, not the values, so a NaN can match and its sign counts, as
            // does the sign of a zero. The message adds the bits because neighbouring floats can
            // print alike.
            ASSERT_EQ(fixed_field(static_cast<double>(value), width, precision), expected)
                << format << " of " << value << " (bits " << std::bit_cast<std::uint32_t>(value)
                << ")";
        }
    }
    for (const std::int64_t value :
         {std::int64_t{0}, std::int64_t{-1}, std::int64_t{7}, std::int64_t{-32768},
          std::int64_t{99999}, std::int64_t{123456789012}, std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::int64_t>::max()}) {
        // A width is a minimum: 99999 in width 3 still takes five characters, and width 0 pads
        // nothing. The longest value, the smallest 64-bit integer, has 20 characters.
        for (const int width : {0, 3, 4, 5}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%*lld", width, static_cast<long long>(value));
            ASSERT_EQ(integer_field(value, width), expected) << value << " in width " << width;
        }
    }
}

// Whole records of every order, with fields drawn from random bit patterns (every float,
// NaNs and infinities included) and from the ranges a report really holds.
TEST(report_record, records_match_printf_on_random_values) {
    // The seed is fixed, so with the same standard library the same records are drawn on every run
    // and the record number in a failure leads back to its values.
    std::mt19937_64 generator(20261220);
    std::uniform_int_distribution<std::uint32_t> any_bits;
    std::uniform_real_distribution<float> coefficient(-1.0F, 1.0F);
    std::uniform_real_distribution<float> hertz(0.0F, 16000.0F);
    std::uniform_int_distribution<int> int16(-32768, 32767);
    const std::vector<float> edges = edge_floats();
    std::uniform_int_distribution<std::size_t> edge(0, edges.size() - 1);
    std::uniform_int_distribution<int> kind(0, 2);
    // About a third of the fields are arbitrary bits, a third edge values and a third typical
    // ones. The typical value is drawn by the caller before the choice, so it uses up the
    // generator even when it is dropped.
    auto draw = [&](float typical) {
        switch (kind(generator)) {
        case 0:
            return std::bit_cast<float>(any_bits(generator));
        case 1:
            return edges[edge(generator)];
        default:
            return typical;
        }
    };
    for (int n = 0; n < 20000; ++n) {
        // The orders run from 0 to 14, so records have from no formants to seven, and odd orders
        // test the halving.
        const int lpc_order = n % 15;
        // Every third record takes 64 random bits as its frame number, which can be negative and
        // up to 20 characters long, so the fields behind it are pushed to the right.
        const std::int64_t frame_number = n % 3 == 0 ? static_cast<std::int64_t>(generator()) : n;
        frame_result r;
        r.amplitude = static_cast<std::int16_t>(int16(generator));
        r.pitch = static_cast<std::int16_t>(int16(generator));
        r.C_MAX = draw(coefficient(generator));
        r.k1 = draw(coefficient(generator));
        r.amplitude_db = draw(hertz(generator) / 180.0F);
        // The slots beyond lpc_order / 2 are filled as well, so a formatter that read past the
        // formants of its order would print a visible difference.
        for (int i = 0; i < 15; ++i) {
            r.formant_frequency[i] = draw(hertz(generator));
            r.formant_bandwidth[i] = draw(hertz(generator) / 10.0F);
        }
        ASSERT_EQ(record_of(frame_number, r, lpc_order), printf_record(frame_number, r, lpc_order))
            << "record " << n;
    }
}

TEST(report_record, a_buffer_too_small_gets_nothing) {
    frame_result r;
    // The largest float makes one field 43 characters long, so the record is far wider than its
    // usual columns.
    r.C_MAX = std::numeric_limits<float>::max();
    const std::string whole = record_of(12, r, 14);
    std::vector<char> out(whole.size(), 'x');
    // A buffer of exactly the record's length is enough, which means that no room is asked for a
    // terminating zero. One byte fewer gives the count 0 rather than a shortened record.
    EXPECT_EQ(format_report_record(out.data(), whole.size(), 12, r, 14), whole.size());
    EXPECT_EQ(std::string(out.data(), out.size()), whole);
    EXPECT_EQ(format_report_record(out.data(), whole.size() - 1, 12, r, 14), 0U);
}

} // namespace
} // namespace quelda
