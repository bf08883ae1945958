// How long the dashboard page takes to render one state of a 40-sensor Mac all at once, measured
// inside the page with performance.now(): the update itself, and the update with the style and
// layout it leaves to do. The page's clock ticks in whole milliseconds, so states are timed in batches.
//
// Then what a poll at rest costs the web process as a whole, painting included: pushes that move
// what a settled Mac moves (a few readings, the fan's ripple, one more history sample), each let
// run until all its frames are drawn, timed as the web process's processor time less its time when
// idle.
#include "PageHarness.h"
#include "ProcessStat.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

// The processor time, in clock ticks, of every process below this one whose name starts so
// (WebKit's web process may sit inside a sandbox helper).
long long descendantTicks(const std::string& namePrefix) {
    std::map<pid_t, ProcessStat> table;
    for (ProcessStat& process : allProcessStats())
        table.emplace(process.pid, std::move(process));
    const auto below = [&](pid_t pid) {
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            const auto found = table.find(pid);
            if (found == table.end())
                return false;
            pid = found->second.parent;
            if (pid == getpid())
                return true;
        }
        return false;
    };
    long long ticks = 0;
    for (const auto& [pid, process] : table)
        if (process.name.starts_with(namePrefix) && below(pid))
            ticks += process.ticks;
    return ticks;
}

double webProcessMs() {
    return static_cast<double>(descendantTicks("WebKitWebProces")) * 1000.0 /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv) {
    const int livePushes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    PageHarness page;
    if (!page.load(PAGE_DIR "/index.html")) {
        std::fprintf(stderr, "the page did not load: %s\n", page.lastError().c_str());
        return 1;
    }
    const std::string state = readPageFile(PAGE_FIXTURES "/forty-sensors.json");
    const std::string stateText = "const text = " + nlohmann::json(state).dump() + ";";
    // Each push carries new readings, as a live poll does, so every row really changes.
    const auto result = page.evaluateAsync(stateText + R"JS(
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
            state = next; // as a push sets it, then drawn all at once
            render(next);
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

    // The live pushes, each waited out until all its frames are drawn; then as long again without pushes.
    const std::string live = stateText + R"JS(
        const pushes = )JS" + std::to_string(livePushes) +
                             R"JS(;
        const idle = arguments_idle;
        const frames = async () => { for (let i = 0; i < 4; i++) await new Promise(requestAnimationFrame); };
        const pause = () => new Promise((resolve) => setTimeout(resolve, 40));
        const base = JSON.parse(text);
        let history = base.history.slice();
        for (let i = 0; i < pushes; i++) {
          if (!idle) {
            const next = JSON.parse(text);
            // A settled Mac: three sensors move by a tenth, the fans ripple, the history moves on.
            for (let k = 0; k < 3; k++) next.sensors[(i * 7 + k * 13) % next.sensors.length].celsius += ((i + k) % 3) * 0.1;
            for (const f of next.fans) f.actual_rpm += ((i * 5) % 9) - 4;
            history = history.slice(1);
            history.push({ ts: 1700000100 + i * 1.5, temp_c: 58 + (i % 3) * 0.1, rpm: next.fans[0].actual_rpm });
            next.history = history;
            window.ventrixReceiveState(next);
          }
          await frames();
          await pause();
        }
        return true;)JS";
    const auto run = [&](bool idle) {
        std::string script = live;
        script.replace(script.find("arguments_idle"), 14, idle ? "true" : "false");
        const double before = webProcessMs();
        const auto start = std::chrono::steady_clock::now();
        if (!page.evaluateAsync(script))
            std::fprintf(stderr, "the live run failed: %s\n", page.lastError().c_str());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return std::pair{webProcessMs() - before, seconds};
    };
    run(false); // settles the page and its caches
    const auto [idleMs, idleSeconds] = run(true);
    const auto [busyMs, busySeconds] = run(false);
    std::printf(
        "dashboard live push at rest, %d pushes drawn: web process %.2f ms of processor time per push "
        "(%.0f ms in %.1f s pushing, %.0f ms in %.1f s idle)\n",
        livePushes, (busyMs - idleMs * busySeconds / std::max(idleSeconds, 0.001)) / livePushes, busyMs,
        busySeconds, idleMs, idleSeconds);
    return 0;
}
