#pragma once

#include <cstdint>

// The mix-in of encoders that keep aspect ratios; its work is the free
// function below.
class AspectRatioSupport {};

// Brings a ratio down until both terms are at most 999: divided by the first
// of 7, 5 and 3 that divides both, or else halved with rounding up.
void NormaliseAspect(std::int32_t& a, std::int32_t& b);
