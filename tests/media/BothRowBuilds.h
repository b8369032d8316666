// Runs a check on both builds of the video conversions' rows: AVX2 where the
// processor has it, and the baseline every x86-64 runs.
#pragma once

#include <gtest/gtest.h>

#include "media/ffmpeg/RowTarget.h"

namespace kevra_media_test {

template <typename Check>
void OnBothRowBuilds(Check check) {
    const bool avx2 = kevra::RowsAvx2Switch();
    for (bool use_avx2 : {avx2, false}) {
        SCOPED_TRACE(use_avx2 ? "AVX2" : "baseline");
        kevra::RowsAvx2Switch() = use_avx2;
        check();
    }
    kevra::RowsAvx2Switch() = avx2;
}

}  // namespace kevra_media_test
