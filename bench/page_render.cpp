// How long the dashboard page takes to render one pushed state of a 40-sensor Mac, measured inside
// the page with performance.now(): the update itself, and the update with the style and layout it
// leaves to do. The page's clock ticks in whole milliseconds, so pushes are timed in batches.
#include "PageHarness.h"

#include <algorithm>
#include <cstdio>
#include <vector>

int main() {
    PageHarness page;
    if (!page.load(PAGE_DIR "/index.html")) {
        std::fprintf(stderr, "the page did not load: %s\n", page.lastError().c_str());
        return 1;
    }
    const std::string state = readPageFile(PAGE_FIXTURES "/forty-sensors.json");
    // Each push carries new readings, as a live poll does, so every row really changes.
    const auto result = page.evaluateAsync("const text = " + nlohmann::json(state).dump() + R"JS(;
        const batch = 10;
        const update = [];
        const withLayout = [];
        const timeBatch = async (i, forceLayout) => {
          const states = [];
          for (let k = 0; k < batch; k++) {
            const next = JSON.parse(text);
            const wobble = ((i * batch + k) % 7) * 0.37;
            for (const s of next.sensors) { s.celsius += wobble; s.fahrenheit = s.celsius * 1.8 + 32; }
            for (const f of next.fans) f.actual_rpm += (i + k) % 11;
            states.push(next);
          }
          const start = performance.now();
          for (const next of states) {
            window.ventrixReceiveState(next);
            if (forceLayout) void document.body.offsetHeight;
          }
          const perPush = (performance.now() - start) / batch;
          await new Promise((resolve) => setTimeout(resolve, 0));
          return perPush;
        };
        window.ventrixReceiveState(JSON.parse(text)); // builds the rows
        for (let i = 0; i < 60; i++) {
          update.push(await timeBatch(i, false));
          withLayout.push(await timeBatch(i, true));
        }
        return { update, withLayout };)JS");
    if (!result || !result->is_object()) {
        std::fprintf(stderr, "the measurement failed: %s\n", page.lastError().c_str());
        return 1;
    }
    const auto median = [](std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    };
    std::printf("dashboard push, 40 sensors, median of %zu batches of 10: update %.2f ms, update and layout "
                "%.2f ms\n",
                result->at("update").size(), median(result->at("update").get<std::vector<double>>()),
                median(result->at("withLayout").get<std::vector<double>>()));
    return 0;
}
