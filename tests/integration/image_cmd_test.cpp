// The image commands end to end through kavo-cmd.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
// Both aliases build the exact output line for a successful or a refused answer, and each case
// compares the whole output with it.
const auto ok = test::ok_line;
const auto rejected = test::err_line;
using test::js;

// Sends the object form with quality 90 and pngCompression 1, so callers choose only source,
// destination and format.
test::RunResult save_result(const Root& r, const fs::path& src, const fs::path& dest, const std::string& format) {
    return r.cmd("save_result", "{\"req\":{\"src\":" + js(src.string()) + ",\"dest\":" + js(dest.string()) +
                                    ",\"format\":" + js(format) + ",\"quality\":90,\"pngCompression\":1}}");
}

// Sorted so that comparisons with expected lists do not depend on directory order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ImageCommands, ProbeAnswersImageInfo) {
    Root r;
    const fs::path png = r.dir / "Photo.PNG";
    // An upper-case .PNG name; the answer still reports the format as "png".
    write_rgba_source(png, 12, 9);
    // The size is read back from the written file, so the expected answer does not depend on the
    // encoder's byte count.
    const std::string size = std::to_string(fs::file_size(png));
    struct Case {
        std::string args;
        std::string answer;
    };
    // Each failure is an answer with exit code 0: a missing file, an unsupported format, a missing
    // key and a key of the wrong type; x.gif is never written, yet its refusal names the format,
    // so the extension is judged before the file is opened.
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
    // The format is accepted in capitals, quality 0 and the unknown key "extra" do not fail the
    // request, and the missing folders new/folder are made on the way.
    auto res = r.cmd("save_result", "{\"req\":{\"src\":" + js(src.string()) + ",\"dest\":" + js(dest) +
                                         ",\"format\":\"PNG\",\"quality\":0,\"pngCompression\":7,\"extra\":1}}");
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.out, ok(js(dest)));
    // PNG data, despite the .jpg name.
    const std::string bytes = read_file(dest);
    // Bytes 1 to 3 of a PNG signature read "PNG"; byte 0 is not compared.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");

    // The array form, a byte copy.
    const std::string copy = (r.dir / "copy.bin").string();
    // The array form gives the five fields in the object's order: src, dest, format, quality,
    // pngCompression; "source" copies the bytes unchanged, so copy.bin equals the source.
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
    // Argument errors carry the "invalid args" prefix naming the key and command; a file standing
    // in the destination path gives the bare OS error; the same missing source gets a different
    // prefix for webp than for gif; quality 300 is outside u8's 0 to 255.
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
    // Every rejection still exits with 0; only the output line tells it apart from success.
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
    const fs::path cache = r.dir / "cache";
    fs::create_directories(cache);
    fs::create_directories(r.dir / "pictures");
    // A folder link into the cache, so destinations through it must be judged after the link is
    // resolved.
    fs::create_directory_symlink(cache, r.dir / "shortcut");
    // The save replaces the final name where it stands, so a link there is
    // judged by the folder it stands in, not by where it points.
    write_file(r.dir / "outside.png", "mine");
    write_file(cache / "x.png", "cached");
    fs::create_symlink(r.dir / "outside.png", cache / "l.png");
    fs::create_symlink(cache / "x.png", r.dir / "pictures/x.png");
    const std::string refused = rejected("不能保存到缓存目录（清空缓存时会被删除）: " + cache.string());
    struct Case {
        fs::path dest;
        std::string format;
    };
    // Each destination reaches the cache another way: directly, through a folder still to be made,
    // through "..", through the folder link, through a missing folder and "..", and as an existing
    // link inside the cache that points out of it.
    const Case into_cache[] = {
        {cache / "clipboard-260105-070809_2x.png", "png"},
        {cache / "new/a.jpg", "jpg"},
        {r.dir / "engines/../cache/a.webp", "webp"},
        {r.dir / "shortcut/a.png", "source"},
        {r.dir / "nodir/../shortcut/a.png", "png"},
        {cache / "l.png", "png"},
    };
    for (const auto& c : into_cache) {
        SCOPED_TRACE(c.dest);
        EXPECT_EQ(save_result(r, src, c.dest, c.format).out, refused);
    }
    // Nothing was written, and the folders made on the way are gone again.
    EXPECT_EQ(names_in(cache), (std::vector<std::string>{"l.png", "x.png"}));
    EXPECT_TRUE(fs::is_symlink(cache / "l.png"));
    EXPECT_EQ(read_file(r.dir / "outside.png"), "mine");
    EXPECT_FALSE(fs::exists(r.dir / "nodir"));

    // cache2 shares the cache's name as a prefix but is another folder; pictures/x.png is a link
    // into the cache, and it is allowed because the save replaces the link in pictures.
    const fs::path beside[] = {r.dir / "cache2/a_2x.png", r.dir / "a_2x.png", r.dir / "pictures/x.png"};
    for (const auto& dest : beside) EXPECT_EQ(save_result(r, src, dest, "png").out, ok(js(dest.string())));
    // The link was replaced by a regular file, and the cached file it pointed at keeps its
    // content.
    EXPECT_FALSE(fs::is_symlink(r.dir / "pictures/x.png"));
    EXPECT_EQ(read_file(cache / "x.png"), "cached");
    write_file(cache / "result-260105-070809.png", "x");
    // clear_cache answers null and empties the cache; the saved pictures outside it still read as
    // PNG afterwards.
    EXPECT_EQ(r.cmd("clear_cache").out, ok("null"));
    EXPECT_TRUE(fs::is_empty(cache));
    for (const auto& dest : beside) EXPECT_EQ(read_file(dest).substr(1, 3), "PNG") << dest;
}

// A second mount of the cache folder is the cache folder under another name.
TEST(ImageCommands, NoSaveLandsInTheCacheThroughAnotherMountOfIt) {
    Root r;
    const fs::path src = r.dir / "result.png";
    write_rgba_source(src, 4, 3);
    const fs::path cache = r.dir / "cache";
    fs::create_directories(cache);
    fs::create_directories(r.dir / "mounted");
    // A bind mount needs privileges; without them the test is skipped, not failed.
    if (::mount(cache.c_str(), (r.dir / "mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "a folder cannot be mounted a second time here: " << std::strerror(errno);
    // Undone before the scratch root is removed, so its removal stays inside it.
    struct Unmount {
        fs::path at;
        // MNT_DETACH detaches the mount even while something still uses it.
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{r.dir / "mounted"};

    const std::string refused = rejected("不能保存到缓存目录（清空缓存时会被删除）: " + cache.string());
    // Both an existing folder and one still to be made under the second mount are refused with the
    // cache's own path in the message.
    for (const fs::path& dest : {r.dir / "mounted/a.png", r.dir / "mounted/new/a.png"}) {
        SCOPED_TRACE(dest);
        EXPECT_EQ(save_result(r, src, dest, "png").out, refused);
    }
    // Nothing reached the cache through the mount either.
    EXPECT_TRUE(fs::is_empty(cache));
}

TEST(ImageCommands, ClipboardWithoutAWindow) {
    Root r;
    auto res = r.cmd("clipboard_save_image");
    EXPECT_EQ(res.exit_code, 0);
    // Without a window the clipboard cannot be read; that is a refusal with exit code 0, not a
    // crash.
    EXPECT_EQ(res.out, rejected("剪贴板中没有可用的图片: 没有窗口，无法读取剪贴板"));
    // The cache folder is created before the clipboard is read.
    EXPECT_TRUE(fs::is_directory(r.dir / "cache"));
}
