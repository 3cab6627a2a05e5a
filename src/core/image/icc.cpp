/*
 * Reads and embeds ICC profiles for PNG, JPEG and WebP. The readers walk a picture's chunks or
 * marker segments through an Input only up to its pixel data, gather the profile's bytes and pass
 * them to usable, which trims and checks them. The writers copy a picture with the new profile in
 * and any old one out. PNG goes chunk by chunk into a Sink, so a file of any size streams. JPEG is
 * rebuilt from its segments before the scan, and WebP goes through libwebp's mux.
 */
#include "core/image/icc.h"

#include <zlib.h>

#include <webp/mux.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/image/byte_input.h"
#include "core/image/byte_order.h"
#include "core/image/jpeg_segments.h"
#include "platform/file.h"

namespace kavo::image {

namespace {

using Sink = std::function<Status(std::string_view)>;

// A profile as found, checked: the header's own length (the rest is
// padding), its signature, a colour space this picture can use, and a tag
// table that fits.
std::optional<std::string> usable(std::string p) {
    // The fixed ICC header is 128 bytes and is followed by a 4-byte tag count, so nothing shorter
    // can hold both.
    constexpr size_t kHeader = 128;
    if (p.size() < kHeader + 4 || p.size() > kMaxIccBytes) return std::nullopt;
    // The first four bytes give the profile's own length. Bytes past it are padding and are cut
    // off, and a length larger than the data means the profile is cut short.
    const uint32_t declared = be32(p, 0);
    if (declared < kHeader + 4 || declared > p.size()) return std::nullopt;
    p.resize(declared);
    // The signature is at offset 36 and the data colour space at offset 16; only RGB profiles are
    // kept.
    if (p.compare(36, 4, "acsp") != 0 || p.compare(16, 4, "RGB ") != 0) return std::nullopt;
    // Device links, abstract and named-colour profiles describe no picture.
    const std::string_view cls(p.data() + 12, 4);
    if (cls == "link" || cls == "abst" || cls == "nmcl") return std::nullopt;
    // Each tag entry is 12 bytes after the count: a 168-byte profile allows (168 - 128 - 4) / 12 =
    // 3 tags. Dividing rather than multiplying keeps a huge count from overflowing.
    if (be32(p, kHeader) > (declared - kHeader - 4) / 12) return std::nullopt;
    return p;
}

// ---------------------------------------------------------------- PNG

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
// The profile name we write; readers go by the data, not the name.
constexpr std::string_view kIccpName = "ICC profile";

// Types 2, 3 and 6 (truecolour, palette, truecolour with alpha) are in colour; 0 and 4 are grey.
bool colour_type_has_colour(uint8_t t) { return t == 2 || t == 3 || t == 6; }

// A chunk's CRC covers its type and data, not its length.
bool png_crc_ok(std::string_view type_and_data, uint32_t crc) {
    return crc32_z(0, reinterpret_cast<const Bytef*>(type_and_data.data()), type_and_data.size()) == crc;
}

// Inflates in 64 KiB rounds and stops once the output passes kMaxIccBytes, so a small compressed
// chunk cannot expand without bound.
std::optional<std::string> inflate_capped(std::string_view z) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return std::nullopt;
    std::string out;
    std::array<char, 64 << 10> piece;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
    s.avail_in = static_cast<uInt>(z.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(piece.data());
        s.avail_out = static_cast<uInt>(piece.size());
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(piece.data(), piece.size() - s.avail_out);
        if (out.size() > kMaxIccBytes) rc = Z_DATA_ERROR;
        // No progress with input left is a stream cut short.
        if (rc == Z_OK && s.avail_out != 0 && s.avail_in == 0) rc = Z_BUF_ERROR;
    }
    inflateEnd(&s);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// Takes the first iCCP between IHDR and the first IDAT or IEND; a walk that reaches kMaxWalk
// chunks gives nothing.
std::optional<std::string> png_profile(Input& in) {
    std::string b;
    if (!in.read(0, kPngSignature.size(), b) || b != kPngSignature) return std::nullopt;
    // IHDR first: a grey picture cannot use an RGB profile.
    if (!in.read(8, 25, b) || be32(b, 0) != 13 || b.compare(4, 4, "IHDR") != 0) return std::nullopt;
    // b holds IHDR's length, type, 13 data bytes and CRC; the colour type is data byte 9, hence
    // b[8 + 9].
    if (!colour_type_has_colour(static_cast<uint8_t>(b[8 + 9]))) return std::nullopt;
    for (uint64_t at = 8 + 25, walked = 0;; ++walked) {
        if (walked == kMaxWalk || !in.read(at, 8, b)) return std::nullopt;
        const uint32_t len = be32(b, 0);
        const std::string type = b.substr(4, 4);
        // PNG allows chunk lengths up to 2^31 - 1, and no profile may follow the image data.
        if (len > 0x7fffffffu || type == "IDAT" || type == "IEND") return std::nullopt;
        if (type == "iCCP") {
            // Compressed, it can hardly be larger than the profile itself.
            if (len > kMaxIccBytes + 4096 || !in.read(at + 4, 4 + size_t{len} + 4, b)) return std::nullopt;
            if (!png_crc_ok(std::string_view(b).substr(0, 4 + len), be32(b, 4 + len))) return std::nullopt;
            const std::string_view data = std::string_view(b).substr(4, len);
            const size_t nul = data.find('\0');
            // A name of 1 to 79 bytes, then the method byte (0: zlib).
            if (nul == std::string_view::npos || nul == 0 || nul > 79 || nul + 2 > data.size() || data[nul + 1] != 0)
                return std::nullopt;
            auto profile = inflate_capped(data.substr(nul + 2));
            if (!profile) return std::nullopt;
            return usable(std::move(*profile));
        }
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC: 12 bytes plus the
        // data.
        at += 12 + uint64_t{len};
    }
}

// The CRC is computed over the type and data, which begin 4 bytes into c.
std::string png_chunk(std::string_view type, std::string_view data) {
    std::string c;
    put_be32(c, static_cast<uint32_t>(data.size()));
    c.append(type);
    c.append(data);
    put_be32(c, static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(c.data() + 4), 4 + data.size())));
    return c;
}

