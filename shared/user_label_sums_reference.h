// The label scan exactly as written: one label at a time, one float addition
// per coordinate. The oracle and the baseline of the fast scan's tests and
// benchmarks; the system itself uses SumUserLabels.
#pragma once

#include <cstdint>

#include "shared/user_label_sums.h"

// Same contract as SumUserLabels.
void SumUserLabelsReference(const uint16_t* labels, uint32_t width, uint32_t height,
                            LabelSums* sums);
