/*
 * Picks the name stem for a run's side files and creates the run's exclusive new file beside its
 * output, falling back to random hidden names.
 */
#include "engine/temp_files.h"

#include <random>

#include "base/text.h"

namespace kavo::engine {

std::string temp_stem(const fs::path& output) {
    const fs::path name = output.filename();
    // Example: "out/pic.final.png" gives "pic.final"; "..", or a path ending in a separator, gives
    // "tmp".
    if (!name.empty() && name != "." && name != "..") {
        std::string s = name.stem().native();
        if (text::is_valid_utf8(s)) return s;
    }
    return "tmp";
}

Result<platform::NewFile> create_run_file(const fs::path& preferred, std::string_view suffix) {
    platform::CreateFailure why{};
    auto fd = platform::create_new_file(preferred, 0666, &why);
    if (fd) return platform::NewFile{preferred, std::move(*fd)};
    // Only an existing name or one that is too long moves on to random names; any other system
    // failure ends here.
    if (why == platform::CreateFailure::System) return err(fd.error());
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return platform::create_unique_file([&] {
        constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string name = ".kavo-";
        for (int i = 0; i < 6; ++i) name += kChars[rng() % kChars.size()];
        name += suffix;
        return preferred.parent_path() / name;
    });
}

}  // namespace kavo::engine
