#pragma once
// The system's error text as messages carry it: "<description> (os error N)".
#include <cerrno>
#include <string>
#include <system_error>

namespace kavo {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);
inline std::string last_os_error() { return os_error_text(errno); }

}  // namespace kavo