// Copies a PNG chunk by chunk, the profile right after IHDR, leaving out the
// chunks that would contradict it. Pixel data passes through untouched.
Status png_rewrite(Input& in, std::string_view profile, const Sink& out) {
    std::string b;
    if (!in.read(0, kPngSignature.size(), b) || b != kPngSignature) return err("PNG: not a PNG file");
    if (!in.read(8, 25, b) || be32(b, 0) != 13 || b.compare(4, 4, "IHDR") != 0)
        return err("PNG: the file does not begin with IHDR");
    if (!colour_type_has_colour(static_cast<uint8_t>(b[8 + 9])))
        return err("PNG: a colour profile needs a colour picture");
    auto iccp = iccp_chunk(profile);
    if (!iccp) return err(iccp.error());
    // The signature, IHDR (still in b) and the new iCCP go out first, so the profile directly
    // follows IHDR.
    if (auto st = out(std::string(kPngSignature) + b + *iccp); !st) return st;
    constexpr size_t kPiece = 1 << 20;
    for (uint64_t at = 8 + 25;;) {
        if (!in.read(at, 8, b)) return err("PNG: the file is cut short");
        const uint32_t len = be32(b, 0);
        const std::string type = b.substr(4, 4);
        const uint64_t end = at + 12 + uint64_t{len};
        // end > in.size() catches a length that runs past the file before any of that chunk is
        // copied.
        if (len > 0x7fffffffu || end > in.size()) return err("PNG: the file is cut short");
        if (type != "iCCP" && type != "sRGB") {
            // Kept chunks are copied in pieces of at most 1 MiB, so a large IDAT is never held
            // whole.
            for (uint64_t p = at; p < end;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, end - p));
                if (!in.read(p, n, b)) return err("PNG: the file is cut short");
                if (auto st = out(b); !st) return st;
                p += n;
            }
        }
        if (type == "IEND") return {};
        at = end;
    }
}

// ---------------------------------------------------------------- JPEG

constexpr std::string_view kIccMark("ICC_PROFILE\0", 12);
// What one APP2 segment holds after its length, mark, number and count.
constexpr size_t kJpegIccPiece = 65535 - 2 - 14;

