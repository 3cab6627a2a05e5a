/*
 * Works out the program's folder layout from the executable location held in a PathEnv. The root
 * is the first folder found holding an `engines` folder: the start folder, a sibling `Resources`,
 * then the start and up to five of its ancestors. resolve_app_paths places config, cache, logs and
 * browser data under that root, each tried through pick_writable_dir with a per-user fallback,
 * then logs one summary line. Paths leave as JSON only when their bytes are valid UTF-8; display
 * gives lossy text for log lines.
 */
#include "core/paths.h"

#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "platform/platform.h"

namespace kavo {

namespace {

constexpr std::string_view kWarnFallback = "[paths] 程序目录不可写，{} 回退到系统目录：{}（期望：{}）";
constexpr std::string_view kInfoSummary = "[paths] 程序根目录={} 配置={} 缓存={} 日志={} WebView数据={}";

// The error_code form makes a missing or unreadable path count as false instead of throwing.
bool holds_engines(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir / "engines", ec);
}

// Counts as success only when a directory exists afterwards. A folder that was already there
// passes, while a regular file at that path fails.
bool create_dir_all(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return false;
    return fs::is_directory(dir, ec);
}

}  // namespace

std::string display(const fs::path& p) { return text::lossy_utf8(p.native()); }

std::string simplify_path_text(std::string_view text) {
    // The literal is the 8-character prefix \\?\UNC\. Keeping two backslashes turns
    // \\?\UNC\server\share into \\server\share. It is tested first because the 4-character prefix
    // also matches it and would leave "UNC\server\share".
    if (text.size() >= 8 && text.substr(0, 8) == "\\\\?\\UNC\\") return "\\\\" + std::string(text.substr(8));
    if (text.size() >= 4 && text.substr(0, 4) == "\\\\?\\") return std::string(text.substr(4));
    return std::string(text);
}

fs::path simplify_path(const fs::path& p) {
    const std::string& native = p.native();
    // The prefixes are ASCII, so testing the raw bytes equals testing the
    // lossy text; only a stripped answer is rebuilt from that text.
    std::string simplified = simplify_path_text(native);
    // An unchanged size means nothing was stripped, so the original path returns with its bytes
    // intact even if they are not UTF-8. For example, "\\?\C:\x" is rebuilt as "C:\x", while
    // "C:\x" comes back untouched.
    if (simplified.size() == native.size()) return p;
    return fs::path(simplify_path_text(text::lossy_utf8(native)));
}

fs::path find_program_root(const fs::path& start) {
    if (holds_engines(start)) return start;
    if (start.has_parent_path() && start.parent_path() != start) {
        fs::path resources = start.parent_path() / "Resources";
        if (holds_engines(resources)) return resources;
    }
    fs::path cur = start;
    for (int i = 0; i < 6; ++i) {
        if (holds_engines(cur)) return cur;
        if (!cur.has_parent_path() || cur.parent_path() == cur) break;
        cur = cur.parent_path();
    }
    // With no `engines` folder found anywhere, the start folder itself becomes the root.
    return start;
}

fs::path pick_writable_dir(const fs::path& preferred, const fs::path& fallback, std::string_view label) {
    if (create_dir_all(preferred)) return preferred;
    log::warn(log::target::paths, kWarnFallback, label, display(fallback), display(preferred));
    if (create_dir_all(fallback)) return fallback;
    // When neither folder can be created, the preferred path is still the answer.
    return preferred;
}

Result<AppPaths> resolve_app_paths(const PathEnv& env) {
    if (!env.exe) return err("无法定位程序路径: " + env.exe_error);
    fs::path exe_dir = env.exe->parent_path();
    if (exe_dir.empty()) return err("无法定位程序根目录");

    std::optional<fs::path> root;
    // A resource folder given by the environment wins only if it holds `engines`. Otherwise the
    // search starts from the executable's folder.
    if (env.resource_dir) {
        fs::path res = simplify_path(*env.resource_dir);
        if (holds_engines(res)) root = res;
    }
    if (!root) root = find_program_root(simplify_path(exe_dir));

    // Without a per-user folder from the environment, the fallback defaults to the same
    // root-relative folder as the preferred one.
    fs::path user_config = simplify_path(env.user_config_dir.value_or(*root / "config"));
    fs::path user_cache = simplify_path(env.user_cache_dir.value_or(*root / "cache"));
    fs::path user_log = simplify_path(env.user_log_dir.value_or(*root / "logs"));

    AppPaths p;
    p.root = *root;
    p.configDir = pick_writable_dir(p.root / "config", user_config, "配置目录");
    p.cacheDir = pick_writable_dir(p.root / "cache", user_cache, "缓存目录");
    p.logsDir = pick_writable_dir(p.root / "logs", user_log, "日志目录");
    // Browser data falls back inside the user cache folder, not a folder of its own.
    p.webviewDir = pick_writable_dir(p.root / "webview-data", user_cache / "webview-data", "WebView 数据目录");
    p.engines = p.root / "engines";
    p.assets = p.root / "assets";
    p.configFile = p.configDir / "config.json";
    p.sep = std::string(platform::kPathSeparator);
    log::info(log::target::paths, kInfoSummary, display(p.root), display(p.configDir), display(p.cacheDir),
              display(p.logsDir), display(p.webviewDir));
    return p;
}

// Repeats only the executable-based root search, with no resource folder and no folder creation.
// It answers temp_dir/kavo-logs when the executable location is unknown.
fs::path startup_log_dir(const PathEnv& env, const fs::path& temp_dir) {
    if (!env.exe) return temp_dir / "kavo-logs";
    fs::path exe_dir = env.exe->parent_path();
    if (exe_dir.empty()) return temp_dir / "kavo-logs";
    return simplify_path(find_program_root(exe_dir)) / "logs";
}

Result<json::Value> path_to_json(const fs::path& p) {
    if (!text::is_valid_utf8(p.native())) return err(std::string(kInvalidPathJson));
    return json::Value(p.native());
}

Result<json::Value> to_json(const AppPaths& p) {
    json::Object o;
    const std::pair<const char*, const fs::path*> fields[] = {
        {"root", &p.root},           {"engines", &p.engines},       {"assets", &p.assets},
        {"configDir", &p.configDir}, {"configFile", &p.configFile}, {"cacheDir", &p.cacheDir},
        {"logsDir", &p.logsDir},     {"webviewDir", &p.webviewDir},
    };
    for (const auto& [key, path] : fields) {
        auto v = path_to_json(*path);
        // The first path that is not valid UTF-8 ends the conversion with its error. "sep" is
        // added after the eight paths.
        if (!v) return v;
        o.emplace_back(key, std::move(*v));
    }
    o.emplace_back("sep", json::Value(p.sep));
    return json::Value(std::move(o));
}

}  // namespace kavo
