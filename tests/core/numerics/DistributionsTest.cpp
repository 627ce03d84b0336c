// Tests of the elementary functions and distributions of the statistics
// module (gamma, beta, chi-square, F, t, normal) against scipy references.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Statistics.h"
#include "platwin/win32.h"

namespace {
#include "fixtures/distributions.inc"
#include "fixtures/fprob_grid.inc"

template <size_t N, size_t M>
constexpr size_t Rows(const double (&)[N][M]) {
  return N;
}

bool Near(double got, double ref, double rel, double abs) { return std::fabs(got - ref) <= abs + rel * std::fabs(ref); }

TEST(Distributions, ElementaryEdgeCases) {
  struct {
    double x;
    LONG r;
  } rounds[] = {{-0.5, -1}, {0.5, 1}, {-1.4, -1}, {2.5, 3}, {-2.5, -3}, {1.49, 1}, {0.0, 0}, {7.6, 8}};
  for (auto& c : rounds) EXPECT_EQ(Round(c.x), c.r) << c.x;
  EXPECT_EQ(Exp_Check(250.0), 0.0);
  EXPECT_EQ(Exp_Check(-250.0), 0.0);
  EXPECT_DOUBLE_EQ(Exp_Check(2.0), std::exp(2.0));
  EXPECT_EQ(Pow_Check(1e-7, 3.5), 0.0);  // x^3 underflows the guard
  EXPECT_DOUBLE_EQ(Pow_Check(0.5, 3.0), 0.125);
  EXPECT_DOUBLE_EQ(Pow_Check(4.0, 0.5), 2.0);
  EXPECT_EQ(IsNAN(std::nan("")), 1);
  EXPECT_EQ(IsNAN(1.0), 0);
}

// Long products: |x| >= 1 never underflows, and a huge or infinite power
// is decided without multiplying it out. By hand: 2^-66 = 1.36e-20 stays
// above the 1e-20 guard, 2^-67 does not; 0.9999999^1e12 = e^-1e5 and 0.5^1e9
// are far below it.
TEST(Distributions, PowCheckOfLongProducts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double x, y, expected;
  } cases[] = {{1.0, 1e18, 1.0},  {2.0, inf, inf},     {-1.0, 4e15, 1.0},
               {0.9999999, 1e12, 0.0}, {0.5, 1e9, 0.0}, {0.0, 5e7, 0.0},
               {-0.5, 66.0, std::ldexp(1.0, -66)}, {-0.5, 67.0, 0.0}, {1e-7, 3.5, 0.0}};
  for (auto& c : cases) EXPECT_EQ(Pow_Check(c.x, c.y), c.expected) << c.x << "^" << c.y;
  for (auto& r : kPowLong) EXPECT_NEAR(Pow_Check(r[0], r[1]), r[2], 1e-12 * r[2]) << r[0] << "^" << r[1];
}

TEST(Distributions, MathErrorState) {
  ClrMathError();
  EXPECT_EQ(isMathError(), 0);
  EXPECT_STREQ(GetMathErrorMsg(), "No Error.");
  SetMathError(4);
  EXPECT_EQ(isMathError(), 1);
  EXPECT_STREQ(GetMathErrorMsg(), "Singular Matrix.");
  SetMathError(42);
  EXPECT_STREQ(GetMathErrorMsg(), "Unknown Error.");
  ClrMathError();
}

TEST(Distributions, RandomPositiveIntegerCoversRange) {
  plat_srand(7);
  int counts[6] = {};
  for (int i = 0; i < 20000; ++i) {
    unsigned v = RandomPositiveInteger(5);
    ASSERT_GE(v, 1u);
    ASSERT_LE(v, 5u);
    ++counts[v];
  }
  // The two end values carry half the weight of the inner ones.
  EXPECT_NEAR(counts[1] / 20000.0, 0.125, 0.02);
  EXPECT_NEAR(counts[3] / 20000.0, 0.25, 0.02);
  EXPECT_NEAR(counts[5] / 20000.0, 0.125, 0.02);
}

TEST(Distributions, GammaLnMatchesReference) {
  for (auto& r : kGammaLn) EXPECT_TRUE(Near(Gammln(r[0]), r[1], 1e-9, 1e-9)) << r[0] << " " << Gammln(r[0]);
}

