/*
 * Builds a small ICC display profile byte by byte, embeds it into existing PNG, JPEG and WebP
 * files, and reads it back out, so tests can compare what the program wrote against a known
 * profile. profile() writes the tag bodies first and the 128-byte header last, because the header
 * must hold the finished size. png_with, jpeg_with (through app2 and jpeg_insert) and webp_with
 * each splice the profile into an encoded image. png_profile, jpeg_profile and webp_profile return
 * the embedded bytes, or nothing when there are none. summary shrinks a result to a line short
 * enough for a failure message.
 */
#include "support/icc_fixtures.h"

#include <spng.h>
#include <webp/demux.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cmath>
#include <map>
#include <utility>

namespace kavo::test::icc {

namespace {

// Appends the low 16 bits of v with the high byte first and drops any higher bits, so be16(s,
// 0x12345) writes 0x23 0x45.
void be16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}
void be32(std::string& s, uint32_t v) {
    be16(s, v >> 16);
    be16(s, v & 0xffff);
}
// Each char goes through uint8_t so that bytes of 0x80 and above do not sign-extend; s must hold
// at least at + 2 bytes.
uint32_t read_be16(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 8 | static_cast<uint8_t>(s[at + 1]);
}

// Builds a 20-byte XYZType body: the signature, 4 reserved zero bytes, then each value as
// s15Fixed16, which is the value times 65536 rounded. For example, 1.0 becomes 0x00010000, and a
// negative value passes through int32_t so it lands in two's complement.
std::string xyz(double x, double y, double z) {
    std::string t = "XYZ ";
    t.append(4, '\0');
    for (double v : {x, y, z}) be32(t, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536))));
    return t;
}

// The explicit length keeps the trailing NUL in the 12-byte identifier, which the literal alone
// would drop.
constexpr std::string_view kIccMark("ICC_PROFILE\0", 12);

// `at` points at the segment's 0xFF byte and `len` is its length field. The check len >= 16 covers
// the length bytes, the identifier, and the sequence and count bytes, and it runs before the
// compare.
bool is_icc_app2(const std::string& jpeg, size_t at, uint32_t len) {
    return static_cast<uint8_t>(jpeg[at + 1]) == 0xE2 && len >= 16 && jpeg.compare(at + 4, 12, kIccMark) == 0;
}

}  // namespace

std::string profile(std::string_view description, std::string_view space, size_t extra) {
    std::string desc = "desc";
    desc.append(4, '\0');
    // The ASCII count includes the terminating NUL, so the default description of 18 characters
    // stores 19.
    be32(desc, static_cast<uint32_t>(description.size() + 1));
    desc += description;
    desc.push_back('\0');
    desc.append(4 + 4 + 2 + 1 + 67, '\0');  // no Unicode or ScriptCode text
    std::string curve = "curv";
    curve.append(4, '\0');
    be32(curve, 1);
    be16(curve, 0x01CD);  // gamma 1.8 in u8Fixed8
    std::vector<std::pair<std::string, std::string>> tags = {
        {"desc", desc},
        {"wtpt", xyz(0.9642, 1.0, 0.8249)},
        {"rXYZ", xyz(0.7977, 0.2880, 0.0)},
        {"gXYZ", xyz(0.1352, 0.7119, 0.0)},
        {"bXYZ", xyz(0.0313, 0.0001, 0.8249)},
        {"rTRC", curve},
        {"gTRC", curve},
        {"bTRC", curve},
    };
    // The private tag is filler that only makes the profile larger, for example so that it spills
    // across several JPEG segments.
    if (extra) tags.emplace_back("kavo", std::string(extra, '\x5a'));
    std::string table, data;
    // Tag data begins after the header, the 4-byte count and 12 bytes per table entry. Eight tags
    // give 228 and nine give 240; both are multiples of 4, so the padded bodies keep every offset
    // 4-aligned.
    const size_t start = 128 + 4 + 12 * tags.size();
    for (const auto& [sig, body] : tags) {
        table += sig;
        be32(table, static_cast<uint32_t>(start + data.size()));
        // The table records the unpadded size; the padding counts only toward later offsets and
        // the total size.
        be32(table, static_cast<uint32_t>(body.size()));
        data += body;
        // A 14-byte curv body gets 2 zero bytes here, while a 20-byte XYZ body gets none.
        data.append((4 - data.size() % 4) % 4, '\0');
    }
    std::string header(128, '\0');
    std::string h;
    // From byte 0 the fields are: total size including the last tag's padding, CMM type, version,
    // device class, colour space and PCS. `space` must be exactly 4 bytes or every later field
    // shifts.
    be32(h, static_cast<uint32_t>(start + data.size()));
    h += "kavo";
    be32(h, 0x02100000);
    h += "mntr";
    h += space;
    h += "XYZ ";
    header.replace(0, h.size(), h);
    header.replace(36, 4, "acsp");
    std::string d50;
    be32(d50, 0x0000F6D6);
    be32(d50, 0x00010000);
    be32(d50, 0x0000D32D);
    // Bytes 68 to 79 of the header hold the illuminant as three s15Fixed16 values.
    header.replace(68, 12, d50);
    std::string out = header;
    be32(out, static_cast<uint32_t>(tags.size()));
    return out + table + data;
}

