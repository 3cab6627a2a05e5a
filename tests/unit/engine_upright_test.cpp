// The upright copy a turned source's run hands the engine, stopped by the
// program's end part way, and the long decode it leaves to itself then.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "core/image/image.h"
#include "engine/beside.h"
#include "engine/upright.h"
#include "support/exif_jpeg.h"
#include "support/test_support.h"

using namespace kavo;
namespace fs = std::filesystem;
using kavo::test::LogCapture;
using kavo::test::TempDir;
using kavo::test::write_file;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

}  // namespace

// The program's end does not wait for a large copy: asked while the picture
// is decoded, after the turn and before each strip, the copy stops at the
// first ask told so, without an error line, and nothing of it stays. Never
// told, it completes.
TEST(UprightCopy, StopsWhereTheProgramsEndIsSeen) {
    TempDir dir;
    // Stored 600×400, shown 400×600: the copy is written in many strips.
    std::vector<uint8_t> rgb(600 * 400 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 1800);
    write_file(dir / "src.jpg", test::turned_jpeg(rgb.data(), 600, 400, 6));
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // How many asks the decode takes depends on its speed; the asks after it
    // come one after the turn and one before each strip.
    for (int stop_at : {1, 2, 3, 6}) {
        SCOPED_TRACE("told at ask " + std::to_string(stop_at));
        int asked = 0;
        LogCapture log;
        auto copy = engine::prepare_upright(dir / "src.jpg", out / "r.png", [&] { return ++asked >= stop_at; });
        EXPECT_FALSE(copy.ok());
        EXPECT_EQ(asked, stop_at);
        EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos) << log.text();
        EXPECT_EQ(names_in(out), std::vector<std::string>{});
    }
    int asked = 0;
    auto copy = engine::prepare_upright(dir / "src.jpg", out / "r.png", [&] { return ++asked, false; });
    ASSERT_TRUE(copy.ok()) << copy.error();
    ASSERT_TRUE(*copy);
    EXPECT_GT(asked, 5);
    auto shown = image::decode_file(copy->path());
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_EQ(shown->width, 400u);
    EXPECT_EQ(shown->height, 600u);
}

// A call that cannot be asked part way is waited for beside the caller, who
// stops waiting once the program is ending and leaves the call to finish by
// itself; without anyone to ask, it runs right there.
TEST(BesideUnlessEnding, StopsWaitingWhenTheProgramEnds) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    bool ending = false;
    auto answer = engine::beside_unless_ending<int>(
        [released, finished] {
            released.wait();
            finished->set_value();
            return 1;
        },
        [&] { return ending = true; });
    EXPECT_FALSE(answer);
    EXPECT_TRUE(ending);
    release->set_value();
    done.wait();  // the call went on by itself and ended

    int asked = 0;
    EXPECT_EQ(engine::beside_unless_ending<int>([] { return 2; }, [&] { return ++asked, false; }), 2);
    EXPECT_EQ(engine::beside_unless_ending<int>([] { return 3; }, {}), 3);
}