TEST(Distributions, BetaiMatchesReference) {
  for (auto& r : kBetaI) {
    double v = Betai(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]));
    EXPECT_TRUE(Near(v, r[3], 2e-5, 2e-6)) << r[0] << " " << r[1] << " " << r[2] << " got " << v << " want " << r[3];
  }
  EXPECT_EQ(Betai(2.0f, 3.0f, 1.0f), 1.0);
  EXPECT_EQ(Betai(2.0f, 3.0f, 0.0f), 0.0);
}

TEST(Distributions, GammpMatchesReference) {
  for (auto& r : kGammaP) {
    double v = Gammp(static_cast<float>(r[0]), static_cast<float>(r[1]));
    EXPECT_TRUE(Near(v, r[2], 2e-5, 2e-6)) << r[0] << " " << r[1] << " got " << v << " want " << r[2];
  }
  // Shapes of a million and a billion: the series and the continued
  // fraction run long enough to converge.
  for (auto& r : kGammaPLarge) {
    double v = Gammp(static_cast<float>(r[0]), static_cast<float>(r[1]));
    EXPECT_TRUE(Near(v, r[2], 1e-4, 2e-6)) << r[0] << " " << r[1] << " got " << v << " want " << r[2];
  }
  EXPECT_EQ(Gammp(1.0f, -1.0f), -1.0);
  EXPECT_EQ(Gammp(0.0f, 1.0f), -1.0);
  EXPECT_EQ(Gser(1.0f, -1.0f), -1.0);
  EXPECT_EQ(Gser(1.0f, 0.0f), 0.0);
}

TEST(Distributions, FdistAndFProbMatchUpperTail) {
  for (auto& r : kFUpperTail) {
    const float F = static_cast<float>(r[2]);
    double fd = Fdist(static_cast<float>(r[0]), static_cast<float>(r[1]), F);
    float fp = FProb(F, static_cast<unsigned>(r[0]), static_cast<unsigned>(r[1]));
    EXPECT_TRUE(Near(fd, r[3], 1e-4, 2e-6)) << r[0] << "," << r[1] << " F " << r[2] << " Fdist " << fd << " want " << r[3];
    EXPECT_TRUE(Near(fp, r[3], 1e-4, 2e-6)) << r[0] << "," << r[1] << " F " << r[2] << " FProb " << fp << " want " << r[3];
  }
  EXPECT_EQ(Fdist(3.0f, 7.0f, 0.0f), 1.0);
  EXPECT_EQ(Fdist(3.0f, -2.0f, 1.0f), 1.0);
  EXPECT_EQ(FProb(-1.0f, 3, 4), -1.0f);
  EXPECT_EQ(FProb(1.0f, 0, 4), -1.0f);
}

TEST(Distributions, FProbOddDegreesUseGammaRatio) {
  // Both degrees odd with df2 = 1 or a large df2: the series needs the full
  // gamma ratio in every case.
  for (auto& r : kFOddDegrees) {
    float q = FProb(static_cast<float>(r[0]), static_cast<unsigned>(r[1]), static_cast<unsigned>(r[2]));
    EXPECT_NEAR(q, r[3], 5e-5) << r[1] << "," << r[2];
  }
}

// Degrees of freedom in the millions: the exact series would take seconds
// to a minute, the tail comes from the incomplete beta function instead.
TEST(Distributions, FProbOfVeryLargeDegrees) {
  for (auto& r : kFLargeDegrees) {
    const float q = FProb(static_cast<float>(r[0]), static_cast<unsigned>(r[1]), static_cast<unsigned>(r[2]));
    EXPECT_NEAR(q, r[3], 2e-5) << r[1] << "," << r[2];
  }
}

// Both degrees of freedom over 1 .. 1e6, with tails from 1e-6 to nearly 1
// (fixtures/make_fprob_grid.py): every tail to 1e-5 of itself, including
// those whose exact series grows past its overflow guard or whose leading
// power underflows.
TEST(Distributions, FProbMatchesTheTailOverTheWholeGrid) {
  for (auto& r : kFProbGrid) {
    const float q = FProb(static_cast<float>(r[2]), static_cast<unsigned>(r[0]), static_cast<unsigned>(r[1]));
    EXPECT_NEAR(q, r[3], 1e-5 * r[3]) << r[0] << "," << r[1] << " F " << r[2];
  }
}

