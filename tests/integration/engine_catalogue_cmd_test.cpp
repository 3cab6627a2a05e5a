// The engine catalogue commands end to end through kavo-cmd, over engine
// folders written into a scratch program root.
#include <gtest/gtest.h>

#include "support/kavo_cmd.h"

using kavo::test::read_file;
using kavo::test::TempDir;
using kavo::test::write_file;
namespace fs = std::filesystem;

namespace {

// Fixture that runs kavo-cmd commands against a scratch program root and reads back the JSON
// replies and the application log it writes.
class CatalogueCmd : public ::testing::Test {
protected:
    // Every test places its engine folders under this directory inside the temporary root.
    fs::path engines() const { return tmp_.path() / "engines"; }
    // Builds the absolute path the commands report for a file under the engines folder, so
    // expected JSON can include the scratch path.
    std::string at(const std::string& rel) const { return (engines() / rel).string(); }

    // Command errors still come back as an `{"err":...}` reply with exit code 0, so the exit code
    // is checked here and the reply is checked by the caller.
    std::string cmd(const std::string& name, const std::string& args = "") {
        auto r = program_.cmd(name, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Drops one trailing newline so replies can be compared with exact JSON literals.
        if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    }
    // The log is read from the file on disk under logs/app.log.
    std::string log() const { return read_file(tmp_.path() / "logs" / "app.log"); }

    kavo::test::CmdRoot program_{false};
    // This reference binds to the fixture's own directory; it works only because `program_` is
    // declared above it and so is constructed first.
    const TempDir& tmp_ = program_.dir;
};

// With an empty engines folder, waifu2x is still accepted as an engine id and lists no models,
// while realesrgan is rejected and a warning explains why.
TEST_F(CatalogueCmd, EmptyProgramRoot) {
    fs::create_directories(engines());
    EXPECT_EQ(cmd("engine_list"), R"({"ok":[]})");
    EXPECT_EQ(cmd("engine_list_models", R"({"engineId":"waifu2x"})"), R"({"ok":[]})");
    EXPECT_EQ(cmd("engine_list_models", R"({"engineId":"realesrgan"})"), R"({"err":"未知引擎: realesrgan"})");
    EXPECT_EQ(cmd("system_self_check"), R"({"ok":{"ok":true,"missing":[]}})");
    const std::string text = log();
    EXPECT_NE(text.find("[vexlar_lib::engine::manifest][DEBUG] [manifest] 发现引擎 0 个：[]"), std::string::npos);
    EXPECT_NE(text.find("[vexlar_lib::engine][WARN] [engine] 无法为引擎 realesrgan 创建适配器（缺少 engine.json 的 cli 块？）"),
              std::string::npos);
    EXPECT_NE(text.find("[vexlar_lib::commands::system][INFO] [selfcheck] 自检通过：所有引擎可执行文件与模型文件齐全"),
              std::string::npos);
}

// The second model entry uses the array form, whose third element becomes its nameKey.
TEST_F(CatalogueCmd, ManifestEngine) {
    write_file(engines() / "pkg" / "engine.json", R"({
        "id": "esr", "name": "ESR", "nameKey": "engine.esr.custom",
        "models": [
            {"id": "anime", "nameKey": "model.anime.name", "scales": [2, 3, 4], "denoiseLevels": [],
             "preview": ["previews\\anime\\1", "C:\\samples\\2"], "modelDir": "anime"},
            ["plain", null, "Plain Model"]
        ],
        "advanced": [{"key": "tile", "type": "int", "label": "Tile", "default": 0, "arg": "-t", "min": 0,
                      "max": 1024, "omitDefault": true}],
        "cli": {"exe": "esr-bin", "modelFiles": ["{model}-x{scale}.param"], "args": ["-i", "{input}"]}
    })");
    // The min and max limits come back as floats, and every field the manifest left out is
    // serialised as null.
    EXPECT_EQ(cmd("engine_list"),
              R"({"ok":[{"id":"esr","nameKey":"engine.esr.custom","name":"ESR","advanced":[{"key":"tile",)"
              R"("type":"int","label":"Tile","hint":null,"default":0,"arg":"-t","min":0.0,"max":1024.0,"step":null,)"
              R"("options":[],"optionsFrom":null,"placeholder":null,"omitDefault":true,"minNonZero":null,)"
              R"("pattern":null}]}]})");
    // Preview paths change backslashes to slashes. The relative one is placed under the package
    // folder and the drive path is kept as given. A model with no modelDir or descKey falls back
    // to the models folder and its id.
    EXPECT_EQ(cmd("engine_list_models", R"({"engineId":"esr"})"),
              R"({"ok":[{"id":"anime","nameKey":"model.anime.name","descKey":"anime","scales":[2,3,4],)"
              R"("denoiseLevels":[],"defaultScale":4,"defaultDenoise":0,"preview":[")" +
                  at("pkg") + R"(/previews/anime/1","C:/samples/2"],"modelDir":"anime"},)"
                              R"({"id":"plain","nameKey":"Plain Model","descKey":"plain","scales":[],)"
                              R"("denoiseLevels":[],"defaultScale":4,"defaultDenoise":0,"preview":[]}]})");
    // Self-check reports the missing executable, plus one entry per model whose files are absent,
    // naming the folder it searched.
    EXPECT_EQ(cmd("system_self_check"),
              R"({"ok":{"ok":false,"missing":[")" + at("pkg/esr-bin") + R"(",")" + at("pkg/models/anime") +
                  R"( 模型 anime 文件缺失",")" + at("pkg/models") + R"( 模型 plain 文件缺失"]}})");

    write_file(engines() / "pkg" / "esr-bin", "#!/bin/sh\n");
    // Under the "{model}-x{scale}.param" pattern, the files for scale 4 alone are enough for the
    // check to pass.
    write_file(engines() / "pkg" / "models" / "anime" / "anime-x4.param", "");
    write_file(engines() / "pkg" / "models" / "plain-x4.param", "");
    EXPECT_EQ(cmd("system_self_check"), R"({"ok":{"ok":true,"missing":[]}})");
}

