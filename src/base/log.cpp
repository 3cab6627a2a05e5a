/*
 * Holds one process-wide spdlog logger that writes to stdout when asked and to a single
 * size-capped app.log. init() builds the logger and swaps it in under a mutex. write() copies the
 * pointer under that mutex, formats the full line itself with a UTC timestamp, target and level
 * word, and logs it outside the lock. Lines written before init() are dropped.
 */
#include "base/log.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace kavo::log {

namespace {

// Guards only the swap and the copy of g_logger. Because write() holds its own shared_ptr, a
// concurrent init() cannot destroy a logger in the middle of a write.
std::mutex g_mu;
std::shared_ptr<spdlog::logger> g_logger;

}  // namespace

std::string_view level_word(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
    }
    return "INFO";
}

// The line has the form "[YYYY-MM-DD][hh:mm:ss][target][LEVEL] message", with the time in UTC from
// gmtime_r.
std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level, std::string_view msg) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_word(level), msg);
}

// If the file sink cannot be created, the logger is still built from whatever sinks remain,
// possibly none, and false is returned. Calling init() again replaces the earlier logger.
bool init(const Config& cfg) {
    std::vector<spdlog::sink_ptr> sinks;
    if (cfg.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    bool file_ok = true;
    try {
        // No older file is kept: when the next line would pass the limit the
        // file is emptied and starts again.
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>((cfg.dir / "app.log").string(),
                                                                               kMaxFileBytes, 0));
    } catch (const spdlog::spdlog_ex&) {
        file_ok = false;
    }
    auto logger = std::make_shared<spdlog::logger>("kavo", sinks.begin(), sinks.end());
    // Lines are formatted here; the sinks only add the line break.
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::debug);
    // Flushing on every level means each line reaches the file at once.
    logger->flush_on(spdlog::level::debug);
    std::lock_guard lock(g_mu);
    g_logger = std::move(logger);
    return file_ok;
}

void write(Level level, std::string_view target, std::string_view msg) {
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(g_mu);
        logger = g_logger;
    }
    if (!logger) return;
    auto now = std::chrono::system_clock::now();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::string line = format_line(secs, target, level, msg);
    // Every line is passed at info level, above the debug threshold, so spdlog never filters it.
    // The real level appears only in the text.
    logger->log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
}

}  // namespace kavo::log
