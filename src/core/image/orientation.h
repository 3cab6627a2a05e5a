#pragma once
// The way up of a picture. A camera that was held turned stores its pixels
// as the sensor saw them and says in its EXIF block how to turn them; the web
// view honours that for JPEG files, so the program shows, upscales and saves
// every picture upright, as a photo viewer shows it.
//
// Only what the web view honours counts here: the Orientation tag of the
// first EXIF block in a JPEG's APP1 segments that carries one. A PNG's eXIf
// chunk and a WebP's EXIF chunk are not looked at (the view draws those
// files as stored), nor are BMP files (they have no such block).
//
// Everything read here is outside input: a block that is damaged, cut
// short or points outside itself means "as stored", never a failure.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/image/byte_input.h"
#include "core/image/image.h"

namespace kavo::image {

// The eight EXIF values: how the stored pixels are to be turned to be
// upright. Values outside 1..8 mean "as stored".
enum class Orientation : uint8_t {
    Upright = 1,
    MirrorLeftRight = 2,
    Turn180 = 3,
    MirrorTopBottom = 4,
    Transpose = 5,      // mirrored along the falling diagonal
    TurnRight = 6,      // turned a quarter clockwise to be upright
    Transverse = 7,     // mirrored along the rising diagonal
    TurnLeft = 8,       // turned a quarter anticlockwise to be upright
};

// Whether the upright picture has the stored width and height exchanged.
inline bool swaps_sides(Orientation o) { return static_cast<uint8_t>(o) >= 5; }

// The payload of one APP1 segment (after its length): the orientation when
// it is an EXIF block whose first directory holds the tag (a value outside
// 1..8 gives Upright), nothing when it holds no usable tag.
std::optional<Orientation> exif_orientation(std::string_view app1);

// A JPEG file's bytes, from its start: its segments are walked up to the
// first scan (jpeg_segments.h), and the first EXIF block with the tag
// decides. Of the other segments only the headers are read.
Orientation jpeg_orientation(Input& in);
Orientation jpeg_orientation(std::string_view bytes);

// A file's orientation, read as far as its segments go (the decoder chosen
// by the extension, as for reading; only JPEG files are turned). Upright
// when the file cannot be read.
Orientation read_orientation(const fs::path& p);

// The upright picture: every pixel moved to where a viewer shows it, in
// the same layout and depth.
Image to_upright(const Image& img, Orientation o);

}  // namespace kavo::image