// Denominators of a hundred thousand to four billion degrees of freedom:
// the tails keep their precision, and the critical values tend to the
// normal ones as they should.
TEST(Distributions, LargeDegreesOfFreedomKeepTheirTails) {
  for (auto& r : kFLargeTail) {
    const double q = Fdist(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]));
    EXPECT_NEAR(q, r[3], 1e-5 * r[3]) << r[0] << "," << r[1] << " F " << r[2];
    const float fp = FProb(static_cast<float>(r[2]), static_cast<unsigned>(r[0]), static_cast<unsigned>(r[1]));
    EXPECT_NEAR(fp, r[3], 1e-4 * r[3]) << r[0] << "," << r[1] << " F " << r[2];
  }
  for (auto& r : kTLargeCritical) {
    const float t = Ttabl(static_cast<unsigned>(r[0]), static_cast<float>(r[1]));
    EXPECT_NEAR(t, r[2], 2e-4 * r[2]) << "df " << r[0] << " p " << r[1];
  }
  for (auto& r : kFLargeCritical) {
    const float F = FTabl(static_cast<unsigned>(r[0]), static_cast<unsigned>(r[1]), static_cast<float>(r[2]));
    EXPECT_NEAR(F, r[3], 2e-4 * r[3]) << r[0] << "," << r[1] << " p " << r[2];
  }
}

TEST(Distributions, ChiModes) {
  EXPECT_EQ(Chi(3.0f, 4.0f, 3.0f), -1.0f);
  for (auto& r : kChiCdf)
    EXPECT_NEAR(Chi(static_cast<float>(r[0]), static_cast<float>(r[1]), 1.0f), r[2], 2e-6);
  for (auto& r : kChiPpf)
    EXPECT_NEAR(Chi(static_cast<float>(r[0]), static_cast<float>(r[1]), 2.0f), r[2], 1e-3);
}

TEST(Distributions, GammiFindsChiSquareQuantiles) {
  for (auto& r : kChiQuantile) {
    float v = Gammi(static_cast<float>(r[0] / 2.0), static_cast<float>(r[1]));
    EXPECT_TRUE(Near(v, r[2], 2e-4, 1e-3)) << "df " << r[0] << " p " << r[1] << " got " << v << " want " << r[2];
  }
  EXPECT_EQ(Gammi(2.0f, -0.1f), -1.0f);
  EXPECT_EQ(Gammi(2.0f, 1.1f), -1.0f);
}

TEST(Distributions, NormInvMatchesQuantilesWithinApproximation) {
  // The closed-form inverse error function is good to about 0.2 % relative.
  for (auto& r : kNormalQuantile) {
    float z = NormInv(static_cast<float>(r[0]), 0.0f, 1.0f);
    EXPECT_TRUE(Near(z, r[1], 2.5e-3, 1e-6)) << r[0] << " got " << z << " want " << r[1];
  }
  EXPECT_EQ(NormInv(0.5f, 3.25f, 2.0f), 3.25f);
  EXPECT_NEAR(NormInv(0.975f, 0.0f, 1.0f), 1.96f, 4e-3);
  EXPECT_NEAR(NormInv(0.025f, 0.0f, 1.0f), -1.96f, 4e-3);
  EXPECT_NEAR(NormInv(0.975f, 10.0f, 2.0f), 10.0f + 2.0f * NormInv(0.975f, 0.0f, 1.0f), 1e-5);
  EXPECT_EQ(NormInv(0.0f, 0.0f, 1.0f), 1e38f);
  EXPECT_EQ(NormInv(1.0f, 0.0f, 1.0f), 1e38f);
  EXPECT_EQ(NormInv(1.5f, 0.0f, 1.0f), 1e38f);
}

TEST(Distributions, TtablMatchesCriticalValues) {
  for (auto& r : kTCritical) {
    float t = Ttabl(static_cast<unsigned>(r[0]), static_cast<float>(r[1]));
    EXPECT_TRUE(Near(t, r[2], 2e-3, 1e-5)) << "df " << r[0] << " p " << r[1] << " got " << t << " want " << r[2];
  }
}

