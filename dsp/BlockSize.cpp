/*
 * Computes one-pole filter poles: cutoff 0 gives 1, higher cutoffs less.
 */
#include "dsp/BlockSize.h"

#include <cmath>

double PoleCoefficient(double sampleRate, double cutoff)
{
    return std::exp((-TwoPiRounded / sampleRate) * cutoff);
}
