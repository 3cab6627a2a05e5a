#pragma once
// Colour profiles: an ICC profile read from a picture and put into another.
//
// The web view colour-manages a JPEG or PNG that carries a profile, and
// engines write none. So the engine's result gets its source's profile, and
// a saved copy keeps the result's, and the two sides of a comparison are
// shown alike.
//
// A profile is outside input: one that is damaged, cut short, spread over
// pieces that do not fit together, larger than kMaxIccBytes, not an RGB
// profile, or in a picture that is not in colour, is not read at all. Nothing
// here fails a caller that goes on without it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/image/image.h"
#include "base/result.h"

namespace kavo::image {

// Real profiles stay far below this; a larger one is taken as damaged.
inline constexpr size_t kMaxIccBytes = 4u << 20;

// The profile a PNG (iCCP), JPEG (APP2 "ICC_PROFILE" segments) or WebP
// (ICCP with the VP8X flag) carries, read from the structure before the
// pixel data only; none for BMP.
std::optional<std::string> icc_profile_of(Codec codec, std::string_view bytes);

// The same for a file, the container chosen by its name's extension as for
// decoding. A file that cannot be read carries none.
std::optional<std::string> read_icc_profile(const fs::path& p);

// An encoded picture with `profile` put in, the pixel data copied as it is:
// PNG iCCP right after IHDR, JPEG APP2 segments of up to 65519 bytes after
// the leading APP0/APP1 segments, WebP ICCP in an extended file. A profile
// the picture held before goes (and a PNG's sRGB chunk, which it would
// contradict). Fails on data that is not such a picture.
Result<std::string> with_icc_profile(Codec codec, std::string_view bytes, std::string_view profile);

// The PNG chunk that carries `profile` (iCCP, zlib at its best), as
// with_icc_profile puts it right after IHDR; write_png takes it to do the
// same as it streams a file.
Result<std::string> iccp_chunk(std::string_view profile);

// with_icc_profile for the file at `p` (format by its extension), replacing
// it only once the new file is complete. A PNG is copied chunk by chunk, so
// a result of any size takes only a small buffer. BMP is left as it is.
// `ending`, when given, is asked before each piece written: once it says the
// program is ending, the rewrite stops, removes its new file and fails,
// leaving the file at `p` as it was.
Status embed_icc_profile(const fs::path& p, std::string_view profile, const std::function<bool()>& ending = {});

}  // namespace kavo::image
