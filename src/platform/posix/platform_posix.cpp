#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "base/oserror.h"
#include "platform/platform.h"

extern char** environ;

namespace kavo::platform {

namespace {

std::optional<fs::path> env_dir(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v && v[0] == '/') return fs::path(v);
    return std::nullopt;
}

std::optional<fs::path> home_sub(const char* sub) {
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / sub;
    return std::nullopt;
}

// Starts a program (looked up in PATH, no shell) and reaps it in the
// background so it never lingers as a zombie. Returns the pid or errno.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv, std::function<void(int)> on_exit = nullptr) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return err(os_error_text(rc));
    std::thread([pid, on_exit = std::move(on_exit)] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (on_exit) on_exit(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
    return pid;
}

// `p` must be absolute.
std::string file_uri(const fs::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : p.native()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

PathEnv system_path_env() {
    PathEnv env;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        env.exe_error = os_error_text(ec);
    } else {
        env.exe = exe;
        env.resource_dir = exe.parent_path();
    }
    auto config = env_dir("XDG_CONFIG_HOME");
    if (!config) config = home_sub(".config");
    auto cache = env_dir("XDG_CACHE_HOME");
    if (!cache) cache = home_sub(".cache");
    if (config) env.user_config_dir = *config / std::string(kAppIdentifier);
    if (cache) {
        env.user_cache_dir = *cache / std::string(kAppIdentifier);
        env.user_log_dir = *env.user_cache_dir / "logs";
    }
    return env;
}

fs::path temp_dir() {
    std::error_code ec;
    fs::path t = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : t;
}

Result<fs::path> make_private_dir(const fs::path& parent, std::string_view prefix) {
    if (has_nul(parent) || prefix.find('\0') != std::string_view::npos) return err(std::string(kNulInPath));
    std::string templ = (parent / (std::string(prefix) + "XXXXXX")).native();
    // mkdtemp picks a name nobody holds and creates it with mode 0700.
    if (::mkdtemp(templ.data()) == nullptr) return err(last_os_error());
    return fs::path(templ);
}

Status replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return err(last_os_error());
    return {};
}

Status open_in_file_manager(const fs::path& path, bool is_file) {
    if (has_nul(path)) return err(std::string(kNulInPath));
    // xdg-open reads an argument that starts with "-" as an option and one
    // with a scheme as a URL to hand to a browser; a file URI of the absolute
    // path is neither, and names exactly the path given.
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    if (ec) return err(os_error_text(ec));
    if (!is_file) {
        auto r = spawn_detached({"xdg-open", file_uri(abs)});
        if (!r) return err(r.error());
        return {};
    }
    // Ask the desktop's file manager to select the file; when no file manager
    // answers on the session bus, open the containing folder instead.
    const std::string folder = file_uri(abs.parent_path());
    auto open_folder = [folder] { (void)spawn_detached({"xdg-open", folder}); };
    auto r = spawn_detached({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                             "--object-path", "/org/freedesktop/FileManager1", "--method",
                             "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(abs) + "']", ""},
                            [open_folder](int code) {
                                if (code != 0) open_folder();
                            });
    if (r) return {};
    auto fallback = spawn_detached({"xdg-open", folder});
    if (!fallback) return err(fallback.error());
    return {};
}

}  // namespace kavo::platform
