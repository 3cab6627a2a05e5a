// Times the supervision of an engine run against starting the engine
// directly: a stand-in engine that copies its input to its output and exits
// at once, run N times each way, without and with the alpha split. What the
// supervisor adds is its watch period (the exit is noticed on the next pass),
// the folder and manifest work before the start, and on the alpha path the
// RGB copy and the restore.
//   kavo-engine-overhead-bench [N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/image/encode.h"
#include "core/image/image.h"
#include "engine/process_state.h"
#include "engine/run.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace kavo;
using Clock = std::chrono::steady_clock;

namespace {

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

fs::path add_engine(const fs::path& root, const std::string& id, bool alpha) {
    const fs::path dir = root / "engines" / id;
    fs::create_directories(dir / "models");
    write(dir / "engine.json", R"({"id":")" + id + R"(","models":[{"id":"m","scales":[2]}],"cli":{"exe":"copy",)"
                                   R"("args":["-i","{input}","-o","{output}"],"alpha":)" +
                                   (alpha ? "true" : "false") + "}}");
    write(dir / "copy", "#!/bin/sh\nexec cp \"$2\" \"$4\"\n");
    fs::permissions(dir / "copy", fs::perms::owner_all);
    return dir / "copy";
}

struct Stats {
    double median, mean;
};
Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    return {ms[ms.size() / 2], sum / ms.size()};
}
double since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 30;
    const fs::path root = fs::temp_directory_path() / ("kavo-overhead-" + std::to_string(::getpid()));
    fs::create_directories(root / "cache");
    const fs::path plain_exe = add_engine(root, "plain", false);
    add_engine(root, "split", true);

    // A 256x256 RGBA source: small enough that the engine's own work is nothing.
    image::Image src;
    src.width = src.height = 256;
    src.layout = src.decoded_layout = image::Layout::Rgba;
    src.pixels = image::Buffer(256 * 256 * 4);
    for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels.data()[i] = static_cast<uint8_t>(i * 7);
    const fs::path input = root / "src.png";
    if (!image::write_image_file(input, src)) return 1;

    PathEnv env;
    env.exe = root / "kavo";
    env.resource_dir = root;
    engine::ProcessState state;

    std::vector<double> direct, plain, split;
    for (int i = 0; i < n; ++i) {
        const fs::path out = root / "cache" / ("direct-" + std::to_string(i) + ".png");
        platform::ProcessOptions opts;
        opts.program = plain_exe;
        opts.args = {"-i", input.string(), "-o", out.string()};
        opts.cwd = plain_exe.parent_path();
        auto t = Clock::now();
        auto done = platform::run_to_end(opts, std::chrono::seconds(30));
        direct.push_back(since(t));
        if (!done) return std::fprintf(stderr, "direct: %s\n", done.error().c_str()), 1;

        for (auto [id, times] : {std::pair{"plain", &plain}, std::pair{"split", &split}}) {
            engine::ProcessRequest req;
            req.engineId = id;
            req.modelId = "m";
            req.scale = 2;
            req.inputPath = input.string();
            req.outputPath = (root / "cache" / (std::string(id) + "-" + std::to_string(i) + ".png")).string();
            req.outputFormat = "png";
            t = Clock::now();
            auto r = engine::run_engine(state, env, req);
            times->push_back(since(t));
            if (!r || !r->success) return std::fprintf(stderr, "%s: run failed\n", id), 1;
        }
    }
    fs::remove_all(root);

    const Stats d = stats(direct), p = stats(plain), s = stats(split);
    std::printf("engine that exits at once, %d runs each (median / mean ms)\n", n);
    std::printf("  started directly          %7.1f / %7.1f\n", d.median, d.mean);
    std::printf("  engine_run, no alpha split %7.1f / %7.1f   overhead %+.1f ms\n", p.median, p.mean, p.median - d.median);
    std::printf("  engine_run, alpha split    %7.1f / %7.1f   overhead %+.1f ms\n", s.median, s.mean, s.median - d.median);
    std::printf("  watch period               %7lld ms\n", static_cast<long long>(engine::kWatchPeriod.count()));
    return 0;
}