TEST(Distributions, FTablMatchesCriticalValues) {
  for (auto& r : kFCritical) {
    float F = FTabl(static_cast<unsigned>(r[0]), static_cast<unsigned>(r[1]), static_cast<float>(r[2]));
    EXPECT_TRUE(Near(F, r[3], 3e-3, 1e-5)) << r[0] << "," << r[1] << " p " << r[2] << " got " << F << " want " << r[3];
  }
}

// Printed tables of critical values, to their last digit: t and F to four
// significant digits (half a unit of the last printed digit plus 5e-4
// relative), the normal quantile to the precision of its closed-form
// inverse error function (2e-3 relative).
TEST(Distributions, CriticalValuesMatchPrintedTables) {
  struct Entry {
    unsigned df1, df2;
    float p;
    double value, lastDigit;
  };
  const Entry t[] = {{1, 0, 0.95f, 12.706, 1e-3}, {2, 0, 0.95f, 4.303, 1e-3},  {5, 0, 0.99f, 4.032, 1e-3},
                     {10, 0, 0.95f, 2.228, 1e-3}, {30, 0, 0.90f, 1.697, 1e-3}, {1, 0, 0.99f, 63.657, 1e-3},
                     {120, 0, 0.95f, 1.980, 1e-3}, {4, 0, 0.999f, 8.610, 1e-3}, {20, 0, 0.98f, 2.528, 1e-3}};
  for (const Entry& e : t)
    EXPECT_NEAR(Ttabl(e.df1, e.p), e.value, e.lastDigit / 2 + 5e-4 * e.value) << "t df " << e.df1 << " p " << e.p;
  const Entry f[] = {{1, 1, 0.95f, 161.4, 0.1},   {2, 2, 0.95f, 19.00, 0.01},   {5, 10, 0.95f, 3.33, 0.01},
                     {10, 20, 0.95f, 2.35, 0.01}, {3, 12, 0.95f, 3.49, 0.01},   {4, 40, 0.95f, 2.61, 0.01},
                     {12, 120, 0.95f, 1.83, 0.01}, {5, 10, 0.99f, 5.64, 0.01},  {3, 2, 0.99f, 99.17, 0.01},
                     {2, 10, 0.99f, 7.56, 0.01},  {10, 5, 0.99f, 10.05, 0.01},  {2, 10, 0.999f, 14.91, 0.01},
                     {8, 3, 0.95f, 8.85, 0.01},   {24, 1, 0.95f, 249.1, 0.1}};
  for (const Entry& e : f)
    EXPECT_NEAR(FTabl(e.df1, e.df2, e.p), e.value, e.lastDigit / 2 + 5e-4 * e.value)
        << "F " << e.df1 << "," << e.df2 << " p " << e.p;
  const struct {
    float p;
    double z;
  } z[] = {{0.9f, 1.282}, {0.95f, 1.645}, {0.975f, 1.960}, {0.995f, 2.576}, {0.999f, 3.090}};
  for (const auto& e : z) {
    EXPECT_NEAR(NormInv(e.p, 0.0f, 1.0f), e.z, 5e-4 + 2e-3 * e.z) << e.p;
    EXPECT_NEAR(NormInv(1.0f - e.p, 0.0f, 1.0f), -e.z, 5e-4 + 2e-3 * e.z) << e.p;
  }
}

TEST(Distributions, FTablSymmetries) {
  for (unsigned v : {2u, 5u, 12u, 40u}) {
    const float t = Ttabl(v, 0.95f);
    EXPECT_FLOAT_EQ(FTabl(1, v, 0.95f), t * t);
  }
  struct {
    unsigned d1, d2;
    float p;
  } swaps[] = {{7, 3, 0.95f}, {12, 5, 0.9f}, {30, 4, 0.99f}};
  for (auto& s : swaps) {
    float direct = FTabl(s.d1, s.d2, s.p);
    float inverse = 1.0f / FTabl(s.d2, s.d1, 1.0f - s.p);
    EXPECT_NEAR(direct, inverse, 2e-3 * direct) << s.d1 << "," << s.d2;
  }
}

}  // namespace
