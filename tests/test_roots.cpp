/*
 * Runs the polynomial root finder on polynomials with known roots, then checks the root and
 * complex helpers by themselves. Coefficients go in from the highest power down, the roots come
 * back from slot 1 on, and the caller lends the work area. The coefficient array is also changed
 * by the call, so each polynomial is copied or built afresh before it is solved.
 */
#include "analysis/formants.hpp"
#include "analysis/roots.hpp"
#include "quelda/error.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace quelda {
namespace {

struct root_case {
    const char* name;
    std::vector<double> a;
    std::vector<dcomplex> roots; // in the order of the slots
};

TEST(dka, finds_the_roots_slot_by_slot) {
    const std::vector<root_case> cases = {
        {"z^2 - 3z + 2", {1, -3, 2}, {{2, 0}, {1, 0}}},
        {"z^2 + 1", {1, 0, 1}, {{0, 1}, {0, -1}}},
        {"z^3 - 1",
         {1, 0, 0, -1},
         {{1, 0}, {-0.5, 0.8660254037844386}, {-0.5, -0.8660254037844386}}},
        {"2z^2 - 6z + 4 normalises", {2, -6, 4}, {{2, 0}, {1, 0}}},
        {"degree one", {1, 0.25}, {{-0.25, 0}}},
        {"z^4: every root is 0", {1, 0, 0, 0, 0}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The degree is one less than the number of coefficients: {1, -3, 2} is solved with degree
        // 2 and its roots are read from z[1] and z[2].
        std::array<double, 20> a{};
        std::copy(c.a.begin(), c.a.end(), a.begin());
        std::array<dcomplex, 20> z{};
        dka_work work;
        EXPECT_TRUE(dka(a.data(), static_cast<int>(c.a.size()) - 1, z.data(), work));
        for (std::size_t k = 0; k < c.roots.size(); ++k) {
            EXPECT_NEAR(z[k + 1].re, c.roots[k].re, 1e-9) << "root " << k + 1;
            EXPECT_NEAR(z[k + 1].im, c.roots[k].im, 1e-9) << "root " << k + 1;
        }
    }
}

TEST(dka, normalises_in_place_and_keeps_a0) {
    std::array<double, 20> a = {2, -6, 4};
    std::array<dcomplex, 20> z{};
    dka_work work;
    dka(a.data(), 2, z.data(), work);
    // The other coefficients are divided by a[0] while a[0] itself stays, so {2, -6, 4} becomes
    // {2, -3, 2}. The array no longer describes the same polynomial after the call.
    EXPECT_EQ(a[0], 2.0);
    EXPECT_EQ(a[1], -3.0);
    EXPECT_EQ(a[2], 2.0);
    std::array<double, 20> monic = {1, -3, 2};
    dka(monic.data(), 2, z.data(), work);
    EXPECT_EQ(monic[1], -3.0);
}

TEST(dka, degree_zero_returns_at_once) {
    std::array<double, 20> a = {1};
    std::array<dcomplex, 20> z{};
    // A marker that would be lost if degree zero wrote to the first root slot.
    z[1] = {5, 5};
    dka_work work;
    EXPECT_TRUE(dka(a.data(), 0, z.data(), work));
    EXPECT_EQ(z[1].re, 5.0);
}

TEST(dka, gives_up_on_a_triple_root_and_keeps_the_last_sweep) {
    // (z - 1)^3: rounding keeps the corrections of a triple root above the bound.
    std::array<double, 20> a = {1, -3, 3, -1};
    std::array<dcomplex, 20> z{};
    dka_work work;
    EXPECT_FALSE(dka(a.data(), 3, z.data(), work));
    for (int k = 1; k <= 3; ++k) {
        // The bound is looser than 1e-9 because a rounding error near 1e-16 moves a triple root by
        // about its cube root, 5e-6.
        EXPECT_NEAR(z[k].re, 1.0, 1e-4);
        EXPECT_NEAR(z[k].im, 0.0, 1e-4);
    }
}

TEST(rad_root, cases) {
    // A zero operand gives -1 as a mark instead of a root.
    EXPECT_EQ(rad_root(0.0, 1), -1.0);
    EXPECT_EQ(rad_root(0.0, 7), -1.0);
    EXPECT_NEAR(rad_root(8.0, 3), 2.0, 1e-15);
    try {
        rad_root(-1.0, 2);
        FAIL() << "no error";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.message(), "*** Error in rad_root of dka ***");
    }
}

TEST(complex_arith, operations) {
    const dcomplex x{3, 4};
    const dcomplex y{1, -2};
    // Codes 0 to 3 add, subtract, multiply and divide; 7 gives x back. The quotient is (3 + 4i)(1
    // + 2i) / 5 = -1 + 2i.
    const struct {
        int op;
        dcomplex expected;
    } cases[] = {{0, {4, 2}}, {1, {2, 6}}, {2, {11, -2}}, {3, {-1, 2}}, {7, {3, 4}}};
    for (const auto& c : cases) {
        const dcomplex r = complex_arith(x, c.op, y);
        EXPECT_DOUBLE_EQ(r.re, c.expected.re) << c.op;
        EXPECT_DOUBLE_EQ(r.im, c.expected.im) << c.op;
    }
    EXPECT_EQ(complex_abs(x), 5.0);
    EXPECT_EQ(complex_conj(x).im, -4.0);
}

} // namespace
} // namespace quelda
