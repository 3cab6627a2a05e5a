/*
 * Tests setup_app, which derives the app folders from a PathEnv, creates them, hands them to the
 * window callback and only afterwards writes the settings file, using defaults when there is none.
 * A settings file that is already readable is rewritten: known values are kept, missing keys are
 * filled in and unknown keys are dropped. Failures come back as a Status carrying their text:
 * locating the exe, the callback's own error, or a settings file that cannot be written.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/config.h"
#include "support/test_support.h"

using namespace kavo;
using kavo::test::read_file;
using kavo::test::TempDir;
using kavo::test::write_file;

namespace {
// Puts the executable and the resources at one root, so every derived folder lands inside the temp
// dir.
PathEnv env_at(const fs::path& root) {
    PathEnv env;
    env.exe = root / "kavo";
    env.resource_dir = root;
    return env;
}
}  // namespace

TEST(SetupApp, CreatesFoldersAndACompleteSettingsFile) {
    TempDir dir;
    fs::create_directories(dir / "engines");
    std::vector<std::string> order;
    auto st = app::setup_app(env_at(dir.path()), [&](const AppPaths& p) {
        // The folders exist before the window, the settings file not yet.
        for (auto* d : {&p.configDir, &p.cacheDir, &p.logsDir, &p.webviewDir})
            EXPECT_TRUE(fs::is_directory(*d)) << *d;
        EXPECT_FALSE(fs::exists(p.configFile));
        order.push_back("window");
        return Status();
    });
    ASSERT_TRUE(st.ok()) << st.error();
    // order shows the window callback ran exactly once.
    EXPECT_EQ(order.size(), 1u);
    // With no file present, the written settings are the defaults in the same pretty form
    // config_to_pretty produces.
    EXPECT_EQ(read_file(dir / "config/config.json"), config_to_pretty(default_app_config()));
    // Setup does not create an assets folder beside engines.
    EXPECT_FALSE(fs::exists(dir / "engines/../assets"));
}

TEST(SetupApp, NormalisesAReadableFileAndKeepsItsValues) {
    TempDir dir;
    write_file(dir / "config/config.json",
               R"({"theme":"light","locale":"en-US","windowTitle":"T","engineId":"waifu2x","modelId":"cunet",)"
               R"("scale":2,"denoise":1,"unknown":true,"output":{"outputMode":"custom","nameSuffix":"_s",)"
               R"("format":"png","jpegQuality":80},"ui":{"sidePanelCollapsed":false,"sidePanelWidth":300}})");
    // A null callback is accepted; the check then looks at the rewritten file.
    ASSERT_TRUE(app::setup_app(env_at(dir.path()), nullptr).ok());
    const std::string text = read_file(dir / "config/config.json");
    EXPECT_NE(text.find("\"customDir\": null"), std::string::npos);
    EXPECT_NE(text.find("\"pngCompression\": 1"), std::string::npos);
    EXPECT_NE(text.find("\"engineAdvanced\": {}"), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);
    EXPECT_NE(text.find("\"theme\": \"light\""), std::string::npos);
}

TEST(SetupApp, FailuresEndTheHookWithTheirMessage) {
    {
        PathEnv env;
        env.exe_error = "boom (os error 5)";
        auto st = app::setup_app(env, nullptr);
        ASSERT_FALSE(st.ok());
        // setup_failure_message adds the two outer prefixes; the exe error itself arrives behind
        // setup's own prefix.
        EXPECT_EQ(app::setup_failure_message(st.error()),
                  "Failed to setup app: error encountered during setup hook: 无法定位程序路径: boom (os error 5)");
    }
    {
        TempDir dir;
        // The callback's error is passed up unchanged, and since settings are written only after
        // the callback, no file exists.
        auto st = app::setup_app(env_at(dir.path()), [](const AppPaths&) { return Status(err("no display")); });
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "no display");
        EXPECT_FALSE(fs::exists(dir / "config/config.json"));
    }
    {
        // The settings file cannot be replaced: a folder stands in its place.
        TempDir dir;
        fs::create_directories(dir / "config/config.json/x");
        auto st = app::setup_app(env_at(dir.path()), nullptr);
        ASSERT_FALSE(st.ok());
        // Only the "(os error N)" form is checked, not the system text.
        EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
    }
}
