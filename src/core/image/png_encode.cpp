// PNG writing of our own on zlib: adaptive row filters, and the rows
// compressed in parallel strips that join into one zlib stream.
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/image/byte_order.h"
#include "core/image/encode.h"
#include "core/image/parallel.h"

namespace kavo::image {

PngPreset png_preset_for(uint8_t c) {
    if (c == 0) return PngPreset::Fast;
    if (c == 2) return PngPreset::Best;
    return PngPreset::Default;
}

namespace {

// Appends a complete chunk (length, type, data, CRC).
void chunk(std::string& out, const char type[4], const uint8_t* data, size_t size) {
    put_be32(out, static_cast<uint32_t>(size));
    out.append(type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (size) {
        out.append(reinterpret_cast<const char*>(data), size);
        crc = crc32_z(crc, data, size);
    }
    put_be32(out, static_cast<uint32_t>(crc));
}

// Paeth predictor in branch-free form (p - a = b - c, p - b = a - c,
// p - c = a + b - 2c), so the loops below vectorise.
inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int ab = pa <= pb ? a : b;
    const int pab = pa <= pb ? pa : pb;
    return pab <= pc ? ab : c;
}

inline uint32_t mag(uint8_t v) {
    const int s = static_cast<int8_t>(v);
    return static_cast<uint32_t>(s < 0 ? -s : s);
}

// Filters one row with each of the five filters and keeps the one whose
// bytes, read as signed values, have the smallest sum of magnitudes (the
// usual adaptive heuristic). `out` receives the filter byte and the row.
class RowFilter {
public:
    RowFilter(size_t row_bytes, int bpp) : n_(row_bytes), bpp_(bpp), scratch_(4 * row_bytes), zero_(row_bytes, 0) {}

    void run(const uint8_t* __restrict cur, const uint8_t* __restrict prev, uint8_t* __restrict out) {
        const size_t n = n_;
        const size_t bpp = static_cast<size_t>(bpp_);
        if (!prev) prev = zero_.data();
        uint8_t* __restrict sub = scratch_.data();
        uint8_t* __restrict up = sub + n;
        uint8_t* __restrict avg = up + n;
        uint8_t* __restrict pae = avg + n;
        uint32_t c_none = 0, c_sub = 0, c_up = 0, c_avg = 0, c_pae = 0;
        for (size_t i = 0; i < bpp && i < n; ++i) {
            const int b = prev[i];
            sub[i] = cur[i];
            up[i] = static_cast<uint8_t>(cur[i] - b);
            avg[i] = static_cast<uint8_t>(cur[i] - (b >> 1));
            pae[i] = static_cast<uint8_t>(cur[i] - b);
            c_none += mag(cur[i]);
            c_sub += mag(sub[i]);
            c_up += mag(up[i]);
            c_avg += mag(avg[i]);
            c_pae += mag(pae[i]);
        }
        for (size_t i = bpp; i < n; ++i) {
            const int x = cur[i], a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
            const uint8_t fs = static_cast<uint8_t>(x - a), fu = static_cast<uint8_t>(x - b),
                          fa = static_cast<uint8_t>(x - ((a + b) >> 1)), fp = static_cast<uint8_t>(x - paeth(a, b, c));
            sub[i] = fs;
            up[i] = fu;
            avg[i] = fa;
            pae[i] = fp;
            c_none += mag(static_cast<uint8_t>(x));
            c_sub += mag(fs);
            c_up += mag(fu);
            c_avg += mag(fa);
            c_pae += mag(fp);
        }
        const uint8_t* cand[5] = {cur, sub, up, avg, pae};
        const uint64_t cost[5] = {c_none, c_sub, c_up, c_avg, c_pae};
        int best = 0;
        for (int f = 1; f < 5; ++f)
            if (cost[f] < cost[best]) best = f;
        out[0] = static_cast<uint8_t>(best);
        std::memcpy(out + 1, cand[best], n);
    }

private:
    size_t n_;
    int bpp_;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> zero_;
};

int zlib_level(PngPreset p) {
    switch (p) {
        case PngPreset::Fast: return 1;
        case PngPreset::Default: return 6;
        case PngPreset::Best: return 9;
    }
    return 6;
}

struct Strip {
    std::string body;  // the compressed piece, one IDAT chunk's data
    uLong crc = 0;     // the chunk's CRC (type and data)
    uLong adler = 1;   // Adler-32 of the uncompressed piece
    size_t raw_size = 0;
    std::string error;
    bool source_failed = false;  // `error` is the row source's own text
};

constexpr size_t kWindow = 32768;

// How many rows a strip that starts at r0 filters for its dictionary: the
// rows that make up the 32 KiB before it.
uint32_t dictionary_rows(uint32_t r0, size_t line) {
    return static_cast<uint32_t>(std::min<size_t>(r0, (kWindow + line - 1) / line));
}

// The first row a strip starting at r0 reads: its dictionary rows and the
// row above them, which their filters look at.
uint32_t context_start(uint32_t r0, size_t line) {
    const uint32_t back = dictionary_rows(r0, line);
    return r0 - back - (r0 > back ? 1 : 0);
}

// The rows of one strip: row y of the picture lies at
// base + (y - first) · row_bytes.
struct StripRows {
    const uint8_t* base = nullptr;
    uint32_t first = 0;
    std::unique_ptr<uint8_t[]> owned;
};

// Where strips get their rows. rows() is called on the compressing threads,
// once per strip, for the strips in the order they are handed out.
class StripSource {
public:
    virtual ~StripSource() = default;
    // Rows [from, r1): the strip's own rows [r0, r1) and the rows above
    // them that its filters and dictionary read.
    virtual Result<StripRows> rows(uint32_t from, uint32_t r0, uint32_t r1) = 0;
};

// A picture that is in memory as a whole.
class WholeSource final : public StripSource {
public:
    explicit WholeSource(const uint8_t* px) : px_(px) {}
    Result<StripRows> rows(uint32_t, uint32_t, uint32_t) override { return StripRows{px_, 0, nullptr}; }

private:
    const uint8_t* px_;
};

// Rows supplied in order by a caller: each strip reads its own rows when
// the strip before it has read its, takes the rows above it from the copy
// that strip left, and completes them all on its own thread.
class StreamSource final : public StripSource {
public:
    StreamSource(const PngRows& src, size_t row_bytes, size_t line)
        : src_(src), row_bytes_(row_bytes), keep_(dictionary_rows(0xffffffffu, line) + 1) {}