std::string png_with(const std::string& png, std::string_view profile) {
    // compressBound sizes a worst-case buffer; compress2 then sets size to the bytes it actually
    // produced, and the resize trims the buffer to that.
    uLongf size = compressBound(profile.size());
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(profile.data()),
              profile.size(), 6);
    z.resize(size);
    // The iCCP data is the profile name, its NUL terminator, a compression-method byte of 0, and
    // then the zlib stream.
    std::string body = "Test profile";
    body.push_back('\0');
    body.push_back('\0');
    body += z;
    std::string chunk;
    be32(chunk, static_cast<uint32_t>(body.size()));
    chunk += "iCCP" + body;
    // The CRC covers the chunk type and data but not the length field, hence the +4 start and the
    // 4 + body length.
    be32(chunk, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(4 + body.size()))));
    // The PNG signature (8 bytes), the IHDR length and type (8), the IHDR data (13) and its CRC
    // (4) put the new chunk at byte 33.
    const size_t after_ihdr = 8 + 8 + 13 + 4;
    return png.substr(0, after_ihdr) + chunk + png.substr(after_ihdr);
}

std::string app2(uint8_t seq, uint8_t count, std::string_view data) {
    std::string s = "\xFF\xE2";
    // The length field counts itself but not the marker: 2 + 12 + 2 + data. The default piece of
    // 65519 therefore reaches 65535, the largest 16-bit value.
    be16(s, static_cast<uint32_t>(2 + kIccMark.size() + 2 + data.size()));
    s += kIccMark;
    s.push_back(static_cast<char>(seq));
    s.push_back(static_cast<char>(count));
    s += data;
    return s;
}

std::string jpeg_insert(const std::string& jpeg, const std::vector<std::string>& segments) {
    size_t at = 2;
    // The offset starts just after SOI. If the next marker is APP0, it is skipped whole; an APP0
    // length of 16 puts the insertion point at 2 + 2 + 16 = 20.
    if (static_cast<uint8_t>(jpeg[3]) == 0xE0) at += 2 + read_be16(jpeg, 4);
    std::string out = jpeg.substr(0, at);
    for (const auto& s : segments) out += s;
    return out + jpeg.substr(at);
}

