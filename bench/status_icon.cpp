// The top-bar icon's cost: one frame of the glyph, tinted and turned, at a panel's usual sizes
// (a spinning icon draws one a frame, the sizes a host asks for once a change).
#include "tray/StatusIconRenderer.h"

#include <benchmark/benchmark.h>

namespace {

const StatusColour kAmber{.red = 0.96, .green = 0.62, .blue = 0.04};

void BM_GlyphFrame(benchmark::State& state) {
    const StatusIconRenderer renderer;
    const int pixels = static_cast<int>(state.range(0));
    double angle = 0;
    for (auto _ : state) {
        angle += 0.3;
        benchmark::DoNotOptimize(renderer.renderGlyph(pixels, kAmber, angle));
    }
}
BENCHMARK(BM_GlyphFrame)->Arg(22)->Arg(48)->Arg(96);

} // namespace

BENCHMARK_MAIN();
