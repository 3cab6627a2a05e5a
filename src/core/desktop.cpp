/*
 * Filesystem helpers behind the desktop commands. clear_cache removes the cache folder's contents
 * while sparing layout folders that lie inside it, descending through remove_except only into
 * folders that hold one of them. is_inside compares folders by identity up the canonical path, and
 * the remaining helpers classify a path with a single stat.
 */
#include "core/desktop.h"

#include "base/oserror.h"
#include "platform/file.h"

namespace kavo {

namespace {

// True when `inner` is `outer` or lies below it, compared by path elements
// after lexical normalisation.
bool is_within(const fs::path& inner, const fs::path& outer) {
    // Walks outer's elements and requires inner to match each, so inner may be longer: "/a/b/c" is
    // within "/a/b", while "/a/bc" is not, because "bc" differs from "b".
    fs::path a = inner.lexically_normal(), b = outer.lexically_normal();
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue;  // trailing separator
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

// Keeps entries equal to a kept path; a real folder that only contains one is entered and treated
// the same way, and every other entry, a link to such a folder included, is removed whole. The
// first error ends the walk.
Status remove_except(const fs::path& dir, const std::vector<fs::path>& keep) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return err(os_error_text(ec));
    for (; it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        bool kept = false, holds_kept = false;
        for (const auto& k : keep) {
            if (is_within(entry, k) && is_within(k, entry)) kept = true;
            else if (is_within(k, entry)) holds_kept = true;
        }
        if (kept) continue;
        if (holds_kept && it->is_directory(ec) && !it->is_symlink(ec)) {
            if (auto st = remove_except(entry, keep); !st) return st;
            continue;
        }
        fs::remove_all(entry, ec);
        if (ec) return err(os_error_text(ec));
    }
    // An error left in `ec` by the last increment is reported here.
    if (ec) return err(os_error_text(ec));
    return {};
}

}  // namespace

Status clear_cache(const AppPaths& paths) {
    const fs::path& cache = paths.cacheDir;
    // A cache that does not exist, or cannot be looked at, is only created below.
    if (auto st = platform::stat_path(cache); st && st->kind != platform::FileKind::Missing) {
        std::vector<fs::path> keep;
        for (const fs::path* p : {&paths.logsDir, &paths.webviewDir})
            if (is_within(*p, cache) && !is_within(cache, *p)) keep.push_back(*p);
        std::error_code ec;
        if (keep.empty()) {
            fs::remove_all(cache, ec);
            if (ec) return err("清空缓存失败: " + os_error_text(ec));
        } else if (auto r = remove_except(cache, keep); !r) {
            return err("清空缓存失败: " + r.error());
        }
    }
    std::error_code ec;
    // Creating the folder again also creates a cache that was missing.
    fs::create_directories(cache, ec);
    if (ec) return err(os_error_text(ec));
    return {};
}

bool is_inside(const fs::path& dir, const fs::path& folder) {
    if (dir.empty() || folder.empty()) return false;
    auto outer = platform::stat_path(folder);
    // `folder` must exist and be a directory; its stat result is the identity compared on each
    // step.
    if (!outer || outer->kind != platform::FileKind::Directory) return false;
    std::error_code ec;
    // canonical fails for a `dir` that does not exist, and its result has no links, "." or "..".
    fs::path at = fs::canonical(dir, ec);
    if (ec) return false;
    // The real path has no link left, so each parent in its text is the
    // folder that holds it; a second mount of `folder` shows as `folder`.
    for (;;) {
        if (auto info = platform::stat_path(at); info && platform::same_file(*info, *outer)) return true;
        // The root is its own parent, which ends the climb: "/x/y" checks /x/y, then /x, then /.
        if (at == at.parent_path()) return false;
        at = at.parent_path();
    }
}

std::string explorer_argument(const std::string& path, bool is_file) {
    return is_file ? "/select," + path : path;
}

// An empty path is refused before stat, and a failed stat counts as missing.
bool path_exists(const fs::path& p) {
    if (p.empty()) return false;
    auto st = platform::stat_path(p);
    return st && st->kind != platform::FileKind::Missing;
}

bool is_existing_file(const fs::path& p) {
    if (p.empty()) return false;
    auto st = platform::stat_path(p);
    // Any existing kind other than a folder counts as a file.
    return st && st->kind != platform::FileKind::Missing && st->kind != platform::FileKind::Directory;
}

}  // namespace kavo