std::string jpeg_with(const std::string& jpeg, std::string_view profile, size_t piece) {
    std::vector<std::string> segments;
    // The count rounds up: a 70000-byte profile in 65519-byte pieces gives two segments, of 65519
    // and 4481 bytes. substr clamps the last piece, and sequence numbers start at 1.
    const size_t count = (profile.size() + piece - 1) / piece;
    for (size_t i = 0; i < count; ++i)
        segments.push_back(
            app2(static_cast<uint8_t>(i + 1), static_cast<uint8_t>(count), profile.substr(i * piece, piece)));
    return jpeg_insert(jpeg, segments);
}

std::string webp_with(const std::string& webp, std::string_view profile) {
    const WebPData in{reinterpret_cast<const uint8_t*>(webp.data()), webp.size()};
    // With copy flags of 1, the mux holds its own copies of the image and the chunk. A failure at
    // any step leaves `bytes` empty.
    WebPMux* mux = WebPMuxCreate(&in, 1);
    const WebPData icc{reinterpret_cast<const uint8_t*>(profile.data()), profile.size()};
    WebPData out;
    WebPDataInit(&out);
    std::string bytes;
    if (mux && WebPMuxSetChunk(mux, "ICCP", &icc, 1) == WEBP_MUX_OK && WebPMuxAssemble(mux, &out) == WEBP_MUX_OK)
        bytes.assign(reinterpret_cast<const char*>(out.bytes), out.size);
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    return bytes;
}

std::optional<std::string> png_profile(const std::string& png) {
    spng_ctx* ctx = spng_ctx_new(0);
    std::optional<std::string> out;
    spng_iccp iccp{};
    // When libspng cannot take the buffer or finds no iCCP chunk, the result is nothing. Otherwise
    // the decompressed profile is copied out before the context is freed.
    if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_get_iccp(ctx, &iccp) == 0)
        out = std::string(iccp.profile, iccp.profile_len);
    spng_ctx_free(ctx);
    return out;
}

std::optional<std::string> jpeg_profile(const std::string& jpeg) {
    // Pieces are keyed by sequence number, so they join in numeric order whatever their file
    // order. A repeated number keeps the later piece, and the count byte is never read.
    std::map<int, std::string> pieces;
    // Each step reads one segment of marker bytes plus a self-counting length. The walk stops at
    // start-of-scan or when fewer than 4 bytes remain.
    for (size_t at = 2; at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at + 1]) != 0xDA;) {
        const uint32_t len = read_be16(jpeg, at + 2);
        // The payload starts at at + 18, past the marker, length, identifier, sequence and count
        // bytes. len - 16 removes the non-data bytes that the length counts.
        if (is_icc_app2(jpeg, at, len)) pieces[static_cast<uint8_t>(jpeg[at + 16])] = jpeg.substr(at + 18, len - 16);
        at += 2 + len;
    }
    if (pieces.empty()) return std::nullopt;
    std::string out;
    for (const auto& [seq, data] : pieces) out += data;
    return out;
}

std::string summary(const std::optional<std::string>& profile) {
    if (!profile) return "none";
    const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(profile->data()), profile->size());
    return std::to_string(profile->size()) + " bytes, CRC " + std::to_string(crc);
}

std::vector<size_t> jpeg_icc_segment_lengths(const std::string& jpeg) {
    std::vector<size_t> out;
    for (size_t at = 2; at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at + 1]) != 0xDA;) {
        const uint32_t len = read_be16(jpeg, at + 2);
        // This records the raw length field, so a full 65519-byte piece reads as 65535.
        if (is_icc_app2(jpeg, at, len)) out.push_back(len);
        at += 2 + len;
    }
    return out;
}

std::optional<std::string> webp_profile(const std::string& webp) {
    const WebPData data{reinterpret_cast<const uint8_t*>(webp.data()), webp.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return std::nullopt;
    std::optional<std::string> out;
    WebPChunkIterator it;
    // Only a file whose VP8X flags announce a profile is searched, and chunk number 1 is the first
    // ICCP chunk. The iterator is released only when GetChunk filled it.
    if ((WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) && WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
        out = std::string(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(demux);
    return out;
}

}  // namespace kavo::test::icc
