#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/identity.h"
#include "base/json.h"

namespace fs = std::filesystem;

// The About dialog shows ui/package.json's version while the program reports
// the CMake project's; a release that bumps only one of them would tell users
// two versions.
TEST(Identity, PageVersionIsTheProjectVersion) {
    const fs::path manifest = fs::path(KAVO_SOURCE_DIR) / "ui" / "package.json";
    std::ifstream in(manifest, std::ios::binary);
    ASSERT_TRUE(in) << manifest;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto doc = kavo::json::parse(text);
    ASSERT_TRUE(doc) << doc.error();
    const kavo::json::Value* version = doc->find("version");
    ASSERT_TRUE(version && version->is_string()) << manifest << " has no version";
    EXPECT_EQ(version->as_string(), kavo::identity::kVersion)
        << "set the version in CMakeLists.txt's project() and in ui/package.json together";
}
