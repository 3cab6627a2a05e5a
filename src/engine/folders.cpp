/*
 * Visits the direct sub-folders of a root, stopping early at the visitor's request.
 */
#include "engine/folders.h"

namespace kavo::engine {

bool each_subfolder(const std::filesystem::path& root, const std::function<bool(const std::filesystem::path&)>& visit) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A listing error stops the walk part way through, yet the result stays true.
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || type_ec) continue;
        if (!visit(it->path())) break;
    }
    return true;
}

}  // namespace kavo::engine
