#pragma once
// The page's one command channel: every request is a JSON text
// {"key": "<32 hex>", "cmd": "<name>", "args": {...}} (or "bytes" in place
// of "args" for a raw payload). The key is drawn afresh at every start and
// handed only to the embedded page.
#include "commands/dispatch.h"
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kavo::shell {

class InvokeKey {
public:
    // A fresh random key from the system's random source.
    static InvokeKey generate();
    static InvokeKey from_bytes(const std::array<uint8_t, 16>& bytes) { return InvokeKey(bytes); }
    std::string hex() const;
    // Constant-time comparison with the text the page sent.
    bool matches(std::string_view hex_text) const;

private:
    explicit InvokeKey(const std::array<uint8_t, 16>& b) : bytes_(b) {}
    std::array<uint8_t, 16> bytes_;
};

struct IpcRequest {
    std::string cmd;
    json::Value args;        // an object; empty when the page sent none
    bool raw_bytes = false;  // the page sent bytes in place of named arguments
};

inline constexpr std::string_view kInvalidKeyMessage = "invalid invoke key";

// Reads one request. Malformed text yields "malformed IPC request: {}", a
// missing or wrong key kInvalidKeyMessage.
Result<IpcRequest> parse_request(std::string_view text, const InvokeKey& key);

// The reply envelope the page's client unpacks: {"ok":<json>} or {"err":"…"}.
using commands::reject_envelope;
using commands::resolve_envelope;

// "scheme://host[:port]" of a URL, or "" when it has none.
std::string origin_of(std::string_view url);

}  // namespace kavo::shell
