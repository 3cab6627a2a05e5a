// The image commands end to end through kavo-cmd.
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/kavo_cmd.h"

using namespace kavo;
namespace fs = std::filesystem;
using kavo::test::read_file;
using kavo::test::TempDir;
using kavo::test::write_file;
using kavo::test::write_rgba_source;

namespace {

using Root = test::CmdRoot;
const auto ok = test::ok_line;
const auto rejected = test::err_line;
using test::js;

}  // namespace

TEST(ImageCommands, ProbeAnswersImageInfo) {
    Root r;
    const fs::path png = r.dir / "Photo.PNG";
    write_rgba_source(png, 12, 9);
    const std::string size = std::to_string(fs::file_size(png));
    struct Case {
        std::string args;
        std::string answer;
    };
    const Case cases[] = {
        {"{\"path\":" + js(png.string()) + "}",
         ok("{\"path\":" + js(png.string()) + ",\"width\":12,\"height\":9,\"format\":\"png\",\"size\":" + size + "}")},
        {"{\"path\":" + js((r.dir / "none.png").string()) + "}",
         rejected("无法读取图片（格式不支持或文件损坏）: No such file or directory (os error 2)")},
        {"{\"path\":" + js((r.dir / "x.gif").string()) + "}",
         rejected("无法读取图片（格式不支持或文件损坏）: The image format Gif is not supported")},
        {"{}", rejected("invalid args `path` for command `image_probe`: command image_probe missing required key path")},
        {"{\"path\":3}", rejected("invalid args `path` for command `image_probe`: invalid type: integer `3`, expected a string")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto res = r.cmd("image_probe", c.args);
        EXPECT_EQ(res.exit_code, 0);
        EXPECT_EQ(res.out, c.answer);
    }
}

TEST(ImageCommands, SaveResultWritesAndAnswersTheDestText) {
    Root r;
    const fs::path src = r.dir / "result.png";
    write_rgba_source(src, 10, 6);
    // The dest text comes back exactly as sent, including a "./" segment.
    const std::string dest = (r.dir / "new/folder/./saved.jpg").string();
    auto res = r.cmd("save_result", "{\"req\":{\"src\":" + js(src.string()) + ",\"dest\":" + js(dest) +
                                         ",\"format\":\"PNG\",\"quality\":0,\"pngCompression\":7,\"extra\":1}}");
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.out, ok(js(dest)));
    // PNG data, despite the .jpg name.
    const std::string bytes = read_file(dest);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");

    // The array form, a byte copy.
    const std::string copy = (r.dir / "copy.bin").string();
    res = r.cmd("save_result", "{\"req\":[" + js(src.string()) + "," + js(copy) + ",\"source\",90,0]}");
    EXPECT_EQ(res.out, ok(js(copy)));
    EXPECT_EQ(read_file(copy), read_file(src));
}

TEST(ImageCommands, SaveResultRejections) {
    Root r;
    write_rgba_source(r.dir / "s.png", 2, 2);
    write_file(r.dir / "file", "x");
    const std::string src = js((r.dir / "s.png").string());
    struct Case {
        std::string req;
        std::string message;
    };
    const Case cases[] = {
        {"{\"src\":" + src + ",\"dest\":\"/x\",\"format\":\"png\",\"quality\":1}",
         "invalid args `req` for command `save_result`: missing field `pngCompression`"},
        {"[" + src + ",\"/x\",\"png\",1]",
         "invalid args `req` for command `save_result`: invalid length 4, expected struct SaveRequest with 5 elements"},
        {"{\"src\":" + src + ",\"dest\":\"/x\",\"format\":\"png\",\"quality\":300,\"pngCompression\":0}",
         "invalid args `req` for command `save_result`: invalid value: integer `300`, expected u8"},
        {"{\"src\":" + src + ",\"dest\":" + js((r.dir / "file/o.png").string()) +
             ",\"format\":\"png\",\"quality\":1,\"pngCompression\":0}",
         "Not a directory (os error 20)"},
        {"{\"src\":" + js((r.dir / "none.png").string()) + ",\"dest\":" + js((r.dir / "o.png").string()) +
             ",\"format\":\"webp\",\"quality\":1,\"pngCompression\":0}",
         "读取结果图失败: No such file or directory (os error 2)"},
        {"{\"src\":" + js((r.dir / "none.png").string()) + ",\"dest\":" + js((r.dir / "o.png").string()) +
             ",\"format\":\"gif\",\"quality\":1,\"pngCompression\":0}",
         "保存失败: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req);
        auto res = r.cmd("save_result", "{\"req\":" + c.req + "}");
        EXPECT_EQ(res.exit_code, 0);
        EXPECT_EQ(res.out, rejected(c.message));
    }
}

TEST(ImageCommands, NoSaveLandsInTheCacheSoClearingItLosesNoSavedPicture) {
    Root r;
    const fs::path src = r.dir / "result.png";
    write_rgba_source(src, 4, 3);
    fs::create_directories(r.dir / "cache");
    fs::create_directory_symlink(r.dir / "cache", r.dir / "shortcut");
    auto save = [&](const fs::path& dest, const std::string& format) {
        return r.cmd("save_result", "{\"req\":{\"src\":" + js(src.string()) + ",\"dest\":" + js(dest.string()) +
                                        ",\"format\":" + js(format) + ",\"quality\":90,\"pngCompression\":1}}");
    };
    const std::string refused = rejected("不能保存到缓存目录（清空缓存时会被删除）: " + (r.dir / "cache").string());
    struct Case {
        fs::path dest;
        std::string format;
    };
    const Case into_cache[] = {
        {r.dir / "cache/clipboard-260105-070809_2x.png", "png"},
        {r.dir / "cache/new/a.jpg", "jpg"},
        {r.dir / "engines/../cache/a.webp", "webp"},
        {r.dir / "shortcut/a.png", "source"},
    };
    for (const auto& c : into_cache) {
        SCOPED_TRACE(c.dest);
        EXPECT_EQ(save(c.dest, c.format).out, refused);
    }
    EXPECT_TRUE(fs::is_empty(r.dir / "cache"));

    const fs::path beside[] = {r.dir / "cache2/a_2x.png", r.dir / "a_2x.png"};
    for (const auto& dest : beside) EXPECT_EQ(save(dest, "png").out, ok(js(dest.string())));
    write_file(r.dir / "cache/result-260105-070809.png", "x");
    EXPECT_EQ(r.cmd("clear_cache").out, ok("null"));
    EXPECT_TRUE(fs::is_empty(r.dir / "cache"));
    for (const auto& dest : beside) EXPECT_EQ(read_file(dest).substr(1, 3), "PNG") << dest;
}

TEST(ImageCommands, ClipboardWithoutAWindow) {
    Root r;
    auto res = r.cmd("clipboard_save_image");
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.out, rejected("剪贴板中没有可用的图片: 没有窗口，无法读取剪贴板"));
    // The cache folder is created before the clipboard is read.
    EXPECT_TRUE(fs::is_directory(r.dir / "cache"));
}