    Result<StripRows> rows(uint32_t from, uint32_t r0, uint32_t r1) override {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(r1 - from) * row_bytes_]);
        {
            std::unique_lock lk(m_);
            cv_.wait(lk, [&] { return next_ == r0 || !error_.empty(); });
            if (!error_.empty()) return err(error_);
            if (r0 > from)
                std::memcpy(buf.get(), carry_.data() + static_cast<size_t>(from - carry_first_) * row_bytes_,
                            static_cast<size_t>(r0 - from) * row_bytes_);
            uint8_t* own = buf.get() + static_cast<size_t>(r0 - from) * row_bytes_;
            if (auto st = src_.read(r0, r1, own); !st) {
                error_ = st.error();
                cv_.notify_all();
                return err(error_);
            }
            // The rows as read, before completing: the next strip completes
            // its copy of them itself.
            const uint32_t k = std::min<uint32_t>(keep_, r1 - from);
            carry_first_ = r1 - k;
            carry_.assign(buf.get() + static_cast<size_t>(carry_first_ - from) * row_bytes_,
                          buf.get() + static_cast<size_t>(r1 - from) * row_bytes_);
            next_ = r1;
        }
        cv_.notify_all();
        if (src_.complete) src_.complete(from, r1, buf.get());
        const uint8_t* base = buf.get();
        return StripRows{base, from, std::move(buf)};
    }

private:
    const PngRows& src_;
    size_t row_bytes_;
    uint32_t keep_;
    std::mutex m_;
    std::condition_variable cv_;
    uint32_t next_ = 0;
    std::vector<uint8_t> carry_;
    uint32_t carry_first_ = 0;
    std::string error_;
};

