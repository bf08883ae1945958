// The top-bar picture's cost: a snapshot that changes the text (layout and drawing) and one
// spin frame (drawing only) at the panel's 2x scale.
#include "tray/StatusIconRenderer.h"

#include <benchmark/benchmark.h>

namespace {

const StatusDisplayValues kValues{.latestRpm = 3420, .latestTempC = 72, .latestTempDisplay = 72};

void BM_LayoutAndRender(benchmark::State& state) {
    const StatusIconRenderer renderer;
    const VentrixSettings settings;
    for (auto _ : state) {
        const auto drawing = layoutStatusItem(kValues, settings, renderer.measurer());
        benchmark::DoNotOptimize(renderer.render(drawing, 0));
    }
}
BENCHMARK(BM_LayoutAndRender);

void BM_SpinFrame(benchmark::State& state) {
    const StatusIconRenderer renderer;
    const auto drawing = layoutStatusItem(kValues, VentrixSettings{}, renderer.measurer());
    double angle = 0;
    for (auto _ : state) {
        angle += 0.3;
        benchmark::DoNotOptimize(renderer.render(drawing, angle));
    }
}
BENCHMARK(BM_SpinFrame);

} // namespace

BENCHMARK_MAIN();
