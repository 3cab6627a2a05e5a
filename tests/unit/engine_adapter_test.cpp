/*
 * Tests engine adapter selection and argument building against engine packages written into a
 * temporary engines folder. select_adapter returns the built-in Waifu2xAdapter for the exact id
 * waifu2x, and otherwise a GenericAdapter driven by a package's engine.json, read afresh on each
 * call. build_args checks the request's model id, scale and denoise and the model files on disk
 * before producing an ArgList. append_param_args and append_advanced_args add expert options from
 * a ParamSpec list, and LogCapture records the log lines each refusal writes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/paths.h"
#include "engine/adapter.h"
#include "engine/generic.h"
#include "engine/waifu2x.h"
#include "platform/platform.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::engine;
using kavo::test::has_line;
using kavo::test::listing_order;
using kavo::test::LogCapture;
using kavo::test::TempDir;
using kavo::test::write_file;

namespace {

// Parses JSON text into the canonical object that ProcessRequest::options and the param helpers
// take. Canonical form is why object values come out key-sorted in the expected arguments below.
json::Object opts(const std::string& json_text) {
    auto v = json::parse(json_text);
    EXPECT_TRUE(v.ok()) << json_text;
    return json::canonical(*v).as_object();
}

// Builds a ProcessRequest with a fixed input, output and png format, so only engine, model, scale
// and denoise vary between cases.
ProcessRequest request(std::string engine, std::string model, uint32_t scale, int32_t denoise) {
    ProcessRequest r;
    r.engineId = std::move(engine);
    r.modelId = std::move(model);
    r.scale = scale;
    r.denoise = denoise;
    r.inputPath = "/in/a.png";
    r.outputPath = "/out/b.png";
    r.outputFormat = "png";
    return r;
}

// Gives each test its own engines root in a temporary folder. Helpers write a manifest, a
// placeholder file or an empty folder under it.
class Engines : public ::testing::Test {
protected:
    fs::path root() const { return tmp_.path() / "engines"; }
    void manifest(const std::string& folder, const std::string& text) {
        write_file(root() / folder / "engine.json", text);
    }
    void file(const fs::path& rel) { write_file(root() / rel, "x"); }
    void dir(const fs::path& rel) { fs::create_directories(root() / rel); }

    TempDir tmp_;
};

// ---------------------------------------------------------------- selection

TEST_F(Engines, Waifu2xIsBuiltInWhateverTheFolders) {
    // The id waifu2x gets the built-in adapter even with no package folder on disk.
    LogCapture cap;
    auto a = select_adapter("waifu2x", root());
    ASSERT_TRUE(a);
    EXPECT_TRUE(dynamic_cast<Waifu2xAdapter*>(a.get()));
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine", "DEBUG", "[engine] 使用专用适配器：waifu2x"));

    // A manifest claiming id waifu2x with its own exe is ignored, and the built-in adapter's fixed
    // executable name still wins.
    manifest("waifu2x", R"({"id":"waifu2x","cli":{"exe":"other"}})");
    a = select_adapter("waifu2x", root());
    EXPECT_TRUE(dynamic_cast<Waifu2xAdapter*>(a.get()));
    EXPECT_EQ(a->exe_path(root()),
              root() / "waifu2x" / ("waifu2x-ncnn-vulkan" + std::string(platform::kExeSuffix)));
}

TEST_F(Engines, NearSpellingsOfWaifu2xGoThroughManifests) {
    // Any other spelling, even one differing only in case, is looked up among generic manifests.
    // The folder w need not share the id, and a trailing space matches nothing.
    manifest("w", R"({"id":"Waifu2x","cli":{"exe":"w"}})");
    auto a = select_adapter("Waifu2x", root());
    ASSERT_TRUE(a);
    EXPECT_TRUE(dynamic_cast<GenericAdapter*>(a.get()));
    EXPECT_FALSE(select_adapter("waifu2x ", root()));
}

// Each id fails differently. realesrgan has a folder but no manifest, nocli and nullcli lack a
// usable cli block, broken has models null, and absent has no package. All log the same warning,
// and only the two without a cli block also log the generic debug line.
TEST_F(Engines, NoAdapterCases) {
    LogCapture cap;
    dir("Real-ESRGAN");
    manifest("nocli", R"({"id":"nocli","models":[{"id":"m","scales":[2]}]})");
    manifest("nullcli", R"({"id":"nullcli","cli":null})");
    manifest("broken", R"({"id":"broken","cli":{"exe":"x"},"models":null})");
    for (const char* id : {"realesrgan", "nocli", "nullcli", "broken", "absent"}) {
        EXPECT_FALSE(select_adapter(id, root())) << id;
        EXPECT_TRUE(has_line(cap, "vexlar_lib::engine", "WARN",
                             std::string("[engine] 无法为引擎 ") + id + " 创建适配器（缺少 engine.json 的 cli 块？）"))
            << id;
    }
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::generic", "DEBUG",
                         "[generic] 引擎 nocli 的 engine.json 未提供 cli 块，无法走通用适配器"));
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::generic", "DEBUG",
                         "[generic] 引擎 nullcli 的 engine.json 未提供 cli 块，无法走通用适配器"));
}

TEST_F(Engines, GenericAdapterFields) {
    LogCapture cap;
    // An absent nameKey becomes engine.<id>.name while an empty one stays empty. modelDir defaults
    // to models, and supportsCpu and alpha default to false.
    manifest("a", R"({"id":"a","cli":{"exe":"bin","supportsCpu":true,"alpha":true}})");
    manifest("b", R"({"id":"b","nameKey":"","cli":{"exe":"bin","modelDir":"weights"},
                      "models":[{"id":"m","scales":[2]}]})");
    auto a = select_adapter("a", root());
    ASSERT_TRUE(a);
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine", "DEBUG", "[engine] 使用通用（配置驱动）适配器：a"));
    EXPECT_EQ(a->id(), "a");
    EXPECT_EQ(a->name_key(), "engine.a.name");
    // a declares no models, so both the declared and installed lists are empty.
    EXPECT_TRUE(a->models().empty());
    EXPECT_TRUE(a->installed_models(root()).empty());
    EXPECT_TRUE(a->supports_cpu());
    EXPECT_TRUE(a->needs_alpha_split());
    EXPECT_EQ(a->exe_path(root()), root() / "a" / ("bin" + std::string(platform::kExeSuffix)));
    EXPECT_EQ(a->models_dir(root()), root() / "a" / "models");

    auto b = select_adapter("b", root());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name_key(), "");
    EXPECT_FALSE(b->supports_cpu());
    EXPECT_FALSE(b->needs_alpha_split());
    EXPECT_EQ(b->models_dir(root()), root() / "b" / "weights");
    // installed_models for b lists the declared model m even though no model files exist on disk.
    ASSERT_EQ(b->installed_models(root()).size(), 1u);
    EXPECT_EQ(b->installed_models(root())[0].id, "m");

    // The folder is looked up on every call: a moved package is followed, a
    // vanished one falls back to the engines root joined with the id.
    fs::rename(root() / "b", root() / "moved");
    EXPECT_EQ(b->models_dir(root()), root() / "moved" / "weights");
    fs::remove_all(root() / "moved");
    EXPECT_EQ(b->exe_path(root()), root() / "b" / ("bin" + std::string(platform::kExeSuffix)));
}

// cli.exe must be a bare file name. Empty, . and .., a separator of either kind, absolute paths
// and drive-qualified names are refused, while names that merely start with dots pass.
TEST_F(Engines, ExecutableMustBeAPlainFileName) {
    const std::pair<const char*, bool> cases[] = {
        {"realesrgan-ncnn-vulkan", true}, {"bin.exe", true}, {"..bin", true},
        {"", false},  {"../evil", false}, {"sub/bin", false}, {"sub\\bin", false}, {"/usr/bin/env", false},
        {"..", false}, {".", false},      {"C:evil", false},  {"C:\\x\\y", false},
    };
    for (const auto& [exe, ok] : cases) {
        // unsafe_exe_reason gives a reason only for refused names. select_adapter must agree with
        // it and, on refusal, log the generic warning for engine e.
        EXPECT_EQ(!unsafe_exe_reason(exe), ok) << exe;
        LogCapture cap;
        // The exe goes through to_compact so quotes and backslashes land in the manifest as valid
        // JSON escapes.
        std::string text = std::string(R"({"id":"e","cli":{"exe":)") + json::to_compact(json::Value(exe)) + "}}";
        manifest("e", text);
        auto a = select_adapter("e", root());
        EXPECT_EQ(static_cast<bool>(a), ok) << exe;
        if (!ok) {
            bool said_why = false;
            // Searches the raw captured lines for this fixed prefix because the warning continues
            // with the reason.
            for (const auto& l : cap.lines())
                if (l.find("[vexlar_lib::engine::generic][WARN] [generic] 引擎 e 的 engine.json 中 cli.exe 不是纯文件名") !=
                    std::string::npos)
                    said_why = true;
            EXPECT_TRUE(said_why) << exe << "\n" << cap.text();
        }
    }
}

// Selection rereads engine.json every time, so a rewritten manifest changes the executable with
// nothing cached to clear.
TEST_F(Engines, ChangedManifestSeenByNextSelection) {
    manifest("e", R"({"id":"e","cli":{"exe":"one"}})");
    EXPECT_EQ(select_adapter("e", root())->exe_path(root()).filename(), "one" + std::string(platform::kExeSuffix));
    manifest("e", R"({"id":"e","cli":{"exe":"two"}})");
    EXPECT_EQ(select_adapter("e", root())->exe_path(root()).filename(), "two" + std::string(platform::kExeSuffix));
}

// ---------------------------------------------------------------- waifu2x

TEST_F(Engines, Waifu2xDeclaredModels) {
    // The three built-in models serialise with model.<id>.name and desc keys and preview paths
    // relative to the engine folder. Only cunet offers scale 1.
    auto m = Waifu2xAdapter().models();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(json::to_compact(models_to_json(m)),
              R"([{"id":"cunet","nameKey":"model.cunet.name","descKey":"model.cunet.desc","scales":[1,2],)"
              R"("denoiseLevels":[-1,0,1,2,3],"defaultScale":2,"defaultDenoise":0,)"
              R"("preview":["previews/cunet/1","previews/cunet/2"]},)"
              R"({"id":"upconv-anime","nameKey":"model.upconv-anime.name","descKey":"model.upconv-anime.desc",)"
              R"("scales":[2],"denoiseLevels":[-1,0,1,2,3],"defaultScale":2,"defaultDenoise":0,)"
              R"("preview":["previews/upconv-anime/1","previews/upconv-anime/2"]},)"
              R"({"id":"upconv-photo","nameKey":"model.upconv-photo.name","descKey":"model.upconv-photo.desc",)"
              R"("scales":[2],"denoiseLevels":[-1,0,1,2,3],"defaultScale":2,"defaultDenoise":0,)"
              R"("preview":["previews/upconv-photo/1","previews/upconv-photo/2"]}])");
}

TEST_F(Engines, Waifu2xDiskScan) {
    const Waifu2xAdapter w;
    EXPECT_TRUE(w.installed_models(root()).empty());  // no models folder
    // Folder names mix the three table folders, a bare cunet folder, names with one and two
    // models- prefixes, the bare prefix, and unrelated names.
    for (const char* d : {"models-upconv_7_photo", "zeta", "models-models-x", "models-", "cunet", "models-cunet",
                          "models-upconv_7_anime_style_art_rgb", "alpha"})
        dir(fs::path("waifu2x") / "models" / d);
    file("waifu2x/models/models-file");  // files are not models
    auto got = w.installed_models(root());

    // Expected: table models by rank, duplicates kept in listing order, then
    // the rest in listing order.
    auto id_of = [](const std::string& f) -> std::string {
        // Mirrors the scan's naming rule. Table folders map to their ids, and any other name loses
        // every leading models- prefix, so models- gives an empty id and models-models-x gives x.
        if (f == "models-cunet") return "cunet";
        if (f == "models-upconv_7_anime_style_art_rgb") return "upconv-anime";
        if (f == "models-upconv_7_photo") return "upconv-photo";
        std::string s = f;
        while (s.rfind("models-", 0) == 0) s = s.substr(7);
        return s;
    };
    // Expected order is built from the real directory listing because the filesystem's iteration
    // order is not fixed.
    std::vector<std::string> listed;
    for (const auto& f : listing_order(root() / "waifu2x" / "models"))
        if (f != "models-file") listed.push_back(id_of(f));
    std::vector<std::string> want;
    for (const char* known : {"cunet", "upconv-anime", "upconv-photo"})
        for (const auto& id : listed)
            if (id == known) want.push_back(id);
    for (const auto& id : listed)
        if (id != "cunet" && id != "upconv-anime" && id != "upconv-photo") want.push_back(id);

    std::vector<std::string> ids;
    for (const auto& m : got) ids.push_back(m.id);
    EXPECT_EQ(ids, want);
    // cunet appears twice: once from models-cunet and once from the bare cunet folder.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "cunet"), 2);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ""), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "x"), 1);

    // Previews become absolute, prefixed with the display form of the engine folder. Table models
    // keep their declared scales. Unknown ones get scales 1 and 2, no denoise levels, no previews,
    // and their id as both name and description key.
    const std::string engine = display(root() / "waifu2x");
    for (const auto& m : got) {
        EXPECT_FALSE(m.modelDir);
        EXPECT_EQ(m.defaultScale, 2u);
        EXPECT_EQ(m.defaultDenoise, 0);
        if (m.id == "cunet") {
            EXPECT_EQ(m.nameKey, "model.cunet.name");
            EXPECT_EQ(m.scales, (std::vector<uint32_t>{1, 2}));
            EXPECT_EQ(m.preview,
                      (std::vector<std::string>{engine + "/previews/cunet/1", engine + "/previews/cunet/2"}));
        } else if (m.id == "zeta") {
            EXPECT_EQ(m.nameKey, "zeta");
            EXPECT_EQ(m.descKey, "zeta");
            EXPECT_EQ(m.scales, (std::vector<uint32_t>{1, 2}));
            EXPECT_TRUE(m.denoiseLevels.empty());
            EXPECT_TRUE(m.preview.empty());
        }
    }
}

// One build_args case: the request, and the exact refusal text expected.
struct RefusalCase {
    const char* model;
    uint32_t scale;
    int32_t denoise;
    std::string message;  // empty: accepted
};

TEST_F(Engines, Waifu2xBuildArgsChecks) {
    for (const char* d : {"models-cunet", "models-upconv_7_anime_style_art_rgb", "foo", "models-bar", "cunet",
                          "dotonly", "upper", "subparam"})
        dir(fs::path("waifu2x") / "models" / d);
    // dotonly holds only a file named .param with no stem, upper has .PARAM in capitals, and
    // subparam gets a folder named inner.param rather than a file.
    for (const char* f : {"models-cunet/a.param", "models-upconv_7_anime_style_art_rgb/x.param", "foo/x.param",
                          "models-bar/x.param", "cunet/x.param", "dotonly/.param", "upper/x.PARAM"})
        file(fs::path("waifu2x") / "models" / f);
    dir("waifu2x/models/subparam/inner.param");

    const std::string models = display(root() / "waifu2x" / "models");
    const std::string hint(HINT_ENGINE_PACKAGE);
    const RefusalCase cases[] = {
        {"upconv-anime", 1, 0, "模型 upconv-anime 不支持 1x"},
        {"cunet", 4, 0, "模型 cunet 不支持 4x"},
        {"cunet", 1, -1, "仅降噪模式下需选择降噪等级 0-3"},
        {"cunet", 1, 4, "仅降噪模式下需选择降噪等级 0-3"},
        {"cunet", 1, 0, ""},
        {"cunet", 1, 3, ""},
        {"cunet", 2, -1, ""},
        {"upconv-photo", 2, 0, "模型目录缺失: " + models + "/models-upconv_7_photo（模型 upconv-photo 不属于当前引擎？）" + hint},
        {"foo", 7, 9, ""},  // outside the table: no scale or denoise test
        {"bar", 2, 0, "模型目录缺失: " + models + "/bar（模型 bar 不属于当前引擎？）" + hint},
        {"dotonly", 2, 0, "模型文件缺失: " + models + "/dotonly 下没有 .param 文件" + hint},
        {"upper", 2, 0, "模型文件缺失: " + models + "/upper 下没有 .param 文件" + hint},
        {"subparam", 2, 0, ""},
    };
    // Table models check scale first, then, at scale 1, a denoise level of 0 to 3. A table model's
    // folder is its models- name and any other id's folder is the id itself. The folder needs an
    // entry ending in lowercase .param with a stem, and a folder so named also counts.
    const Waifu2xAdapter w;
    for (const auto& c : cases) {
        auto r = w.build_args(root(), request("waifu2x", c.model, c.scale, c.denoise));
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok()) << c.model << " " << c.scale << " " << c.denoise << ": " << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.model;
            EXPECT_EQ(r.error(), c.message);
        }
    }
    // A folder named like the id without the prefix does not serve a table model.
    fs::remove_all(root() / "waifu2x" / "models" / "models-cunet");
    auto r = w.build_args(root(), request("waifu2x", "cunet", 2, 0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "模型目录缺失: " + models + "/models-cunet（模型 cunet 不属于当前引擎？）" + hint);
}

// The built-in list orders input, output, model folder, denoise, scale and format, then expert
// options. tta adds -x and tile 200 adds -t 200, while gpuId auto, threads 1:2:2 and the unknown
// key add nothing.
TEST_F(Engines, Waifu2xArgumentList) {
    file("waifu2x/models/models-cunet/noise0_scale2.0x_model.param");
    ProcessRequest req = request("waifu2x", "cunet", 2, -1);
    req.outputFormat = "webp";
    req.options = opts(R"({"tta":true,"tileSize":200,"gpuId":"auto","threads":"1:2:2","other":5})");
    auto r = Waifu2xAdapter().build_args(root(), req);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string model_dir = display(root() / "waifu2x" / "models" / "models-cunet");
    EXPECT_EQ(*r, (ArgList{"-i", "/in/a.png", "-o", "/out/b.png", "-m", model_dir, "-n", "-1", "-s", "2", "-f", "webp",
                           "-x", "-t", "200"}));
}

// ---------------------------------------------------------------- generic

TEST_F(Engines, GenericBuildArgs) {
    LogCapture cap;
    // Models x4, any, none and sub exercise declared scales and levels. modelFiles lists candidate
    // names with {model} and {scale} placeholders. args mixes known placeholders with {model_dir},
    // an embedded one, a padded one and an unknown one.
    manifest("pkg", R"({"id":"g",
        "models":[{"id":"x4","scales":[2,4],"denoiseLevels":[0,1]},
                  {"id":"any","scales":[3]},
                  {"id":"none","scales":[]},
                  {"id":"sub","modelDir":"inner","scales":[2]}],
        "cli":{"exe":"g","modelFiles":["{model}.param","{model}-x{scale}.bin"],
               "args":["-i","{input}","-o","{output}","-n","{model}","-s","{scale}","-f","{format}",
                       "-d","{denoise}","-m","{model_dir}","--model={model}","{input} ","{unknown}"]}})");
    // x4 has only its x2 .bin, so scale 2 passes and scale 4 finds no candidate. sub's file sits
    // in its own modelDir inner, and other.param serves an undeclared id.
    file("pkg/models/x4-x2.bin");
    file("pkg/models/inner/sub.param");
    file("pkg/models/any.param");
    file("pkg/models/other.param");
    auto a = select_adapter("g", root());
    ASSERT_TRUE(a);
    const std::string models = display(root() / "pkg" / "models");
    const std::string hint(HINT_ENGINE_PACKAGE);
    const std::string wanted = "{model}.param / {model}-x{scale}.bin";
    // Declared scales and levels are checked before files. none, with empty scales, refuses every
    // scale; any, with no levels, accepts any denoise; undeclared ids skip both checks but still
    // need a file.
    const RefusalCase cases[] = {
        {"x4", 3, 0, "模型 x4 不支持 3x 倍数"},
        {"x4", 2, 2, "模型 x4 不支持降噪等级 2"},
        {"none", 1, 0, "模型 none 不支持 1x 倍数"},
        {"any", 3, -7, ""},  // no levels: any level
        {"x4", 4, 0, "模型文件缺失: " + models + " 下模型 x4 缺少文件（需下列之一：" + wanted + "）" + hint},
        {"x4", 2, 1, ""},
        {"sub", 2, 0, ""},
        {"other", 9, 9, ""},  // not declared: no model tests
        {"ghost", 2, 0, "模型文件缺失: " + models + " 下模型 ghost 缺少文件（需下列之一：" + wanted + "）" + hint},
    };
    for (const auto& c : cases) {
        auto r = a->build_args(root(), request("g", c.model, c.scale, c.denoise));
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok()) << c.model << ": " << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.model;
            EXPECT_EQ(r.error(), c.message);
        }
    }
    // Each scale or level refusal also logs a warning listing the allowed values. A missing file
    // logs an error without the package hint.
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::generic", "WARN", "[generic] 模型 x4 不支持 3x 倍数（可用：[2, 4]）"));
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::generic", "WARN", "[generic] 模型 none 不支持 1x 倍数（可用：[]）"));
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::generic", "WARN", "[generic] 模型 x4 不支持降噪等级 2（可用：[0, 1]）"));
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::generic", "ERROR",
                         "[generic] 模型文件缺失: " + models + " 下模型 x4 缺少文件（需下列之一：" + wanted + "）"));

    // Only whole-argument placeholders are replaced. --model={model}, {input} with a trailing
    // space and {unknown} pass through literally, and {model_dir} becomes the models folder.
    auto r = a->build_args(root(), request("g", "x4", 2, -1 + 2));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (ArgList{"-i", "/in/a.png", "-o", "/out/b.png", "-n", "x4", "-s", "2", "-f", "png", "-d", "1", "-m",
                           models, "--model={model}", "{input} ", "{unknown}"}));
    r = a->build_args(root(), request("g", "sub", 2, -3));
    ASSERT_TRUE(r.ok());
    // sub declares no levels, so denoise -3 passes through as text at the -d slot. Its modelDir
    // inner is appended to the models folder at the -m slot.
    EXPECT_EQ((*r)[11], "-3");
    EXPECT_EQ((*r)[13], models + "/inner");
}

// The model id becomes a folder or file name below the models folder and an
// engine argument: it must not name a place anywhere else, in either adapter,
// even where that place holds what the adapter looks for.
TEST_F(Engines, ModelIdsThatReachOutAreRefused) {
    // Real targets exist outside the models folder, so each refusal must come from the id check
    // and not from a missing file.
    write_file(tmp_.path() / "outside" / "x.param", "x");
    write_file(tmp_.path() / "outside.param", "x");
    file("waifu2x/models/plain/x.param");
    manifest("pkg", R"({"id":"g","cli":{"exe":"g","args":["-n","{model}"]}})");
    dir("pkg/models");
    auto generic = select_adapter("g", root());
    ASSERT_TRUE(generic);
    const Waifu2xAdapter waifu2x;
    const std::string outside = (tmp_.path() / "outside").string();
    // Refused: an id with a separator of either kind, exactly . or .., .. anywhere inside, a
    // leading drive letter with colon, or an embedded NUL. Each has its own reason text.
    const std::pair<std::string, std::string> refused[] = {
        {outside, "含有目录分隔符"},
        {"../../../outside", "含有目录分隔符"},
        {"plain/", "含有目录分隔符"},
        {"..\\outside", "含有目录分隔符"},
        {".", "指向目录"},
        {"..", "指向目录"},
        {"...", "含有“..”"},
        {"a..b", "含有“..”"},
        {"C:outside", "含有盘符"},
        {"z:", "含有盘符"},
        {std::string("plain\0x", 7), "含有空字符"},
    };
    for (const auto& [id, why] : refused) {
        // Both adapters must refuse with identical error text, each logging under its own target
        // and prefix.
        for (const EngineAdapter* a : std::initializer_list<const EngineAdapter*>{&waifu2x, generic.get()}) {
            LogCapture cap;
            auto r = a->build_args(root(), request(a->id(), id, 2, 0));
            ASSERT_FALSE(r.ok()) << a->id() << " " << id;
            EXPECT_EQ(r.error(), "模型名不合法: " + id + "（" + why + "）") << a->id();
            const std::string line = a->id() == "waifu2x"
                                         ? "[engine] waifu2x 模型名不是纯名称（" + why + "），拒绝运行：" + id
                                         : "[generic] 模型名不是纯名称（" + why + "），拒绝运行：" + id;
            EXPECT_TRUE(has_line(cap, a->id() == "waifu2x" ? "vexlar_lib::engine" : "vexlar_lib::engine::generic",
                                 "WARN", line))
                << cap.text();
        }
    }
    // Plain names, dots and colons inside them included, still run.
    for (const char* id : {"plain", "x4", "a.b", ".hidden", "C", "ab:c", ""}) {
        // A colon after the first character, dots other than .., and the empty id are accepted.
        // The generic args are then just -n and the id.
        auto r = generic->build_args(root(), request("g", id, 2, 0));
        ASSERT_TRUE(r.ok()) << id << ": " << r.error();
        EXPECT_EQ(*r, (ArgList{"-n", id}));
    }
    EXPECT_TRUE(waifu2x.build_args(root(), request("waifu2x", "plain", 2, 0)).ok());
}

// With modelDir but no modelFiles only the folder is checked. A missing folder is refused by name,
// a file in its place also fails, and once the folder exists {model_dir} becomes its display path.
TEST_F(Engines, GenericModelFolderOnly) {
    LogCapture cap;
    manifest("pkg", R"({"id":"g","cli":{"exe":"g","modelDir":"w","args":["{model_dir}"]}})");
    auto a = select_adapter("g", root());
    ASSERT_TRUE(a);
    const std::string w = display(root() / "pkg" / "w");
    auto r = a->build_args(root(), request("g", "m", 2, 0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "模型目录缺失: " + w + std::string(HINT_ENGINE_PACKAGE));
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::generic", "ERROR", "[generic] 模型目录缺失: " + w));
    file("pkg/w");  // a file in place of the folder still fails
    EXPECT_FALSE(a->build_args(root(), request("g", "m", 2, 0)).ok());
    fs::remove(root() / "pkg" / "w");
    dir("pkg/w");
    r = a->build_args(root(), request("g", "m", 2, 0));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, ArgList{w});
}

// A folder named like a candidate does not satisfy modelFiles, unlike the .param check in the
// built-in adapter.
TEST_F(Engines, GenericCandidateMustBeAFile) {
    manifest("pkg", R"({"id":"g","cli":{"exe":"g","modelFiles":["{model}.param"]}})");
    dir("pkg/models/m.param");
    auto a = select_adapter("g", root());
    EXPECT_FALSE(a->build_args(root(), request("g", "m", 2, 0)).ok());
}

// ---------------------------------------------------------------- expert parameters

struct ParamCase {
    // what labels the case in failure output; options is JSON text; want lists the arguments
    // expected after any already present.
    const char* what;
    std::string options;
    ArgList want;
};

// The built-in list emits tta, tileSize, gpuId and threads in that order. tta is added only for
// literal true. tileSize and gpuId are dropped at their defaults 0 and auto, compared with type,
// so 0.0 is sent. Non-string values are written as compact canonical JSON, and null counts as
// unset.
TEST(AdvancedArgs, BuiltInListCases) {
    const ParamCase cases[] = {
        {"nothing set", "{}", {}},
        {"tta true", R"({"tta":true})", {"-x"}},
        {"tta false", R"({"tta":false})", {}},
        // Only true switches: any other value, text above all, adds nothing.
        {"tta text", R"({"tta":"-o/elsewhere.png"})", {}},
        {"tta text true", R"({"tta":"true"})", {}},
        {"tta number", R"({"tta":1})", {}},
        {"tta list", R"({"tta":[true]})", {}},
        {"tile 0 equals the default", R"({"tileSize":0})", {}},
        {"tile 0.0 is not the integer default", R"({"tileSize":0.0})", {"-t", "0.0"}},
        {"tile 200", R"({"tileSize":200})", {"-t", "200"}},
        {"gpu auto", R"({"gpuId":"auto"})", {}},
        {"gpu \"0\"", R"({"gpuId":"0"})", {"-g", "0"}},
        {"gpu cpu", R"({"gpuId":"-1"})", {"-g", "-1"}},
        {"gpu number", R"({"gpuId":1})", {"-g", "1"}},
        {"gpu negative number", R"({"gpuId":-1})", {"-g", "-1"}},
        {"threads default", R"({"threads":"1:2:2"})", {}},
        {"threads empty", R"({"threads":""})", {"-j", ""}},
        {"null is unset", R"({"tileSize":null,"tta":null})", {}},
        {"unknown keys", R"({"foo":1,"TTA":true})", {}},
        {"list order, not option order", R"({"threads":"2:2:2","tta":true,"gpuId":"0","tileSize":100})",
         {"-x", "-t", "100", "-g", "0", "-j", "2:2:2"}},
        {"array value", R"({"threads":[1, "a", 2.5]})", {"-j", R"([1,"a",2.5])"}},
        {"object value", R"({"threads":{"b":1,"a":null}})", {"-j", R"({"a":null,"b":1})"}},
    };
    for (const auto& c : cases) {
        // Starting with first shows the helper appends to the list rather than replacing it.
        ArgList args{"first"};
        append_param_args(args, builtin_advanced_params(), opts(c.options));
        ArgList want{"first"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(args, want) << c.what;
    }
}

TEST(AdvancedArgs, EqualityNumberTextAndSpecsWithoutArg) {
    std::vector<ParamSpec> specs(5);
    specs[0].key = "f";
    specs[0].arg = "--f";
    specs[0].omitDefault = true;
    specs[0].defaultValue = json::Value(0.5);
    specs[1].key = "o";
    specs[1].arg = "--o";
    specs[1].omitDefault = true;
    specs[1].defaultValue = *json::parse(R"({"a":[1,2],"b":"x"})");
    specs[2].key = "n";
    specs[2].arg = "--n";
    specs[2].omitDefault = true;  // no default: never omits
    specs[3].key = "noarg";
    specs[4].key = "keep";
    specs[4].arg = "--keep";
    specs[4].defaultValue = json::Value(1);  // omitDefault false: sent even when equal
    // Defaults compare as JSON values, so objects with keys in another order are equal. Integers
    // keep their exact text up to the 64-bit limits, while one past the unsigned limit is parsed
    // as a float and printed as one.
    const ParamCase cases[] = {
        {"float equal to default", R"({"f":0.5})", {}},
        {"float differing", R"({"f":2.0})", {"--f", "2.0"}},
        {"integer vs float default", R"({"f":0})", {"--f", "0"}},
        {"object equal in another key order", R"({"o":{"b":"x","a":[1,2]}})", {}},
        {"object differing", R"({"o":{"a":[2,1],"b":"x"}})", {"--o", R"({"a":[2,1],"b":"x"})"}},
        {"no default", R"({"n":"x"})", {"--n", "x"}},
        {"spec without arg", R"({"noarg":5})", {}},
        {"equal but not omitted", R"({"keep":1})", {"--keep", "1"}},
        {"1e16", R"({"n":1e16})", {"--n", "1e+16"}},
        {"1.5e-7", R"({"n":1.5e-7})", {"--n", "1.5e-7"}},
        {"1e15", R"({"n":1e15})", {"--n", "1000000000000000.0"}},
        {"0.00001", R"({"n":0.00001})", {"--n", "0.00001"}},
        {"0.000001", R"({"n":0.000001})", {"--n", "1e-6"}},
        {"zero float", R"({"n":0.0})", {"--n", "0.0"}},
        {"negative float", R"({"n":-2.5})", {"--n", "-2.5"}},
        {"big exponent", R"({"n":1.25e300})", {"--n", "1.25e+300"}},
        {"past 64 bits is a float", R"({"n":18446744073709551616})", {"--n", "1.8446744073709552e+19"}},
        {"largest unsigned integer", R"({"n":18446744073709551615})", {"--n", "18446744073709551615"}},
        {"most negative integer", R"({"n":-9223372036854775808})", {"--n", "-9223372036854775808"}},
    };
    for (const auto& c : cases) {
        ArgList args;
        append_param_args(args, specs, opts(c.options));
        EXPECT_EQ(args, c.want) << c.what;
    }
}

// Whole floats gain .0. Exponent form starts at 1e16 and below 1e-5, so 1e15 prints in full,
// 0.00001 stays fixed, and 1.5e-7 does not. A positive exponent carries a plus sign.
TEST(AdvancedArgs, FloatText) {
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.5"},       {2.0, "2.0"},         {1e16, "1e+16"},          {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"}, {0.00001, "0.00001"}, {0.0, "0.0"}, {-1e16, "-1e+16"},
        {123456.789, "123456.789"},   {1.5e16, "1.5e+16"},   {0.1, "0.1"}, {9.999999999999998e15, "9999999999999998.0"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(float_arg_text(d), text) << d;
}

// The manifest's advanced list replaces the built-in one when non-empty, even for waifu2x. A
// manifest spec without omitDefault sends tileSize 0.
TEST_F(Engines, AdvancedListComesFromTheManifestWhenItHasOne) {
    manifest("own", R"({"id":"own","advanced":[{"key":"tileSize","arg":"--tile"}]})");
    manifest("empty", R"({"id":"empty","advanced":[]})");
    manifest("waifu2x", R"({"id":"waifu2x","advanced":[{"key":"tta","arg":"--tta"}]})");
    const auto options = opts(R"({"tileSize":0,"tta":true})");
    const std::pair<const char*, ArgList> cases[] = {
        {"own", {"--tile", "0"}},     // its own list: no omitDefault
        {"empty", {"-x"}},            // empty list: the built-in one
        {"absent", {"-x"}},           // no folder: the built-in one
        {"waifu2x", {"--tta"}},       // the built-in engine honours a manifest list too
    };
    for (const auto& [id, want] : cases) {
        ProcessRequest req = request(id, "m", 2, 0);
        req.options = options;
        ArgList args;
        append_advanced_args(args, root(), req);
        EXPECT_EQ(args, want) << id;
    }
}

TEST(PathText, LongPathPrefixRemoved) {
    EXPECT_EQ(path_text(fs::path("/a/b.png")), "/a/b.png");
    EXPECT_EQ(path_text(fs::path("\\\\?\\C:\\x.png")), "C:\\x.png");
    EXPECT_EQ(path_text(fs::path("\\\\?\\UNC\\srv\\s\\x.png")), "\\\\srv\\s\\x.png");
    EXPECT_EQ(path_text(fs::path(std::string("/a/\xFF.png"))), "/a/\xEF\xBF\xBD.png");
}

}  // namespace