// SOF codes are 0xC0 to 0xCF except 0xC4, 0xC8 and 0xCC.
bool is_sof(uint8_t code) { return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC; }

std::optional<std::string> jpeg_profile(Input& in) {
    std::string b;
    struct Piece {
        uint8_t seq, count;
        uint64_t at;
        size_t size;
    };
    std::vector<Piece> pieces;
    int components = 0;
    // Notes where each ICC piece lies and the component count of the last frame header, reading
    // only 14 bytes per APP2 and 6 per frame header.
    const JpegWalk walk = walk_jpeg_segments(in, [&](const JpegSegment& s) {
        if (s.marker == 0xE2 && s.size >= kIccMark.size() + 2) {
            if (!in.read(s.body, kIccMark.size() + 2, b)) return false;
            // After the 12-byte mark come the piece's number (from 1) and the total count; its
            // data starts 14 bytes into the body.
            if (std::string_view(b).substr(0, kIccMark.size()) == kIccMark)
                pieces.push_back({static_cast<uint8_t>(b[12]), static_cast<uint8_t>(b[13]), s.body + 14, s.size - 14});
        } else if (is_sof(s.marker) && s.size >= 6) {
            if (!in.read(s.body, 6, b)) return false;
            // A frame header holds precision (1 byte), height and width (2 each), then the
            // component count at byte 5.
            components = static_cast<uint8_t>(b[5]);
        }
        return true;
    });
    if (walk != JpegWalk::Ended) return std::nullopt;
    // Only a picture of three components is shown in colour through an RGB
    // profile.
    if (pieces.empty() || components != 3) return std::nullopt;
    // The pieces say how many there are and which each is: all of them, each
    // once, or the profile is not whole.
    const uint8_t count = pieces.front().count;
    if (count == 0 || pieces.size() != count) return std::nullopt;
    std::vector<const Piece*> order(count, nullptr);
    uint64_t total = 0;
    for (const auto& p : pieces) {
        // With count 2 there must be exactly two pieces, numbered 1 and 2, each saying 2. A
        // repeat, a 0 or a number above the count rejects the profile.
        if (p.count != count || p.seq == 0 || p.seq > count || order[p.seq - 1]) return std::nullopt;
        order[p.seq - 1] = &p;
        total += p.size;
    }
    if (total > kMaxIccBytes) return std::nullopt;
    std::string profile;
    // The pieces are joined in their numbered order, not file order.
    for (const Piece* p : order) {
        if (!in.read(p->at, p->size, b)) return std::nullopt;
        profile += b;
    }
    return usable(std::move(profile));
}

Result<std::string> jpeg_with(std::string_view in, std::string_view profile) {
    if (in.size() < 4 || in.substr(0, 2) != "\xFF\xD8") return err("JPEG: not a JPEG file");
    // Rounded up: a 100000-byte profile needs (100000 + 65518) / 65519 = 2 segments. The count
    // must fit one byte, so it is at most 255.
    const size_t count = (profile.size() + kJpegIccPiece - 1) / kJpegIccPiece;
    if (profile.empty() || count > 255) return err("JPEG: the profile does not fit into APP2 segments");
    std::string head("\xFF\xD8"), rest;
    bool leading = true;
    size_t at = 2;
    for (;;) {
        // Every segment starts with 0xFF; further 0xFF bytes before a code are fill and are
        // skipped below.
        if (at + 2 > in.size() || static_cast<uint8_t>(in[at]) != 0xFF) return err("JPEG: damaged marker segments");
        const uint8_t code = static_cast<uint8_t>(in[at + 1]);
        if (code == 0xFF) {
            ++at;
            continue;
        }
        // Segments are sorted only up to SOS or EOI; from there on the bytes are appended as they
        // are.
        if (code == 0xDA || code == 0xD9) break;
        size_t len = 2;
        // TEM (0x01) and RST0 to RST7 have no length. Any other marker's two-byte length counts
        // itself, so its segment spans 2 + length bytes.
        if (code != 0x01 && (code < 0xD0 || code > 0xD7)) {
            if (at + 4 > in.size() || be16(in, at + 2) < 2) return err("JPEG: damaged marker segments");
            len += be16(in, at + 2);
            if (at + len > in.size()) return err("JPEG: damaged marker segments");
        }
        const std::string_view seg = in.substr(at, len);
        at += len;
        // An ICC segment already there is dropped, so the new profile replaces it.
        if (code == 0xE2 && seg.size() >= 4 + kIccMark.size() && seg.substr(4, kIccMark.size()) == kIccMark) continue;
        // The profile follows JFIF's APP0 and an Exif APP1, as other writers
        // place it.
        if (leading && (code == 0xE0 || code == 0xE1)) {
            head += seg;
        } else {
            // After the first segment of another kind, any later APP0/APP1 keeps its place in
            // rest.
            leading = false;
            rest += seg;
        }
    }
    std::string out = std::move(head);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view piece = profile.substr(i * kJpegIccPiece, kJpegIccPiece);
        out += "\xFF\xE2";
        // The length covers itself, the mark, the two numbering bytes and the data: at most 2 + 12
        // + 2 + 65519 = 65535.
        put_be16(out, static_cast<uint32_t>(2 + kIccMark.size() + 2 + piece.size()));
        out += kIccMark;
        out.push_back(static_cast<char>(i + 1));
        out.push_back(static_cast<char>(count));
        out += piece;
    }
    out += rest;
    out += in.substr(at);
    return out;
}

