// SPDX-License-Identifier: BSD-2-Clause
// Frame-loss patterns for simulating a lossy channel: which frames of a
// stream are lost, at a given average rate, independently or in bursts.
//
// With a mean burst of 1 every frame is lost independently with the given
// probability. With a longer mean burst B the pattern is a two-state Markov
// chain (a lost frame follows a lost one with probability 1 - 1/B, so that
// bursts last B frames on average) whose long-run share of lost frames is
// the given fraction. The first frame is drawn from that long-run share.
//
// The pattern depends only on the fraction, the mean burst and the seed,
// and is the same on every machine (integer random numbers, one division
// and one comparison per frame): the program's --loss option and the Python
// package's loss_mask both draw from here.
#pragma once

#include <cstdint>
#include <string>

struct LossGen {
    uint64_t State = 0;          // random number generator state
    double LossFirst = 0;        // probability that the first frame is lost
    double LossAfterOk = 0;      // ... that a frame after a received frame is lost
    double LossAfterLost = 0;    // ... that a frame after a lost frame is lost
    bool Started = false;        // a frame has been drawn
    bool Lost = false;           // the last frame drawn was lost
};

// Checks the model: 0 <= Fraction <= 1 and MeanBurst >= 1, and for bursts
// longer than 1 a fraction the chain can reach (at most B / (B + 1)).
// Returns "" when it is valid, else why not.
std::string Loss_Check(double Fraction, double MeanBurst);

// Sets up the generator for a valid model (see Loss_Check) and a seed.
void Init_Loss(LossGen *Gen, double Fraction, double MeanBurst, uint64_t Seed);

// Draws the next frame: true when it is lost.
bool Next_Loss(LossGen *Gen);