// Compresses rows [r0, r1) as a piece of one raw deflate stream. Pieces
// before the last end on a byte boundary (sync flush), so they concatenate;
// each starts with the 32 KiB that precede it as its dictionary, so the
// compression barely suffers from the split. Rows are filtered one at a
// time straight into the compressor: no filtered copy of the strip exists.
Strip compress_strip(const StripRows& px, size_t row_bytes, int bpp, uint32_t r0, uint32_t r1, int level, bool first,
                     bool last) {
    Strip s;
    const size_t line = row_bytes + 1;
    RowFilter filter(row_bytes, bpp);
    auto row_at = [&](uint32_t y) { return px.base + static_cast<size_t>(y - px.first) * row_bytes; };
    auto filter_row = [&](uint32_t y, uint8_t* out) { filter.run(row_at(y), y ? row_at(y - 1) : nullptr, out); };
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
        s.error = "zlib initialisation failed";
        return s;
    }
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};
    if (r0 > 0) {
        const uint32_t back = dictionary_rows(r0, line);
        std::vector<uint8_t> dict(static_cast<size_t>(back) * line);
        for (uint32_t k = 0; k < back; ++k) filter_row(r0 - back + k, dict.data() + k * line);
        const size_t take = std::min(dict.size(), kWindow);
        deflateSetDictionary(&z, dict.data() + dict.size() - take, static_cast<uInt>(take));
    }
    std::vector<uint8_t> row(line);
    std::string& body = s.body;
    if (first) body.append("\x78\x01", 2);  // zlib header: 32 KiB window, fastest
    if (first && level >= 6) body[1] = level >= 9 ? '\xDA' : '\x9C';
    size_t at = body.size();
    body.resize(at + std::max<size_t>(64 << 10, line));
    int rc = Z_OK;
    for (uint32_t y = r0; y < r1; ++y) {
        filter_row(y, row.data());
        s.adler = adler32_z(s.adler, row.data(), line);
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(line);
        const int flush = y + 1 < r1 ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            if (body.size() - at < (16u << 10)) body.resize(body.size() * 2);
            z.next_out = reinterpret_cast<Bytef*>(body.data() + at);
            const size_t room = std::min<size_t>(body.size() - at, 1u << 30);
            z.avail_out = static_cast<uInt>(room);
            rc = deflate(&z, flush);
            at += room - z.avail_out;
            if (rc == Z_STREAM_ERROR) {
                s.error = "zlib stream error";
                return s;
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
        }
    }
    body.resize(at);
    s.raw_size = static_cast<size_t>(r1 - r0) * line;
    s.crc = crc32_z(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4), reinterpret_cast<const Bytef*>(body.data()),
                    body.size());
    return s;
}

class Sink {
public:
    virtual ~Sink() = default;
    virtual Status put(const std::string& bytes) = 0;
};

class FdSink : public Sink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    Status put(const std::string& b) override { return write_all(fd_, b.data(), b.size()); }

private:
    int fd_;
};

class StringSink : public Sink {
public:
    Status put(const std::string& b) override {
        out.append(b);
        return {};
    }
    std::string out;
};

