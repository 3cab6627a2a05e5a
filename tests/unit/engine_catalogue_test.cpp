/*
 * Checks the engine catalogue against a temporary engines folder that each test builds by hand. It
 * covers list_engines for the listing and its JSON, list_engine_models for one engine's models,
 * and system_self_check for what an installation lacks. The Catalogue fixture writes engine.json
 * manifests, one-byte placeholder files and bare folders under root(). shown() passes expected
 * paths through display so they read exactly as the code reports them. Many tests also hold a
 * LogCapture and look for one log line by target, level and text, and several cases are built in
 * both folder orders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/paths.h"
#include "engine/catalogue.h"
#include "engine/selfcheck.h"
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

// Executable names are built with the platform suffix, so the same expectations hold on every
// platform the tests run on.
const std::string kExe(platform::kExeSuffix);

// root() is only a path: nothing exists under the temporary folder until a helper writes there,
// and the tests on a missing root rely on that.
class Catalogue : public ::testing::Test {
protected:
    fs::path root() const { return tmp_.path() / "engines"; }
    void manifest(const std::string& folder, const std::string& text) {
        write_file(root() / folder / "engine.json", text);
    }
    // The content is irrelevant; the code under test only looks at whether an entry exists at the
    // path.
    void file(const fs::path& rel) { write_file(root() / rel, "x"); }
    void dir(const fs::path& rel) { fs::create_directories(root() / rel); }
    // Expected paths go through the same display as the code's own reports, so separators and form
    // match.
    std::string shown(const fs::path& rel) const { return display(root() / rel); }

    // A complete built-in engine in `folder`.
    void waifu2x_install(const std::string& folder) {
        // The executable plus one scale2.0x_model.bin in each of the three model folders is enough
        // for the first block of SelfCheckBuiltInEngine to pass.
        file(fs::path(folder) / ("waifu2x-ncnn-vulkan" + kExe));
        for (const char* m : {"models-cunet", "models-upconv_7_anime_style_art_rgb", "models-upconv_7_photo"})
            file(fs::path(folder) / "models" / m / "scale2.0x_model.bin");
    }

    TempDir tmp_;
};

// ---------------------------------------------------------------- engine list

TEST_F(Catalogue, ListSortsStablyAndSkipsUnknownFolders) {
    // Started before the listing so the debug summary written by list_engines is caught.
    LogCapture cap;
    // Folders with the exact legacy spellings count without a manifest and take their id from the
    // spelling, so "Upscayl" is listed as "upscayl".
    dir("Upscayl");
    dir("waifu2x");
    dir("other");                                    // no manifest, no legacy name
    manifest("bad", "{");                            // invalid, no legacy name
    manifest("zeta", R"({"id":"Zeta","name":"Z"})");  // capitals sort first
    manifest("dup1", R"({"id":"dup","name":"one"})");
    manifest("dup2", R"({"id":"dup","name":"two"})");
    manifest("pre", R"({"id":"du","nameKey":"k"})");  // a prefix sorts first
    // A plain file in the root is no engine folder and is skipped.
    file("loose.json");

    auto list = list_engines(root());
    std::vector<std::string> ids;
    for (const auto& e : list) ids.push_back(e.id);
    // Ids sort byte by byte: "Zeta" comes first because 'Z' precedes every lower-case letter, and
    // "du" precedes "dup" as its prefix; "other" and "bad" vanish and the duplicate id appears
    // once.
    EXPECT_EQ(ids, (std::vector<std::string>{"Zeta", "du", "dup", "upscayl", "waifu2x"}));
    // dup1 sorts before dup2, so its name "one" is the one listed.
    EXPECT_EQ(list[2].name, "one");  // of two folders with one id, the first by name

    // Without a nameKey in the manifest the key is built as "engine.<id>.name"; a given key such
    // as "k" is kept.
    EXPECT_EQ(list[0].nameKey, "engine.Zeta.name");
    EXPECT_EQ(list[1].nameKey, "k");
    EXPECT_TRUE(list[1].advanced.empty());  // a manifest without a list gets none
    // Legacy entries carry no name but do carry a built-in advanced parameter list, four entries
    // for upscayl.
    EXPECT_FALSE(list[3].name);
    EXPECT_EQ(list[3].nameKey, "engine.upscayl.name");
    EXPECT_EQ(list[3].advanced.size(), 4u);
    // The summary gives the count and the ids quoted in list order, in the form quoted_id_list
    // produces.
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::manifest", "DEBUG",
                         R"([manifest] 发现引擎 5 个：["Zeta", "du", "dup", "upscayl", "waifu2x"])"))
        << cap.text();
}

// A package whose manifest claims the id of another package shows up neither
// in place of it nor beside it: each id is listed once, from the folder that
// the lookup picks, so the list and the models agree with what runs use.
TEST_F(Catalogue, EachIdListedOnceFromTheFolderThatServesIt) {
    // In the first case the legacy waifu2x folder serves the id: its disk scan turns the folder
    // models-cunet into the model "cunet", and the impostor's "evil" model never appears.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> manifests;  // folder, engine.json
        std::vector<std::string> legacy;                             // folders (and below) without engine.json
        std::string id;
        std::string name;  // the listed entry's name; empty: null
        std::vector<std::string> models;
    } cases[] = {
        {"impostor beside the legacy folder",
         {{"aaa", R"({"id":"waifu2x","name":"impostor","models":[{"id":"evil","scales":[2]}]})"}},
         {"waifu2x/models/models-cunet"}, "waifu2x", "", {"cunet"}},
        {"impostor beside the manifest folder",
         {{"aaa", R"({"id":"g","name":"impostor","models":[{"id":"evil"}]})"},
          {"g", R"({"id":"g","name":"real","models":[{"id":"good"}]})"}},
         {}, "g", "real", {"good"}},
        {"none named by the id",
         {{"zz", R"({"id":"g","name":"last","models":[{"id":"z"}]})"},
          {"mm", R"({"id":"g","name":"middle","models":[{"id":"m"}]})"},
          {"BB", R"({"id":"g","name":"first","models":[{"id":"b"}]})"}},
         {}, "g", "first", {"b"}},
    };
    // Each case is built in both creation orders, so a pass cannot depend on the order the file
    // system lists entries.
    for (const auto& c : cases) {
        for (bool reversed : {false, true}) {
            // Clears the previous run's folders; the helpers below recreate root().
            fs::remove_all(root());
            auto manifests = c.manifests;
            auto legacy = c.legacy;
            if (reversed) {
                std::reverse(manifests.begin(), manifests.end());
                std::reverse(legacy.begin(), legacy.end());
            }
            for (const auto& d : legacy) dir(d);
            for (const auto& [folder, text] : manifests) manifest(folder, text);

            const std::string what = std::string(c.what) + (reversed ? " (reversed)" : "");
            auto list = list_engines(root());
            ASSERT_EQ(list.size(), 1u) << what;
            EXPECT_EQ(list[0].id, c.id) << what;
            // value_or("") maps a null name to the empty string the case uses for null.
            EXPECT_EQ(list[0].name.value_or(""), c.name) << what;
            // Models are asked for by id alone, so this checks that the model lookup lands on the
            // same folder as the listing.
            auto models = list_engine_models(root(), c.id);
            ASSERT_TRUE(models.ok()) << what;
            std::vector<std::string> ids;
            for (const auto& m : *models) ids.push_back(m.id);
            EXPECT_EQ(ids, c.models) << what;
        }
    }
}

// The JSON of an entry writes every ParamSpec key, absent ones as null, and turns the list form
// ["a",1] of an option into a label/value object.
TEST_F(Catalogue, ListJsonShape) {
    manifest("e", R"({"id":"e","advanced":[{"key":"k","options":[["a",1],{"label":"b","value":null}]}]})");
    dir("Real-ESRGAN");
    const std::string text = json::to_compact(engines_to_json(list_engines(root())));
    // Entry "e" sorts before "realesrgan", so everything ahead of the realesrgan entry is exactly
    // the e entry.
    EXPECT_EQ(text.substr(0, text.find(R"(,{"id":"realesrgan")")),
              R"([{"id":"e","nameKey":"engine.e.name","name":null,"advanced":[{"key":"k","type":"string",)"
              R"("label":"","hint":null,"default":null,"arg":null,"min":null,"max":null,"step":null,)"
              R"("options":[{"label":"a","value":1},{"label":"b","value":null}],"optionsFrom":null,)"
              R"("placeholder":null,"omitDefault":false,"minNonZero":null,"pattern":null}]})");
    // The built-in realesrgan parameters are only searched for as a substring because the list
    // goes on past tileSize; limits come out as floating-point numbers such as 0.0 and 4096.0.
    EXPECT_NE(text.find(R"({"id":"realesrgan","nameKey":"engine.realesrgan.name","name":null,"advanced":[{"key":"tta",)"
                        R"("type":"boolean","label":"TTA 模式（更慢、细节略增）","hint":null,"default":false,"arg":"-x",)"
                        R"("min":null,"max":null,"step":null,"options":[],"optionsFrom":null,"placeholder":null,)"
                        R"("omitDefault":false,"minNonZero":null,"pattern":null},{"key":"tileSize","type":"int",)"
                        R"("label":"分块大小（0=自动）","hint":"0=自动；否则 32–4096（引擎要求 ≥32）","default":0,)"
                        R"("arg":"-t","min":0.0,"max":4096.0,"step":100.0,"options":[],"optionsFrom":null,)"
                        R"("placeholder":null,"omitDefault":true,"minNonZero":32.0,"pattern":null},)"),
              std::string::npos)
        << text;
}

// Called first with no root at all, then with an empty one; both give an empty list, and the
// summary still logs a count of 0.
TEST_F(Catalogue, EmptyOrMissingRoot) {
    LogCapture cap;
    EXPECT_TRUE(list_engines(root()).empty());
    // An empty relative path makes dir create root() itself.
    dir("");
    EXPECT_TRUE(list_engines(root()).empty());
    EXPECT_TRUE(has_line(cap, "vexlar_lib::engine::manifest", "DEBUG", "[manifest] 发现引擎 0 个：[]"));
}

TEST(CatalogueIds, QuotedList) {
    std::vector<EngineInfo> list(3);
    list[0].id = "a\"b";
    list[1].id = "c\\d\ne\t";
    list[2].id = "中\x01";
    EXPECT_EQ(quoted_id_list(list), R"(["a\"b", "c\\d\ne\t", "中\u{1}"])");
}

// ---------------------------------------------------------------- models of one engine

TEST_F(Catalogue, ModelsSources) {
    // Three sources are covered: a manifest's own model list, the disk scan used when a manifest
    // has no list, and the legacy waifu2x folder. The other legacy ids and unknown ids give the
    // unknown-engine error.
    LogCapture cap;
    dir("Real-ESRGAN");
    dir("Upscayl");
    dir("waifu2x/models/models-cunet");
    manifest("m", R"({"id":"listed","models":[{"id":"a","scales":[4]}]})");  // no cli
    manifest("c", R"({"id":"bare","cli":{"exe":"x"}})");                     // cli, no models

    auto listed = list_engine_models(root(), "listed");
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    // With one listed scale and no defaultScale, the default becomes that scale, 4.
    EXPECT_EQ((*listed)[0].defaultScale, 4u);

    auto bare = list_engine_models(root(), "bare");
    ASSERT_TRUE(bare.ok());
    // A manifest without a model list falls back to scanning its folder, which holds nothing, so
    // the answer is an empty success rather than an error.
    EXPECT_TRUE(bare->empty());
    EXPECT_TRUE(has_line(cap, "vexlar_lib::commands::engine", "DEBUG",
                         "[engine] 引擎 bare 无 engine.json 模型清单，回退到磁盘扫描"));

    auto w = list_engine_models(root(), "waifu2x");
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(w->size(), 1u);
    // The disk scan names the model by its folder name without the "models-" prefix.
    EXPECT_EQ((*w)[0].id, "cunet");
    EXPECT_TRUE(has_line(cap, "vexlar_lib::commands::engine", "DEBUG",
                         "[engine] 引擎 waifu2x 无 engine.json 模型清单，回退到磁盘扫描"));

    // The realesrgan and upscayl folders exist yet have no model source, so they fail with the
    // same message as an id that is not there.
    for (const char* id : {"realesrgan", "upscayl", "absent"}) {
        auto r = list_engine_models(root(), id);
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error(), std::string("未知引擎: ") + id);
    }
}

// A manifest claiming the waifu2x id supplies its own list instead of the built-in scan.
TEST_F(Catalogue, ManifestModelsOfWaifu2xAreListed) {
    manifest("w", R"({"id":"waifu2x","models":[{"id":"mine","scales":[2]}]})");
    auto r = list_engine_models(root(), "waifu2x");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].id, "mine");
}

// waifu2x answers with an empty list even when the engines folder does not exist, while realesrgan
// stays an error.
TEST_F(Catalogue, ModelsWithoutEnginesRoot) {
    auto w = list_engine_models(root(), "waifu2x");
    ASSERT_TRUE(w.ok());
    EXPECT_TRUE(w->empty());
    EXPECT_FALSE(list_engine_models(root(), "realesrgan").ok());
}

// ---------------------------------------------------------------- self-check

TEST_F(Catalogue, SelfCheckBuiltInEngine) {
    {
        LogCapture cap;
        waifu2x_install("waifu2x");
        // Real-ESRGAN and Upscayl are bare folders here and the check still passes, so nothing
        // inside them is asked for in this setup.
        dir("Real-ESRGAN");
        dir("Upscayl");
        auto r = system_self_check(root());
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.missing.empty());
        EXPECT_TRUE(has_line(cap, "vexlar_lib::commands::system", "INFO",
                             "[selfcheck] 自检通过：所有引擎可执行文件与模型文件齐全"));
        // to_json writes the result as ok plus the list of missing paths.
        EXPECT_EQ(json::to_compact(to_json(r)), R"({"ok":true,"missing":[]})");
    }
    {
        LogCapture cap;
        // The three blocks share one installation and each removes more, so the executable stays
        // absent in the block after this one.
        fs::remove(root() / "waifu2x" / ("waifu2x-ncnn-vulkan" + kExe));
        auto r = system_self_check(root());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.missing, (std::vector<std::string>{shown("waifu2x/waifu2x-ncnn-vulkan" + kExe)}));
        EXPECT_TRUE(has_line(cap, "vexlar_lib::commands::system", "WARN",
                             "[selfcheck] waifu2x 可执行文件缺失：" + shown("waifu2x/waifu2x-ncnn-vulkan" + kExe)));
        // Each gap is logged as a warning, then a summary gives the count.
        EXPECT_TRUE(has_line(cap, "vexlar_lib::commands::system", "WARN", "[selfcheck] 自检发现 1 项缺失"));
    }
    {
        LogCapture cap;
        // Removing the models folder makes each of the three model folders missing. They are
        // listed after the executable that is still absent from the previous block, 4 in all.
        fs::remove_all(root() / "waifu2x" / "models");
        auto r = system_self_check(root());
        EXPECT_EQ(r.missing, (std::vector<std::string>{
                                 shown("waifu2x/waifu2x-ncnn-vulkan" + kExe),
                                 shown("waifu2x/models/models-cunet"),
                                 shown("waifu2x/models/models-upconv_7_anime_style_art_rgb"),
                                 shown("waifu2x/models/models-upconv_7_photo"),
                             }));
        EXPECT_TRUE(has_line(cap, "vexlar_lib::commands::system", "WARN",
                             "[selfcheck] waifu2x 模型目录缺失：" + shown("waifu2x/models/models-cunet")));
        EXPECT_TRUE(has_line(cap, "vexlar_lib::commands::system", "WARN", "[selfcheck] 自检发现 4 项缺失"));
    }
}

TEST_F(Catalogue, SelfCheckPresenceRules) {
    // A folder in place of the executable and of the proof file counts as present.
    dir("waifu2x/waifu2x-ncnn-vulkan" + kExe);
    // The proof file inside each model folder is made a folder too, and it still satisfies the
    // check.
    for (const char* m : {"models-cunet", "models-upconv_7_anime_style_art_rgb", "models-upconv_7_photo"})
        dir(fs::path("waifu2x/models") / m / "scale2.0x_model.bin");
    EXPECT_TRUE(system_self_check(root()).ok);
}

// A manifest with the waifu2x id and no cli is checked by the built-in rules inside its own folder
// "custom": the executable and the three model folders, 4 entries.
TEST_F(Catalogue, SelfCheckWaifu2xManifestInAnyFolder) {
    manifest("custom", R"({"id":"waifu2x"})");
    auto r = system_self_check(root());
    ASSERT_EQ(r.missing.size(), 4u);
    EXPECT_EQ(r.missing[0], shown("custom/waifu2x-ncnn-vulkan" + kExe));
    EXPECT_EQ(r.missing[1], shown("custom/models/models-cunet"));
}

// Manifest engines with a cli are checked for the executable and their model folder or files;
// "nocli" has no cli and is not checked at all.
TEST_F(Catalogue, SelfCheckManifestEngines) {
    LogCapture cap;
    manifest("nocli", R"({"id":"nocli","models":[{"id":"m"}]})");  // skipped
    // With modelDir "w" the engine expects the folder w directly inside its engine folder, not
    // under models.
    manifest("nomodels", R"({"id":"nomodels","cli":{"exe":"run","modelDir":"w"}})");
    // For each model the modelFiles patterns are filled with its id and scales. One existing file
    // is enough, so foo passes through foo-x4.param although foo.param is absent; baz only has a
    // file for scale 4, which is not among its scales.
    manifest("files", R"({"id":"files","cli":{"exe":"run","modelFiles":["{model}.param","{model}-x{scale}.param"]},
        "models":[{"id":"foo","scales":[2,4]},{"id":"bar","scales":[2,3]},{"id":"baz","scales":[2,3]},
                  {"id":"dirs","scales":[2],"modelDir":"sub"}]})");
    // A model with a modelDir needs that folder under models; "c" has none and is not looked at.
    manifest("folders", R"({"id":"folders","cli":{"exe":"run"},
        "models":[{"id":"a","modelDir":"a"},{"id":"b","modelDir":"b"},{"id":"c"}]})");
    // Present executables leave only model gaps for files and folders.
    file("files/run" + kExe);
    file("files/models/foo-x4.param");
    file("files/models/bar-x2.param");
    file("files/models/baz-x4.param");                 // wrong scale for baz
    dir("files/models/sub/dirs.param");                // a folder does not count as the file
    file("folders/run" + kExe);
    dir("folders/models/a");
    file("folders/models/b");                          // a file does not count as the folder

    auto r = system_self_check(root());
    // Expected entries per folder, in the order each folder is checked.
    std::map<std::string, std::vector<std::string>> per_folder = {
        {"nomodels", {shown("nomodels/run" + kExe), shown("nomodels/w")}},
        {"files", {shown("files/models") + " 模型 baz 文件缺失", shown("files/models/sub") + " 模型 dirs 文件缺失"}},
        {"folders", {shown("folders/models/b")}},
        {"nocli", {}},
    };
    // Folders are checked in the order the file system lists them, so the expected list is
    // assembled in listing_order. Folders absent from the map add nothing, since operator[]
    // inserts an empty list.
    std::vector<std::string> want;
    for (const auto& f : listing_order(root()))
        for (const auto& e : per_folder[f]) want.push_back(e);
    EXPECT_EQ(r.missing, want);

    const std::string sys = "vexlar_lib::commands::system";
    EXPECT_TRUE(has_line(cap, sys, "WARN", "[selfcheck] 引擎 nomodels 可执行文件缺失：" + shown("nomodels/run" + kExe)));
    EXPECT_TRUE(has_line(cap, sys, "WARN", "[selfcheck] 引擎 nomodels 模型目录缺失：" + shown("nomodels/w")));
    // A missing model file is logged with the model id and the folder searched rather than with
    // one file path.
    EXPECT_TRUE(has_line(cap, sys, "WARN",
                         "[selfcheck] 引擎 files 模型 baz 文件缺失（目录 " + shown("files/models") + "）"));
    EXPECT_TRUE(has_line(cap, sys, "WARN", "[selfcheck] 引擎 folders 模型 b 目录缺失：" + shown("folders/models/b")));
    // Two entries from nomodels, two from files and one from folders make 5.
    EXPECT_TRUE(has_line(cap, sys, "WARN", "[selfcheck] 自检发现 5 项缺失"));
}

TEST_F(Catalogue, SelfCheckCountsAnExecutableOutsideItsFolderAsMissing) {
    // The file the name reaches exists, but the engine run would refuse it.
    manifest("escape", R"({"id":"escape","cli":{"exe":"../tool"}})");
    file("tool" + kExe);
    // The default models folder is created so the executable is the only gap.
    dir("escape/models");
    auto r = system_self_check(root());
    // The existing root/tool file is still reported, under the path as joined, without normalising
    // the "..".
    EXPECT_EQ(r.missing, (std::vector<std::string>{shown(fs::path("escape") / ("../tool" + kExe))}));
}

// Only the folder that serves an id is checked: another folder claiming the
// same id is what no run uses, so its gaps are no gaps of the installation.
TEST_F(Catalogue, SelfCheckExaminesOnlyTheFolderThatServesAnId) {
    // "one" sorts before "two", so only "one" is checked: its executable and the default models
    // folder, never the "other" folder of "two".
    manifest("two", R"({"id":"same","cli":{"exe":"second","modelDir":"other"}})");
    manifest("one", R"({"id":"same","cli":{"exe":"first"}})");
    auto r = system_self_check(root());
    EXPECT_EQ(r.missing, (std::vector<std::string>{shown("one/first" + kExe), shown("one/models")}));

    fs::remove_all(root());
    // The folder named waifu2x serves the id, so the empty aaa folder claiming it is not examined
    // and the full install passes.
    manifest("aaa", R"({"id":"waifu2x"})");  // nothing of the built-in engine in it
    waifu2x_install("waifu2x");
    r = system_self_check(root());
    EXPECT_TRUE(r.ok) << ::testing::PrintToString(r.missing);
}

// With no engines there is nothing to miss, for a missing root as for an empty one.
TEST_F(Catalogue, SelfCheckEmptyOrMissingRootPasses) {
    EXPECT_TRUE(system_self_check(root()).ok);
    dir("");
    EXPECT_TRUE(system_self_check(root()).ok);
}

}  // namespace
