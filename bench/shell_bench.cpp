// How quickly the application shows its page and answers the page's calls, measured on the real
// executable on a private display:
//   first paint   from starting the process to the page's first pixels on the screen
//   bridge call   the mean time of one jsonrpc_send, as the page's own clock sees it
// Usage: shell_bench [runs] [--stage DIR] [--series small,packaged,empty]
//   --stage   runs DIR/bin/Quentava in place of the build's, so that two builds can be compared in
//             alternating rounds on a machine whose load moves
//   --series  only the series named (default: all three)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/app_process.h"
#include "tests/support/display.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using quentava::test::Display;

constexpr char kPage[] = R"P(<body style="margin:0;height:100vh;background:rgb(200,40,40)"><script>
function measure(request, count) {
  var start = performance.now();
  for (var i = 0; i < count; ++i) window.jsonrpc_send(request);
  return (performance.now() - start) * 1000 / count;
}
// After the first frames are on the screen: the calls hold the page's thread while they run.
setTimeout(function () {
  var small = measure('{"method":"sys_error","params":{"error":1}}', 20000);
  var read = measure('{"method":"sys.db.read","params":{"keys":["a","b","c"]}}', 20000);
  console.log('bridge ' + small.toFixed(2) + ' ' + read.toFixed(2));
}, 2000);
</script></body>)P";

struct Run {
    double first_paint_ms = -1;
    double call_us = -1, read_us = -1;
};

// `cache`: shared by the runs, as a user's caches (fonts, the engine's) outlive one start.
Run Measure(Display& display, bool own_page, const fs::path& cache, const fs::path& stage) {
    Run run;
    quentava::bench::AppProcess app(display, own_page ? kPage : "", cache, {}, stage);
    // The window opens centred on the 1280 x 800 screen; its middle is the screen's.
    int x = display.width() / 2, y = display.height() / 2 - 200;
    bool painted = quentava::test::WaitFor(
        [&] {
            quentava::test::Rgb c = display.Pixel(x, y);
            return c.r + c.g + c.b > 30;
        },
        seconds(20));
    if (painted)
        run.first_paint_ms =
            duration<double, std::milli>(steady_clock::now() - app.started()).count();
    if (own_page) {
        std::string log;
        quentava::test::WaitFor(
            [&] {
                log = app.Log();
                return log.find("\"bridge ") != std::string::npos;
            },
            seconds(30));
        size_t at = log.find("\"bridge ");
        if (at != std::string::npos)
            sscanf(log.c_str() + at, "\"bridge %lf %lf", &run.call_us, &run.read_us);
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    fs::path stage;
    std::string wanted = "small,packaged,empty";
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--stage" && i + 1 < argc) {
            stage = argv[++i];
        } else if (argument == "--series" && i + 1 < argc) {
            wanted = argv[++i];
        } else if (!argument.empty() && argument[0] != '-') {
            runs = std::max(1, std::atoi(argument.c_str()));
        } else {
            fprintf(stderr, "usage: %s [runs] [--stage DIR] [--series small,packaged,empty]\n",
                    argv[0]);
            return 2;
        }
    }
    Display display(false);
    if (!display.ok()) {
        fprintf(stderr, "no X display could be started\n");
        return 1;
    }
    quentava::test::TempDir cache;
    // The small page first: its first run fills the shared caches. The packaged page then with
    // those caches, and last as on a user's very first start, with caches of its own each time.
    struct Series {
        const char* key;
        const char* name;
        bool own_page;
        bool empty_caches;
    };
    for (const Series& series : {Series{"small", "small page", true, false},
                                 Series{"packaged", "packaged page", false, false},
                                 Series{"empty", "packaged page, empty caches", false, true}}) {
        if (("," + wanted + ",").find(std::string(",") + series.key + ",") == std::string::npos)
            continue;
        std::vector<double> paints;
        for (int i = 0; i < runs; ++i) {
            std::optional<quentava::test::TempDir> own_cache;
            if (series.empty_caches) own_cache.emplace();
            Run run = Measure(display, series.own_page,
                              own_cache ? own_cache->path() : cache.path(), stage);
            paints.push_back(run.first_paint_ms);
            if (series.own_page) {
                printf("run %d: first paint %.0f ms, bridge call %.2f us, settings read %.2f us\n",
                       i + 1, run.first_paint_ms, run.call_us, run.read_us);
            } else {
                printf("run %d: first paint of the %s (unpacked first) %.0f ms\n", i + 1,
                       series.name, run.first_paint_ms);
            }
            fflush(stdout);
        }
        if (series.own_page && paints.size() > 1) paints.erase(paints.begin());
        std::sort(paints.begin(), paints.end());
        printf("%s: median first paint %.0f ms\n", series.name, paints[paints.size() / 2]);
    }
    return 0;
}
