/*
 * Draws the per-run key, renders it as hex and compares it, and turns a message's text into an
 * IpcRequest, checking the request's shape and key along the way. It also cuts a URL down to its
 * origin for the origin check.
 */
#include "shell/ipc.h"

#include <random>

#include <fmt/format.h>

namespace kavo::shell {

// Each of four draws fills four bytes, lowest byte first, giving the 16 key bytes.
InvokeKey InvokeKey::generate() {
    std::random_device rd;  // the system's random source
    std::array<uint8_t, 16> b{};
    for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t v = rd();
        for (size_t j = 0; j < 4; ++j) b[i + j] = static_cast<uint8_t>(v >> (8 * j));
    }
    return InvokeKey(b);
}

// Each byte becomes two lowercase digits, high nibble first: byte 0xa5 gives "a5", so the key is
// 32 characters.
std::string InvokeKey::hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : bytes_) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

bool InvokeKey::matches(std::string_view text) const {
    std::string mine = hex();
    if (text.size() != mine.size()) return false;
    unsigned diff = 0;
    // Every position is visited and the differences are ORed together, so the time taken does not
    // depend on where a mismatch lies.
    for (size_t i = 0; i < mine.size(); ++i) diff |= static_cast<unsigned char>(mine[i] ^ text[i]);
    return diff == 0;
}

namespace {
Result<IpcRequest> malformed(std::string_view why) { return err(fmt::format("malformed IPC request: {}", why)); }
}  // namespace

Result<IpcRequest> parse_request(std::string_view text, const InvokeKey& key) {
    auto parsed = json::parse(text);
    if (!parsed) return malformed(parsed.error());
    if (!parsed->is_object()) return malformed("expected an object");
    // All lookups below run on the canonical form of the object.
    json::Value v = json::canonical(std::move(*parsed));
    const json::Value* k = v.find("key");
    // The key is checked before the command name, so a request with a wrong key gets the key error
    // whatever else is missing.
    if (!k || !k->is_string() || !key.matches(k->as_string())) return err(std::string(kInvalidKeyMessage));
    const json::Value* cmd = v.find("cmd");
    if (!cmd || !cmd->is_string() || cmd->as_string().empty()) return malformed("missing command name");
    IpcRequest req;
    req.cmd = cmd->as_string();
    const json::Value* args = v.find("args");
    const json::Value* bytes = v.find("bytes");
    // A bytes field with any value marks a raw payload and leaves args an empty object.
    if (bytes) {
        if (args) return malformed("both args and bytes");
        req.raw_bytes = true;
        req.args = json::Value(json::Object{});
    } else if (!args || args->is_null()) {
        req.args = json::Value(json::Object{});
    } else if (args->is_object()) {
        req.args = *args;
    } else {
        return malformed("args must be an object");
    }
    return req;
}

std::string origin_of(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return {};
    auto host_end = url.find_first_of("/?#", colon + 3);
    std::string_view origin = url.substr(0, host_end);
    if (origin.size() == colon + 3) return {};
    return std::string(origin);
}

}  // namespace kavo::shell
