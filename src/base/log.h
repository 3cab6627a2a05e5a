#pragma once
// Process-wide logging: every record goes to standard output (optional) and to
// `app.log` in the log folder, as "[date][time][target][LEVEL] message" in UTC.
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kavo::log {

enum class Level { Error, Warn, Info, Debug };

// Log targets are module paths; keep them in one place.
namespace target {
inline constexpr std::string_view paths = "vexlar_lib::paths";
inline constexpr std::string_view engine = "vexlar_lib::engine";
inline constexpr std::string_view manifest = "vexlar_lib::engine::manifest";
inline constexpr std::string_view generic = "vexlar_lib::engine::generic";
inline constexpr std::string_view gpu = "vexlar_lib::engine::gpu";
inline constexpr std::string_view process = "vexlar_lib::engine::process";
inline constexpr std::string_view alpha = "vexlar_lib::engine::alpha";
inline constexpr std::string_view commands_engine = "vexlar_lib::commands::engine";
inline constexpr std::string_view commands_system = "vexlar_lib::commands::system";
inline constexpr std::string_view app = "vexlar_lib";
}  // namespace target

inline constexpr size_t kMaxFileBytes = 40000;

struct Config {
    std::filesystem::path dir;   // app.log is created here (with missing parents)
    bool to_stdout = true;       // the window program logs to both; kavo-cmd keeps stdout for its answer
};

// Installs the process logger. Returns false (and keeps logging to standard
// output only, if asked) when the file cannot be opened.
bool init(const Config& cfg);

// "[2025-10-12][08:30:05][vexlar_lib::paths][INFO] message" for a UTC time.
std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level, std::string_view msg);
std::string_view level_word(Level level);

void write(Level level, std::string_view target, std::string_view msg);

template <typename... A>
void error(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    write(Level::Error, t, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    write(Level::Warn, t, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void info(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    write(Level::Info, t, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    write(Level::Debug, t, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace kavo::log