Status png_to(Sink& sink, StripSource& source, uint32_t w, uint32_t h, int ch, PngPreset preset,
              std::string_view iccp = {}) {
    if (ch != 3 && ch != 4) return err("PNG: unsupported channel count");
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return err("PNG: invalid image size");
    const size_t row_bytes = static_cast<size_t>(w) * ch;
    const int level = zlib_level(preset);

    std::string head("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr += {8, static_cast<char>(ch == 4 ? 6 : 2), 0, 0, 0};
    chunk(head, "IHDR", reinterpret_cast<const uint8_t*>(ihdr.data()), ihdr.size());
    head += iccp;
    if (auto st = sink.put(head); !st) return st;

    // Strips of about 512 KiB of pixels: small enough that the strips in
    // flight cost little memory, large enough that the dictionary set-up and
    // the flush at each end cost little size. Smaller pictures are cut into
    // enough strips for every core, down to 64 KiB each.
    const unsigned workers = worker_count();
    const size_t line = row_bytes + 1;
    size_t rows = std::max<size_t>(1, (512u << 10) / line);
    if (h / rows < 2 * workers)
        rows = std::max<size_t>({1, (64u << 10) / line, (h + 2 * workers - 1) / (2 * workers)});
    rows = std::min<size_t>(rows, h);
    const size_t count = (h + rows - 1) / rows;

    std::vector<std::optional<Strip>> done(count);
    std::mutex m;
    std::condition_variable cv;
    size_t next = 0, written = 0;
    bool stop = false;
    // Workers stay at most a few strips ahead of the writer, which bounds
    // the compressed data held in memory.
    const size_t ahead = static_cast<size_t>(workers) + 2;
    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::unique_lock lk(m);
                cv.wait(lk, [&] { return stop || next >= count || next < written + ahead; });
                if (stop || next >= count) return;
                i = next++;
            }
            const uint32_t r0 = static_cast<uint32_t>(i * rows);
            const uint32_t r1 = static_cast<uint32_t>(std::min<size_t>(h, (i + 1) * rows));
            Strip s;
            if (auto px = source.rows(context_start(r0, line), r0, r1); !px) {
                s.error = px.error();
                s.source_failed = true;
            } else {
                s = compress_strip(*px, row_bytes, ch, r0, r1, level, i == 0, i + 1 == count);
            }
            {
                std::lock_guard lk(m);
                done[i] = std::move(s);
            }
            cv.notify_all();
        }
    };
    const size_t nthreads = std::min<size_t>(workers, count);
    std::vector<std::thread> pool;
    for (size_t t = 0; t < nthreads; ++t) pool.emplace_back(work);
    Status result;
    uLong adler = 1;
    for (size_t i = 0; i < count; ++i) {
        Strip s;
        {
            std::unique_lock lk(m);
            cv.wait(lk, [&] { return done[i].has_value(); });
            s = std::move(*done[i]);
            done[i].reset();
            written = i + 1;
        }
        cv.notify_all();
        if (!s.error.empty()) {
            result = err(s.source_failed ? s.error : fmt::format("PNG: {}", s.error));
            break;
        }
        adler = i == 0 ? s.adler : adler32_combine(adler, s.adler, static_cast<z_off_t>(s.raw_size));
        if (s.body.size() > 0x7fffffffu) {
            result = err("PNG: a compressed piece exceeds the chunk size limit");
            break;
        }
        std::string head_bytes;
        put_be32(head_bytes, static_cast<uint32_t>(s.body.size()));
        head_bytes += "IDAT";
        std::string crc_bytes;
        put_be32(crc_bytes, static_cast<uint32_t>(s.crc));
        if (auto st = sink.put(head_bytes); !st) {
            result = st;
            break;
        }
        if (auto st = sink.put(s.body); !st) {
            result = st;
            break;
        }
        if (auto st = sink.put(crc_bytes); !st) {
            result = st;
            break;
        }
    }
    {
        std::lock_guard lk(m);
        stop = true;
    }
    cv.notify_all();
    for (auto& t : pool) t.join();
    if (!result) return result;

    std::string tail;
    std::string ad;
    put_be32(ad, static_cast<uint32_t>(adler));
    chunk(tail, "IDAT", reinterpret_cast<const uint8_t*>(ad.data()), ad.size());
    chunk(tail, "IEND", nullptr, 0);
    return sink.put(tail);
}

}  // namespace

Status write_png(int fd, const uint8_t* px, uint32_t w, uint32_t h, int ch, PngPreset preset, std::string_view iccp) {
    FdSink sink(fd);
    WholeSource source(px);
    return png_to(sink, source, w, h, ch, preset, iccp);
}

Status write_png_rows(int fd, uint32_t w, uint32_t h, int ch, PngPreset preset, const PngRows& rows) {
    FdSink sink(fd);
    const size_t row_bytes = static_cast<size_t>(w) * ch;
    StreamSource source(rows, row_bytes, row_bytes + 1);
    return png_to(sink, source, w, h, ch, preset);
}

Result<std::string> encode_png(const uint8_t* px, uint32_t w, uint32_t h, int ch, PngPreset preset) {
    StringSink sink;
    WholeSource source(px);
    if (auto st = png_to(sink, source, w, h, ch, preset); !st) return err(st.error());
    return std::move(sink.out);
}

}  // namespace kavo::image