// Engine folders without an engine.json are recognised by their folder name, and models are found
// by scanning the models subfolders on disk.
TEST_F(CatalogueCmd, LegacyFolders) {
    fs::create_directories(engines() / "Real-ESRGAN");
    fs::create_directories(engines() / "waifu2x" / "models" / "models-upconv_7_photo");
    fs::create_directories(engines() / "waifu2x" / "models" / "models-cunet");
    fs::create_directories(engines() / "waifu2x" / "models" / "extra");
    write_file(engines() / "waifu2x" / "models" / "models-cunet" / "scale2.0x_model.bin", "");

    const std::string list = cmd("engine_list");
    // `rfind` at position 0 checks that the reply starts with this text, so realesrgan must be the
    // first engine listed.
    ASSERT_EQ(list.rfind(R"({"ok":[{"id":"realesrgan","nameKey":"engine.realesrgan.name","name":null,"advanced":[)", 0),
              0u)
        << list;
    EXPECT_NE(list.find(R"(},{"id":"waifu2x","nameKey":"engine.waifu2x.name","name":null,"advanced":[{"key":"tta",)"),
              std::string::npos);
    EXPECT_NE(log().find(R"([manifest] 发现引擎 2 个：["realesrgan", "waifu2x"])"), std::string::npos);

    const std::string w = at("waifu2x");
    // A known folder such as models-cunet becomes the "cunet" model with preset scales. An
    // unrecognised folder such as "extra" uses its own name for id, nameKey and descKey.
    EXPECT_EQ(cmd("engine_list_models", R"({"engineId":"waifu2x"})"),
              R"({"ok":[{"id":"cunet","nameKey":"model.cunet.name","descKey":"model.cunet.desc","scales":[1,2],)"
              R"("denoiseLevels":[-1,0,1,2,3],"defaultScale":2,"defaultDenoise":0,"preview":[")" +
                  w + R"(/previews/cunet/1",")" + w +
                  R"(/previews/cunet/2"]},{"id":"upconv-photo","nameKey":"model.upconv-photo.name",)"
                  R"("descKey":"model.upconv-photo.desc","scales":[2],"denoiseLevels":[-1,0,1,2,3],"defaultScale":2,)"
                  R"("defaultDenoise":0,"preview":[")" +
                  w + R"(/previews/upconv-photo/1",")" + w +
                  R"(/previews/upconv-photo/2"]},{"id":"extra","nameKey":"extra","descKey":"extra","scales":[1,2],)"
                  R"("denoiseLevels":[],"defaultScale":2,"defaultDenoise":0,"preview":[]}]})");
    EXPECT_NE(log().find("[vexlar_lib::commands::engine][DEBUG] [engine] 引擎 waifu2x 无 engine.json 模型清单，回退到磁盘扫描"),
              std::string::npos);
    EXPECT_EQ(cmd("engine_list_models", R"({"engineId":"realesrgan"})"), R"({"err":"未知引擎: realesrgan"})");

    // The empty photo folder counts as missing, and so does the anime-art folder that was never
    // made, while cunet, which holds a file, does not.
    EXPECT_EQ(cmd("system_self_check"), R"({"ok":{"ok":false,"missing":[")" + w + R"(/waifu2x-ncnn-vulkan",")" + w +
                                            R"(/models/models-upconv_7_anime_style_art_rgb",")" + w +
                                            R"(/models/models-upconv_7_photo"]}})");
    EXPECT_NE(log().find("[vexlar_lib::commands::system][WARN] [selfcheck] 自检发现 3 项缺失"), std::string::npos);
}

TEST_F(CatalogueCmd, ArgumentsAreChecked) {
    fs::create_directories(engines());
    // An absent or non-string engineId is refused with an err reply rather than a failed exit.
    EXPECT_EQ(cmd("engine_list_models").rfind(R"({"err":")", 0), 0u);
    EXPECT_EQ(cmd("engine_list_models", R"({"engineId":5})").rfind(R"({"err":")", 0), 0u);
}

}  // namespace
