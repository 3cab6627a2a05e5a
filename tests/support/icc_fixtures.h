#pragma once
// Colour profiles for the image tests: a small profile built byte by byte,
// put into pictures and read back out of them with zlib, libspng and
// libwebp's own mux and demux, never with the program's profile code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::test::icc {

// A valid ICC v2 display profile (RGB, PCS XYZ) with ProPhoto's primaries
// and a gamma of 1.8, a wide gamut that the web view shows very differently
// from untagged sRGB. `description` tells profiles apart; `space` replaces
// the colour space signature; `extra` adds a private tag of that many bytes
// (a profile that needs several JPEG segments).
std::string profile(std::string_view description = "KAVO test ProPhoto", std::string_view space = "RGB ",
                    size_t extra = 0);

// An iCCP chunk (name, method byte, zlib data) put right after IHDR.
std::string png_with(const std::string& png, std::string_view profile);
// One APP2 "ICC_PROFILE" segment holding piece `seq` of `count`.
std::string app2(uint8_t seq, uint8_t count, std::string_view data);
// Segments put in right after the JFIF APP0 segment (or SOI without one).
std::string jpeg_insert(const std::string& jpeg, const std::vector<std::string>& segments);
// The profile in APP2 segments of at most `piece` bytes each.
std::string jpeg_with(const std::string& jpeg, std::string_view profile, size_t piece = 65519);
// An extended WebP file with an ICCP chunk, made by libwebpmux.
std::string webp_with(const std::string& webp, std::string_view profile);

// The profile each reader finds; none when there is none.
std::optional<std::string> png_profile(const std::string& png);    // libspng
std::optional<std::string> jpeg_profile(const std::string& jpeg);  // the APP2 segments, in their numbers' order
std::optional<std::string> webp_profile(const std::string& webp);  // libwebpdemux
// "none", or a profile's length and CRC: short enough for a failure message.
std::string summary(const std::optional<std::string>& profile);
// The APP2 "ICC_PROFILE" segments' lengths, in file order.
std::vector<size_t> jpeg_icc_segment_lengths(const std::string& jpeg);

}  // namespace kavo::test::icc
