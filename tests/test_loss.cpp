// SPDX-License-Identifier: BSD-2-Clause
// The frame-loss generator: reproducible patterns whose loss rate and mean
// burst length match the model asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lbcloss.h"

namespace {

std::vector<bool> Pattern(double Fraction, double Burst, uint64_t Seed, int Frames)
{
    LossGen Gen;
    Init_Loss(&Gen, Fraction, Burst, Seed);
    std::vector<bool> Lost(static_cast<size_t>(Frames));
    for (int i = 0; i < Frames; i++)
        Lost[static_cast<size_t>(i)] = Next_Loss(&Gen);
    return Lost;
}

std::string Text(const std::vector<bool> &Lost)
{
    std::string S;
    for (bool L : Lost)
        S += L ? 'x' : '.';
    return S;
}

TEST(Loss, SameSeedSamePatternAndAFixedOneForUsersToRelyOn)
{
    EXPECT_EQ(Pattern(0.2, 3, 7, 1000), Pattern(0.2, 3, 7, 1000));
    EXPECT_NE(Pattern(0.2, 3, 7, 1000), Pattern(0.2, 3, 8, 1000));
    // A seed gives the same pattern in every release: augmented corpora and
    // loss tests are reproduced from the seed alone.
    EXPECT_EQ(Text(Pattern(0.25, 2, 1, 64)), "....................xxxxxx..x..................x...xx..x.x...x..");
}

TEST(Loss, NoneAndAll)
{
    EXPECT_EQ(Text(Pattern(0.0, 1, 3, 200)), std::string(200, '.'));
    EXPECT_EQ(Text(Pattern(0.0, 4, 3, 200)), std::string(200, '.'));
    EXPECT_EQ(Text(Pattern(1.0, 1, 3, 200)), std::string(200, 'x'));
}

// Over 100 000 frames the share of lost frames and the mean length of the
// loss bursts are within five standard errors of the model's values.
TEST(Loss, RateAndBurstLengthMatchTheModel)
{
    struct Case { double Fraction, Burst; };
    for (Case C : {Case{0.1, 1}, Case{0.3, 1}, Case{0.05, 3}, Case{0.2, 2.5}, Case{0.4, 8}}) {
        SCOPED_TRACE(testing::Message() << C.Fraction << ":" << C.Burst);
        const int N = 100000;
        std::vector<bool> Lost = Pattern(C.Fraction, C.Burst, 12, N);
        long LostFrames = 0, Bursts = 0;
        for (int i = 0; i < N; i++) {
            LostFrames += Lost[size_t(i)];
            Bursts += Lost[size_t(i)] && (i == 0 || !Lost[size_t(i - 1)]);
        }
        // Independent losses come in runs of mean 1 / (1 - f).
        const double Burst = C.Burst > 1 ? C.Burst : 1 / (1 - C.Fraction);
        const double Rho = 1 - 1 / Burst - (Burst > 1 ? C.Fraction / (Burst * (1 - C.Fraction)) : 0);
        const double RateErr = std::sqrt(C.Fraction * (1 - C.Fraction) / N * (1 + Rho) / (1 - Rho));
        EXPECT_NEAR(double(LostFrames) / N, C.Fraction, 5 * RateErr);
        const double BurstErr = std::sqrt(Burst * (Burst - 1) / double(Bursts));
        EXPECT_NEAR(double(LostFrames) / double(Bursts), Burst, 5 * BurstErr + 1e-9);
    }
}

TEST(Loss, ModelsOutsideTheRangeAreRefused)
{
    EXPECT_EQ(Loss_Check(0.1, 1), "");
    EXPECT_EQ(Loss_Check(1.0, 1), "");
    EXPECT_EQ(Loss_Check(0.5, 1.0 + 1e-9), "");
    EXPECT_EQ(Loss_Check(0.6, 2), "");
    for (auto [F, B] : {std::pair{-0.1, 1.0}, {1.5, 1.0}, {std::nan(""), 1.0}, {0.1, 0.5},
                        {0.1, std::nan("")}, {0.1, INFINITY}, {0.7, 2.0}, {1.0, 3.0}})
        EXPECT_NE(Loss_Check(F, B), "") << F << ":" << B;
}

}  // namespace
