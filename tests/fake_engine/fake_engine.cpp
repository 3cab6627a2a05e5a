// A stand-in engine for the run tests. It behaves as the file "fake.mode" in
// its working folder (the engine's own folder) says, one key=value per line:
//   argv=1          write the arguments, one per line, to argv.txt
//   outdir=1        write the permission bits of the -o path's folder, in
//                   octal, to outdir.txt
//   stdout=TEXT     print TEXT on standard output ("\n" in TEXT is a line break)
//   stderr=TEXT     print TEXT on standard error
//   bytes=N         print N bytes on each pipe, interleaved
//   badutf8=1       print bytes that are not UTF-8 on both pipes
//   output=copy     write the -i image to the -o path, unchanged
//   output=scale2   write the -i image, twice the size (nearest neighbour, RGB)
//   output=empty    create an empty -o file
//   output=verbatim write the -i file to the -o path byte for byte, its
//                   chunks and segments as they are
//   inplace=1       with output=copy or scale2: write the -o file as PNG into
//                   the file already there (truncated, same file), as the
//                   ncnn engines do, instead of replacing it
//   hang=1          sleep until killed (after writing any output)
//   linger=1        leave a child behind that holds both pipes open and
//                   sleeps until killed; its pid goes to linger.pid
//   detach=1        leave a child behind that lets go of both pipes and
//                   sleeps until killed; its pid goes to detach.pid
//   exit=N          exit code (default 0); signal=N raises signal N instead
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/image/encode.h"
#include "core/image/image.h"

namespace {

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string arg_after(const std::vector<std::string>& args, const std::string& flag) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) return args[i + 1];
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kavo;
    std::map<std::string, std::string> mode;
    std::ifstream in("fake.mode");
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) mode[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::vector<std::string> args(argv + 1, argv + argc);

    if (mode.count("argv")) {
        std::ofstream out("argv.txt", std::ios::binary);
        for (const auto& a : args) out << a << "\n";
    }
    if (mode.count("stdout")) std::fputs(unescape(mode["stdout"]).c_str(), stdout);
    if (mode.count("stderr")) std::fputs(unescape(mode["stderr"]).c_str(), stderr);
    if (mode.count("badutf8")) {
        std::fputs("ok \xFF\xFE bad\n", stdout);
        std::fputs("out of memory \xC3\x28\n", stderr);
    }
    if (mode.count("bytes")) {
        long n = std::atol(mode["bytes"].c_str());
        std::string chunk(4096, 'x');
        for (long done = 0; done < n; done += 4096) {
            size_t len = static_cast<size_t>(std::min<long>(4096, n - done));
            fwrite(chunk.data(), 1, len, stdout);
            fwrite(chunk.data(), 1, len, stderr);
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);

    const std::string input = arg_after(args, "-i"), output = arg_after(args, "-o");
    if (mode.count("outdir")) {
        struct stat st {};
        const std::string folder = output.substr(0, output.rfind('/'));
        std::ofstream out("outdir.txt", std::ios::binary);
        if (::stat(folder.c_str(), &st) == 0) out << std::oct << (st.st_mode & 07777);
        else out << "none";
    }
    const std::string what = mode["output"];
    if (what == "copy" || what == "scale2") {
        auto img = image::decode_file(input, image::Want::Rgb8);
        if (!img) {
            std::fprintf(stderr, "decode image %s failed\n", input.c_str());
            return 1;
        }
        image::Image out = std::move(*img);
        if (what == "scale2") {
            image::Image big;
            big.width = out.width * 2;
            big.height = out.height * 2;
            big.layout = image::Layout::Rgb;
            big.pixels = image::Buffer(static_cast<size_t>(big.width) * big.height * 3);
            for (uint32_t y = 0; y < big.height; ++y)
                for (uint32_t x = 0; x < big.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        big.pixels.data()[(static_cast<size_t>(y) * big.width + x) * 3 + c] =
                            out.pixels.data()[(static_cast<size_t>(y / 2) * out.width + x / 2) * 3 + c];
            out = std::move(big);
        }
        if (mode.count("inplace")) {
            auto png = image::encode_png(out.pixels.data(), out.width, out.height, 3, image::PngPreset::Fast);
            std::ofstream file(output, std::ios::binary | std::ios::trunc);
            if (!png || !file.write(png->data(), static_cast<std::streamsize>(png->size()))) {
                std::fprintf(stderr, "write %s failed\n", output.c_str());
                return 1;
            }
        } else if (auto st = image::write_image_file(output, out); !st) {
            std::fprintf(stderr, "write %s failed: %s\n", output.c_str(), st.error().c_str());
            return 1;
        }
    } else if (what == "empty") {
        std::ofstream(output, std::ios::binary);
    } else if (what == "verbatim") {
        std::ifstream from(input, std::ios::binary);
        std::ofstream to(output, std::ios::binary | std::ios::trunc);
        if (!(to << from.rdbuf())) {
            std::fprintf(stderr, "write %s failed\n", output.c_str());
            return 1;
        }
    }
    if (mode.count("linger")) {
        std::fflush(nullptr);
        if (pid_t child = ::fork(); child == 0) {
            for (;;) ::pause();
        } else {
            std::ofstream("linger.pid") << child;
        }
    }
    if (mode.count("detach")) {
        std::fflush(nullptr);
        if (pid_t child = ::fork(); child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            for (;;) ::pause();
        } else {
            std::ofstream("detach.pid") << child;
        }
    }
    if (mode.count("hang"))
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (mode.count("signal")) ::raise(std::atoi(mode["signal"].c_str()));
    return mode.count("exit") ? std::atoi(mode["exit"].c_str()) : 0;
}
