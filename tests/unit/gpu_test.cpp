/*
 * Checks two things: that parse_gpu_lines turns engine device-listing text into GpuInfo id/name
 * pairs, and that to_json renders a GpuListResult as compact JSON.
 */
#include <gtest/gtest.h>

#include "engine/gpu.h"

using namespace kavo::engine;

// Per the cases, a line counts only if it opens, after blanks, with a bracket, ASCII digits, a
// blank (the Unicode one too), and a non-empty name before the closing bracket.
TEST(GpuLines, DeviceLinesInEveryForm) {
    struct Case {
        const char* name;
        std::string text;
        // Expected devices in order of first appearance; a repeated id keeps its earliest name.
        std::vector<GpuInfo> gpus;
    } cases[] = {
        {"engine banner with queue counts",
         "[0 NVIDIA GeForce RTX 3060]  queueC=2[8]  queueG=0[16]  queueT=1[2]\n"
         "[0 NVIDIA GeForce RTX 3060]  bugsbn1=0  bugbilz=0\n"
         "[1 Intel(R) UHD Graphics 630]  queueC=0[1]\n",
         {{"0", "NVIDIA GeForce RTX 3060"}, {"1", "Intel(R) UHD Graphics 630"}}},
        {"failed enumeration is not a device", "[vkEnumeratePhysicalDevices failed -3]\n", {}},
        {"blank right after the bracket", "[ 0 GPU]\n", {}},
        {"number without a name", "[1]\n[2 ]\n", {}},
        {"leading blanks allowed, a later bracket is not", "   \t[3 Card A]\nabc [4 Card B]\n", {{"3", "Card A"}}},
        {"carriage returns and tabs", "[5\tCard\tC ]\r\n", {{"5", "Card\tC"}}},
        {"no closing bracket", "[6 Card D\n", {}},
        {"ids must be ASCII digits", "[-1 CPU]\n[x1 Y]\n[\xEF\xBC\x91 Fullwidth]\n", {}},
        {"Unicode blank separates id and name", "[7\xE3\x80\x80" "Card E]\n", {{"7", "Card E"}}},
        {"first line of an id wins", "[0 First]\n[0 Second]\n", {{"0", "First"}}},
        {"nothing at all", "\n", {}},
        {"standard output before standard error", "[1 From stdout]\n\n[0 From stderr]\n[1 Dup]",
         {{"1", "From stdout"}, {"0", "From stderr"}}},
    };
    // The case name is streamed so a failure says which case broke.
    for (const auto& c : cases) EXPECT_EQ(parse_gpu_lines(c.text), c.gpus) << c.name;
}

TEST(GpuLines, ResultJson) {
    // Braces fill the gpu list first, then the supportsCpu flag.
    GpuListResult r{{{"0", "llvmpipe (LLVM 15.0.6, 256 bits)"}}, true};
    EXPECT_EQ(kavo::json::to_compact(to_json(r)),
              R"j({"gpus":[{"id":"0","name":"llvmpipe (LLVM 15.0.6, 256 bits)"}],"supportsCpu":true})j");
    // A default-built result still writes an empty gpus array and a false supportsCpu.
    EXPECT_EQ(kavo::json::to_compact(to_json(GpuListResult{})), R"({"gpus":[],"supportsCpu":false})");
}
