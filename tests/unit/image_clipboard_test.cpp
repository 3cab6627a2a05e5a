// Clipboard capture through a stand-in clipboard: the capture file, its
// answer, and the rejections.
#include <gtest/gtest.h>

#include <regex>

#include "commands/handlers.h"
#include "core/image/image.h"
#include "base/json.h"
#include "image_helpers.h"
#include "support/test_support.h"

using namespace kavo;
using namespace kavo::commands;
namespace ti = kavo::test::img;

namespace {

// read_image hands back a copy of answer; until a test sets it the answer is an error, so a test
// that forgets to set it fails.
class FakeClipboard : public ClipboardSource {
public:
    Result<Image> answer = err("empty");
    Result<Image> read_image() override { return answer; }
};

// Roots the services in a temporary directory; clipboard is declared before services, so it is
// built before services points at it and destroyed after.
struct Fixture {
    test::TempDir dir;
    FakeClipboard clipboard;
    Services services;
    Payload payload{json::Value(json::Object{}), false};
    Fixture() {
        fs::create_directories(dir / "engines");
        services.env.exe = dir / "kavo";
        services.env.resource_dir = dir.path();
        services.clipboard = &clipboard;
    }
    // Each call runs the handler anew against the clipboard's current answer.
    Reply run() { return clipboard_save_image(services, Args("clipboard_save_image", payload)); }
};

}  // namespace

TEST(ClipboardCapture, WritesAFastRgbaPngAndAnswersItsProbe) {
    Fixture f;
    const std::string px = ti::pattern(7, 4, 4);
    // 7 x 4 RGBA needs 112 bytes; the text after them must neither reach the file nor change the
    // reply.
    f.clipboard.answer = ClipboardSource::Image{7, 4, px + "tail beyond the pixels is ignored"};
    auto reply = f.run();
    ASSERT_TRUE(reply.ok()) << reply.error();
    auto v = json::parse(*reply);
    ASSERT_TRUE(v.ok());
    const std::string path = v->find("path")->as_string();
    const std::string name = fs::path(path).filename().string();
    // The file lands in the cache folder under the resource directory, named with two six-digit
    // groups.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(clipboard-\d{6}-\d{6}\.png)"))) << name;
    EXPECT_EQ(fs::path(path).parent_path(), f.dir / "cache");
    // The reply is compact JSON with its keys in this order, and size equals the written file's
    // size.
    EXPECT_EQ(*reply, "{\"path\":" + json::to_compact(json::Value(path)) +
                          ",\"width\":7,\"height\":4,\"format\":\"png\",\"size\":" +
                          std::to_string(fs::file_size(path)) + "}");
    auto img = image::decode_file(path);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->layout, image::Layout::Rgba);
    EXPECT_EQ(ti::bytes_of(*img), px);
    // The fast preset's zlib header.
    const std::string bytes = test::read_file(path);
    EXPECT_NE(bytes.find(std::string("IDAT\x78\x01", 6)), std::string::npos);
}

TEST(ClipboardCapture, Rejections) {
    struct Case {
        const char* name;
        Result<ClipboardSource::Image> answer;
        std::string message;
    };
    // A 2 x 2 picture needs 16 bytes, so 15 is one short. The last two sizes test the byte count:
    // 0xFFFFFFFF squared times 4 exceeds 64 bits, and 0x80000000 squared is 2^62 pixels, which at
    // 4 bytes reaches 2^64.
    const Case cases[] = {
        {"no image", err("the clipboard holds no image"), "剪贴板中没有可用的图片: the clipboard holds no image"},
        {"short buffer", ClipboardSource::Image{2, 2, std::string(15, '\0')}, "无法解析剪贴板图片数据"},
        {"size overflows 64 bits", ClipboardSource::Image{0xffffffffu, 0xffffffffu, std::string(16, '\0')},
         "无法解析剪贴板图片数据"},
        {"size near the overflow", ClipboardSource::Image{0x80000000u, 0x80000000u, std::string(16, '\0')},
         "无法解析剪贴板图片数据"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.clipboard.answer = c.answer;
        auto reply = f.run();
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
    }
    // An empty picture cannot be written as PNG.
    Fixture f;
    // Width zero needs zero bytes and so passes the buffer check, failing only when the PNG is
    // written.
    f.clipboard.answer = ClipboardSource::Image{0, 5, ""};
    auto reply = f.run();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().rfind("保存剪贴板图片失败: ", 0), 0u) << reply.error();
    // The cache folder exists yet holds nothing, so the failed write leaves no partial file
    // behind.
    EXPECT_TRUE(fs::is_empty(f.dir / "cache"));
}

TEST(ClipboardCapture, CacheFolderThatCannotBeCreated) {
    Fixture f;
    // Both the portable cache folder and the per-user fallback are blocked
    // by regular files.
    test::write_file(f.dir / "cache", "x");
    test::write_file(f.dir / "user-cache", "x");
    f.services.env.user_cache_dir = f.dir / "user-cache";
    f.clipboard.answer = ClipboardSource::Image{1, 1, std::string(4, '\0')};
    auto reply = f.run();
    ASSERT_FALSE(reply.ok());
    // The operating system's error text comes through unchanged; 20 is the Unix not-a-directory
    // error number.
    EXPECT_EQ(reply.error(), "Not a directory (os error 20)");
}