// ---------------------------------------------------------------- WebP

constexpr uint8_t kVp8xIccFlag = 0x20;

std::optional<std::string> webp_profile(Input& in) {
    std::string b;
    if (!in.read(0, 12, b) || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WEBP") != 0) return std::nullopt;
    // The RIFF size counts from byte 8, so the chunks end at 8 plus that size, or at the file's
    // end if that comes sooner.
    const uint64_t end = std::min<uint64_t>(in.size(), 8 + uint64_t{le32(b, 4)});
    bool first = true;
    for (uint64_t at = 12, walked = 0; at + 8 <= end; ++walked) {
        if (walked == kMaxWalk || !in.read(at, 8, b)) return std::nullopt;
        const std::string fourcc = b.substr(0, 4);
        const uint32_t size = le32(b, 4);
        const uint64_t body = at + 8;
        if (size > end - body) return std::nullopt;
        if (first) {
            // Only an extended file that says it has a profile has one.
            if (fourcc != "VP8X" || size < 10 || !in.read(body, 1, b)) return std::nullopt;
            if (!(static_cast<uint8_t>(b[0]) & kVp8xIccFlag)) return std::nullopt;
            first = false;
        } else if (fourcc == "ICCP") {
            if (size > kMaxIccBytes || !in.read(body, size, b)) return std::nullopt;
            return usable(std::move(b));
        } else if (fourcc == "VP8 " || fourcc == "VP8L" || fourcc == "ALPH" || fourcc == "ANIM" || fourcc == "ANMF") {
            return std::nullopt;
        }
        // Chunk bodies are padded to even length, so a 5-byte body is followed by one pad byte.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

Result<std::string> webp_with(std::string_view in, std::string_view profile) {
    const WebPData data{reinterpret_cast<const uint8_t*>(in.data()), in.size()};
    // With copy_data 0 the mux points into `in` and `profile`, so both must outlive it. Assembling
    // writes a new buffer that `out` owns until WebPDataClear.
    WebPMux* mux = WebPMuxCreate(&data, 0);
    if (!mux) return err("WebP: not a WebP file");
    const WebPData icc{reinterpret_cast<const uint8_t*>(profile.data()), profile.size()};
    WebPData out;
    WebPDataInit(&out);
    const bool ok = WebPMuxSetChunk(mux, "ICCP", &icc, 0) == WEBP_MUX_OK && WebPMuxAssemble(mux, &out) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    std::string bytes;
    if (ok) bytes.assign(reinterpret_cast<const char*>(out.bytes), out.size);
    WebPDataClear(&out);
    if (!ok) return err("WebP: the profile could not be added");
    return bytes;
}

std::optional<std::string> profile_of(Codec codec, Input& in) {
    switch (codec) {
        case Codec::Png: return png_profile(in);
        case Codec::Jpeg: return jpeg_profile(in);
        case Codec::Webp: return webp_profile(in);
        case Codec::Bmp: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> iccp_chunk(std::string_view profile) {
    // compressBound gives the worst-case size, compress2 lowers size to what it wrote, and z is
    // cut to that.
    uLongf size = compressBound(profile.size());
    std::string z(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(profile.data()),
                  profile.size(), 9) != Z_OK)
        return err("PNG: the profile could not be compressed");
    z.resize(size);
    // Chunk data is the name, its NUL, method byte 0, then the zlib stream.
    std::string data(kIccpName);
    data.push_back('\0');
    data.push_back('\0');  // zlib
    data += z;
    if (data.size() > 0x7fffffffu) return err("PNG: the profile is too large");
    return png_chunk("iCCP", data);
}

std::optional<std::string> icc_profile_of(Codec codec, std::string_view bytes) {
    MemoryInput in(bytes);
    return profile_of(codec, in);
}

std::optional<std::string> read_icc_profile(const fs::path& p) {
    auto codec = codec_for_path(p);
    // BMP and unknown extensions carry no profile.
    if (!codec || *codec == Codec::Bmp) return std::nullopt;
    // Only the part before the pixel data is read, so a file of any size may
    // be asked.
    auto fd = platform::open_regular(p, UINT64_MAX);
    if (!fd) return std::nullopt;
    auto st = platform::stat_fd(*fd);
    if (!st) return std::nullopt;
    FileInput in(*fd, st->size);
    return profile_of(*codec, in);
}

Result<std::string> with_icc_profile(Codec codec, std::string_view bytes, std::string_view profile) {
    switch (codec) {
        case Codec::Png: {
            MemoryInput in(bytes);
            std::string out;
            // This sink appends every piece to one string, so the whole result is held in memory.
            auto st = png_rewrite(in, profile, [&out](std::string_view s) -> Status {
                out += s;
                return {};
            });
            if (!st) return err(st.error());
            return out;
        }
        case Codec::Jpeg: return jpeg_with(bytes, profile);
        case Codec::Webp: return webp_with(bytes, profile);
        case Codec::Bmp: break;
    }
    return err("BMP: no colour profile is written");
}

Status embed_icc_profile(const fs::path& p, std::string_view profile, const std::function<bool()>& ending) {
    auto codec = codec_for_path(p);
    if (!codec) return err(codec.error());
    // A BMP gets no profile, and that counts as success.
    if (*codec == Codec::Bmp) return {};
    // A large result takes longer to copy than the program's end waits: the
    // copy is asked between its pieces, and its temporary goes when it stops.
    const auto write_pieces = [&ending](int out, std::string_view s) -> Status {
        constexpr size_t kPiece = 1 << 20;
        for (size_t at = 0; at < s.size(); at += kPiece) {
            // The check comes before each 1 MiB piece, so at most one more piece is written after
            // `ending` turns true.
            if (ending && ending()) return err(std::string(platform::kProgramEnding));
            const std::string_view part = s.substr(at, kPiece);
            if (auto st = platform::write_all(out, part.data(), part.size()); !st) return st;
        }
        return {};
    };
    // A PNG streams from the open file into the new one, holding only FileInput's window and 1 MiB
    // pieces.
    if (*codec == Codec::Png) {
        auto fd = platform::open_regular(p, UINT64_MAX);
        if (!fd) return err(fd.error());
        auto st = platform::stat_fd(*fd);
        if (!st) return err(st.error());
        FileInput in(*fd, st->size);
        return platform::write_file_atomic(
            p, [&](int out) { return png_rewrite(in, profile, [&](std::string_view s) { return write_pieces(out, s); }); });
    }
    // JPEG and WebP are read whole (up to kMaxDecodedBytes) and rebuilt in memory, then written in
    // pieces.
    auto bytes = platform::read_file(p, kMaxDecodedBytes);
    if (!bytes) return err(bytes.error());
    auto out = with_icc_profile(*codec, *bytes, profile);
    if (!out) return err(out.error());
    return platform::write_file_atomic(p, [&](int fd) { return write_pieces(fd, *out); });
}

}  // namespace kavo::image
