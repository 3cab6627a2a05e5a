// PNG reading with libspng. The output layout follows the header and the
// transparency chunk: a palette becomes RGB, or RGBA when it carries tRNS; a
// grey or RGB image with a tRNS colour key gains an alpha channel; grey below
// 8 bits is scaled up to 8 bits. Samples keep their 8 or 16 bits.
#include <spng.h>
#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/image/byte_order.h"
#include "core/image/codecs.h"

namespace kavo::image::detail {

namespace {

struct Ctx {
    spng_ctx* ctx = spng_ctx_new(0);
    ~Ctx() { spng_ctx_free(ctx); }
};

std::string png_error(int rc) { return fmt::format("PNG: {}", spng_strerror(rc)); }

// Ancillary chunks (text, profiles) are skipped by us anyway; these bounds
// keep a hostile file from making the decoder buffer gigabytes of them.
constexpr size_t kChunkLimit = 64u << 20;
constexpr size_t kCacheLimit = 128u << 20;

struct Plan {
    Header header;
    int fmt = SPNG_FMT_PNG;
    int flags = 0;
    bool interlaced = false;
};

Result<Plan> open_plan(Ctx& c, const Source& src) {
    if (!c.ctx) return err("PNG: out of memory");
    spng_set_chunk_limits(c.ctx, kChunkLimit, kCacheLimit);
    // Width and height are bounded by our own allowance, not the library's.
    spng_set_image_limits(c.ctx, 0x7fffffffu, 0x7fffffffu);
    int rc = src.file ? spng_set_png_file(c.ctx, src.file)
                      : spng_set_png_buffer(c.ctx, src.bytes.data(), src.bytes.size());
    if (rc) return err(png_error(rc));
    spng_ihdr ihdr{};
    if ((rc = spng_get_ihdr(c.ctx, &ihdr))) return err(png_error(rc));
    Plan plan;
    plan.header.width = ihdr.width;
    plan.header.height = ihdr.height;
    const bool wide = ihdr.bit_depth == 16;
    plan.header.depth = wide ? Depth::U16 : Depth::U8;
    plan.interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    // Asking for any chunk makes libspng read every chunk before the image
    // data, so a file damaged or cut short there fails here whatever its
    // colour type (the library ignores tRNS where the type carries alpha).
    spng_trns trns{};
    bool has_trns = false;
    rc = spng_get_trns(c.ctx, &trns);
    if (rc == 0)
        has_trns = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
                   ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    else if (rc != SPNG_ECHUNKAVAIL)
        return err(png_error(rc));
    if (has_trns) plan.flags = SPNG_DECODE_TRNS;
    switch (ihdr.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            plan.header.layout = has_trns ? Layout::GreyAlpha : Layout::Grey;
            if (wide)
                plan.fmt = has_trns ? SPNG_FMT_GA16 : SPNG_FMT_PNG;
            else
                plan.fmt = has_trns ? SPNG_FMT_GA8 : SPNG_FMT_G8;
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            plan.header.layout = has_trns ? Layout::Rgba : Layout::Rgb;
            if (wide)
                plan.fmt = has_trns ? SPNG_FMT_RGBA16 : SPNG_FMT_PNG;
            else
                plan.fmt = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
            break;
        case SPNG_COLOR_TYPE_INDEXED:
            plan.header.layout = has_trns ? Layout::Rgba : Layout::Rgb;
            plan.header.depth = Depth::U8;
            plan.fmt = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
            break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            plan.header.layout = Layout::GreyAlpha;
            plan.fmt = SPNG_FMT_PNG;  // already the layout we want, in host order
            break;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            plan.header.layout = Layout::Rgba;
            plan.fmt = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
            break;
        default: return err("PNG: invalid colour type");
    }
    return plan;
}


// The common case, 8-bit RGB or RGBA without interlacing and without tRNS
// (every engine result, every file we write ourselves), is read by a
// streaming reader of our own: inflating row by row and undoing the filters
// with loops the compiler vectorises is about twice as fast as the general
// decoder, and rows are converted to the wanted form as they come. Anything
// else, and anything unusual before the image data, goes to libspng.
class ByteReader {
public:
    explicit ByteReader(const Source& s) : src_(s) {}
    // Reads exactly n bytes; false at the end of the data.
    bool read(void* out, size_t n) {
        if (src_.file) return std::fread(out, 1, n, src_.file) == n;
        if (src_.bytes.size() - pos_ < n) return false;
        std::memcpy(out, src_.bytes.data() + pos_, n);
        pos_ += n;
        return true;
    }
    bool skip(uint64_t n) {
        if (src_.file) {
            if (n > 0x7fffffff) return false;
            return std::fseek(src_.file, static_cast<long>(n), SEEK_CUR) == 0;
        }
        if (src_.bytes.size() - pos_ < n) return false;
        pos_ += static_cast<size_t>(n);
        return true;
    }
    void rewind() {
        if (src_.file)
            std::rewind(src_.file);
        else
            pos_ = 0;
    }

private:
    Source src_;
    size_t pos_ = 0;
};

// Undoes one row's filter. The channels of a pixel form independent
// chains (each byte depends on the byte one pixel to its left), so pixels
// are processed whole, with the channels side by side.
template <size_t Bpp>
void unfilter_px(uint8_t filter, uint8_t* __restrict cur, const uint8_t* __restrict prev, size_t n) {
    switch (filter) {
        case 0: break;
        case 1:
            for (size_t i = Bpp; i < n; i += Bpp)
#pragma GCC unroll 4
                for (size_t k = 0; k < Bpp; ++k) cur[i + k] = static_cast<uint8_t>(cur[i + k] + cur[i + k - Bpp]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) cur[i] = static_cast<uint8_t>(cur[i] + prev[i]);
            break;
        case 3:
            for (size_t k = 0; k < Bpp; ++k) cur[k] = static_cast<uint8_t>(cur[k] + (prev[k] >> 1));
            for (size_t i = Bpp; i < n; i += Bpp)
#pragma GCC unroll 4
                for (size_t k = 0; k < Bpp; ++k)
                    cur[i + k] = static_cast<uint8_t>(cur[i + k] + ((cur[i + k - Bpp] + prev[i + k]) >> 1));
            break;
        case 4: {
            int a[Bpp], c[Bpp];
            for (size_t k = 0; k < Bpp; ++k) {
                cur[k] = static_cast<uint8_t>(cur[k] + prev[k]);
                a[k] = cur[k];
                c[k] = prev[k];
            }
            for (size_t i = Bpp; i < n; i += Bpp)
#pragma GCC unroll 4
                for (size_t k = 0; k < Bpp; ++k) {
                    const int b = prev[i + k];
                    const int pa = std::abs(b - c[k]), pb = std::abs(a[k] - c[k]), pc = std::abs(a[k] + b - 2 * c[k]);
                    const int ab = pa <= pb ? a[k] : b;
                    const int pab = pa <= pb ? pa : pb;
                    const int pred = pab <= pc ? ab : c[k];
                    const uint8_t v = static_cast<uint8_t>(cur[i + k] + pred);
                    cur[i + k] = v;
                    a[k] = v;
                    c[k] = b;
                }
            break;
        }
    }
}

void unfilter(uint8_t filter, uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp) {
    if (bpp == 3)
        unfilter_px<3>(filter, cur, prev, n);
    else
        unfilter_px<4>(filter, cur, prev, n);
}

Status check_limit(uint32_t w, uint32_t h, uint64_t bpp, RowLimit limit) {
    return check_decode_limit(w, limit == RowLimit::Picture ? h : std::min(h, kBandRows), bpp);
}

// The streaming reader. Inflating and unfiltering each take about half of
// the time; they run on two threads, the inflating one handing blocks of
// rows through a small ring to the one that asks for rows.
class FastRows final : public RowStream {
public:
    // nullopt: not the simple kind; the caller starts over with libspng.
    static std::optional<Result<std::unique_ptr<RowStream>>> open(const Source& src, Want want, RowLimit limit);
    ~FastRows() override {
        stop();
        if (z_ready_) inflateEnd(&z_);
    }
    Status read(uint8_t* dst, uint32_t rows) override;

private:
    explicit FastRows(const Source& src) : in_(src) {}
    Result<bool> refill();
    std::string inflate_into(uint8_t* out, size_t size);
    void produce();
    void stop();
    Status fail(std::string e) {
        error_ = std::move(e);
        stop();
        return err(error_);
    }
    Status check_end();

    ByteReader in_;
    size_t bpp_ = 3, row_bytes_ = 0, line_ = 0, rows_per_block_ = 1;
    uint32_t idat_left_ = 0;
    z_stream z_{};
    bool z_ready_ = false;
    std::vector<uint8_t> buf_;
    uLong chunk_crc_ = 0;
    bool stream_end_ = false;

    struct Slot {
        std::vector<uint8_t> data;
        size_t rows = 0;
        bool full = false;
        std::string error;
    };
    static constexpr size_t kSlots = 4;
    Slot slots_[kSlots];
    std::mutex m_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    std::thread producer_;

    // The side that hands rows out.
    bool started_ = false;
    size_t slot_ = 0, row_in_slot_ = 0;
    uint32_t y_ = 0;
    std::vector<uint8_t> zero_, carry_;  // carry_: the last row of a handed-back block
    const uint8_t* prev_ = nullptr;
    std::string error_;
};

std::optional<Result<std::unique_ptr<RowStream>>> FastRows::open(const Source& src, Want want, RowLimit limit) {
    std::unique_ptr<FastRows> self(new FastRows(src));
    ByteReader& in = self->in_;
    uint8_t head[8 + 8 + 13 + 4];
    if (!in.read(head, sizeof head)) return std::nullopt;
    if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return std::nullopt;
    if (crc32(0, head + 12, 17) != be32(head + 29)) return std::nullopt;
    const uint8_t* ih = head + 16;
    const uint32_t w = be32(ih), h = be32(ih + 4);
    const uint8_t depth = ih[8], ct = ih[9];
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu || depth != 8 || (ct != 2 && ct != 6) || ih[10] != 0 ||
        ih[11] != 0 || ih[12] != 0)
        return std::nullopt;
    // Chunks before the image data: ancillary ones are skipped; tRNS, a
    // misplaced or unknown critical chunk, or a damaged length go to libspng.
    for (;;) {
        uint8_t ch[8];
        if (!in.read(ch, 8)) return std::nullopt;
        const uint32_t len = be32(ch);
        if (len > 0x7fffffffu) return std::nullopt;
        if (std::memcmp(ch + 4, "IDAT", 4) == 0) {
            self->idat_left_ = len;
            break;
        }
        if (std::memcmp(ch + 4, "tRNS", 4) == 0) return std::nullopt;
        if ((ch[4] & 0x20) == 0 && std::memcmp(ch + 4, "PLTE", 4) != 0) return std::nullopt;
        if (!in.skip(static_cast<uint64_t>(len) + 4)) return std::nullopt;
    }
    const Layout native = ct == 6 ? Layout::Rgba : Layout::Rgb;
    self->bpp_ = ct == 6 ? 4 : 3;
    if (auto st = check_limit(w, h, self->bpp_, limit); !st) return Result<std::unique_ptr<RowStream>>(err(st.error()));

    self->width = w;
    self->height = h;
    self->decoded_layout = native;
    self->channels = image::channels(want == Want::Rgb8 ? Layout::Rgb : want == Want::Rgba8 ? Layout::Rgba : native);
    self->row_bytes_ = static_cast<size_t>(w) * self->bpp_;
    self->line_ = self->row_bytes_ + 1;
    self->rows_per_block_ = std::max<size_t>(1, (256u << 10) / self->line_);
    if (inflateInit(&self->z_) != Z_OK) return Result<std::unique_ptr<RowStream>>(err("PNG: out of memory"));
    self->z_ready_ = true;
    self->buf_.resize(256 << 10);
    self->chunk_crc_ = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
    for (auto& sl : self->slots_) sl.data.resize(self->rows_per_block_ * self->line_);
    self->zero_.assign(self->line_, 0);
    self->carry_.resize(self->line_);
    self->prev_ = self->zero_.data();
    return Result<std::unique_ptr<RowStream>>(std::unique_ptr<RowStream>(std::move(self)));
}

// Refills the input from the IDAT chunks; false when they are exhausted.
Result<bool> FastRows::refill() {
    while (idat_left_ == 0) {
        uint8_t crc[4], ch[8];
        if (!in_.read(crc, 4)) return err("PNG: unexpected end of file");
        if (be32(crc) != static_cast<uint32_t>(chunk_crc_)) return err("PNG: IDAT chunk CRC mismatch");
        if (!in_.read(ch, 8)) return err("PNG: unexpected end of file");
        if (std::memcmp(ch + 4, "IDAT", 4) != 0) return false;
        idat_left_ = be32(ch);
        if (idat_left_ > 0x7fffffffu) return err("PNG: invalid chunk length");
        chunk_crc_ = crc32(0, ch + 4, 4);
    }
    const size_t n = std::min<size_t>(idat_left_, buf_.size());
    if (!in_.read(buf_.data(), n)) return err("PNG: unexpected end of file");
    chunk_crc_ = crc32_z(chunk_crc_, buf_.data(), n);
    idat_left_ -= static_cast<uint32_t>(n);
    z_.next_in = buf_.data();
    z_.avail_in = static_cast<uInt>(n);
    return true;
}

// Inflates exactly `size` bytes into `out`; an error text on failure.
std::string FastRows::inflate_into(uint8_t* out, size_t size) {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(size);
    while (z_.avail_out > 0) {
        if (z_.avail_in == 0) {
            if (stream_end_) return "PNG: the image data ends early";
            auto more = refill();
            if (!more) return more.error();
            if (!*more) return "PNG: the image data ends early";
        }
        const int rc = inflate(&z_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            stream_end_ = true;
            if (z_.avail_out > 0) return "PNG: the image data ends early";
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return fmt::format("PNG: damaged image data ({})", z_.msg ? z_.msg : "inflate error");
        }
    }
    return {};
}

void FastRows::produce() {
    size_t slot = 0;
    for (uint32_t y = 0; y < height;) {
        Slot& sl = slots_[slot];
        {
            std::unique_lock lk(m_);
            cv_.wait(lk, [&] { return !sl.full || cancelled_; });
            if (cancelled_) return;
        }
        const size_t rows = std::min<size_t>(rows_per_block_, height - y);
        std::string e = inflate_into(sl.data.data(), rows * line_);
        {
            std::lock_guard lk(m_);
            sl.rows = rows;
            sl.error = std::move(e);
            sl.full = true;
        }
        cv_.notify_all();
        if (!sl.error.empty()) return;
        y += static_cast<uint32_t>(rows);
        slot = (slot + 1) % kSlots;
    }
}

void FastRows::stop() {
    {
        std::lock_guard lk(m_);
        cancelled_ = true;
    }
    cv_.notify_all();
    if (producer_.joinable()) producer_.join();
}

Status FastRows::read(uint8_t* dst, uint32_t rows) {
    if (!error_.empty()) return err(error_);
    if (rows > height - y_) return fail("PNG: read past the last row");
    if (rows > 0 && !started_) {
        started_ = true;
        producer_ = std::thread([this] { produce(); });
    }
    const size_t out_row = static_cast<size_t>(width) * channels;
    while (rows > 0) {
        Slot& sl = slots_[slot_];
        {
            std::unique_lock lk(m_);
            cv_.wait(lk, [&] { return sl.full; });
        }
        if (!sl.error.empty()) return fail(sl.error);
        for (; row_in_slot_ < sl.rows && rows > 0; ++row_in_slot_, --rows, ++y_, dst += out_row) {
            uint8_t* cur = sl.data.data() + row_in_slot_ * line_;
            if (cur[0] > 4) return fail("PNG: invalid filter type");
            unfilter(cur[0], cur + 1, prev_ + 1, row_bytes_, bpp_);
            const uint8_t* s = cur + 1;
            uint8_t* d = dst;
            if (static_cast<size_t>(channels) == bpp_) {
                std::memcpy(d, s, row_bytes_);
            } else if (channels == 4) {
                for (uint32_t x = 0; x < width; ++x, s += 3, d += 4) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = 255;
                }
            } else {
                for (uint32_t x = 0; x < width; ++x, s += 4, d += 3) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                }
            }
            prev_ = cur;
        }
        if (row_in_slot_ == sl.rows) {
            // The slot is handed back; its last row stays needed as "previous".
            std::memcpy(carry_.data(), prev_, line_);
            prev_ = carry_.data();
            {
                std::lock_guard lk(m_);
                sl.full = false;
            }
            cv_.notify_all();
            row_in_slot_ = 0;
            slot_ = (slot_ + 1) % kSlots;
        }
    }
    if (y_ == height && started_ && producer_.joinable()) {
        producer_.join();  // it ends once it has inflated the last row
        return check_end();
    }
    return {};
}

// The checksum at the end of the compressed data is verified when it is
// there; a picture that is complete without it is accepted.
Status FastRows::check_end() {
    while (!stream_end_) {
        uint8_t sink[64];
        z_.next_out = sink;
        z_.avail_out = sizeof sink;
        if (z_.avail_in == 0) {
            auto more = refill();
            if (!more || !*more) break;
        }
        const int rc = inflate(&z_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return fail(fmt::format("PNG: damaged image data ({})", z_.msg ? z_.msg : "inflate error"));
        if (z_.avail_out == 0) break;  // more data than the picture needs: ignored
    }
    return {};
}

// Everything else that is not interlaced: libspng's progressive decoder,
// one row per call, in the same form its whole-picture decoding gives.
class SpngRows final : public RowStream {
public:
    static Result<std::unique_ptr<RowStream>> open(const Source& src, Want want, RowLimit limit);
    Status read(uint8_t* dst, uint32_t rows) override;

private:
    Ctx c_;
    size_t row_size_ = 0;
    bool convert_ = false;  // 16-bit rows, reduced by our own rounding
    Layout layout_ = Layout::Rgb;
    Depth depth_ = Depth::U8;
    std::vector<uint8_t> row_;
    uint32_t y_ = 0;
    std::string error_;
};

Result<std::unique_ptr<RowStream>> SpngRows::open(const Source& src, Want want, RowLimit limit) {
    auto self = std::make_unique<SpngRows>();
    auto plan = open_plan(self->c_, src);
    if (!plan) return err(plan.error());
    if (plan->interlaced) return std::unique_ptr<RowStream>();
    const Header& h = plan->header;
    const uint64_t bpp = static_cast<uint64_t>(image::channels(h.layout)) * bytes_per_sample(h.depth);
    if (auto st = check_limit(h.width, h.height, bpp, limit); !st) return err(st.error());
    int fmt = plan->fmt;
    if (h.depth == Depth::U8) {
        fmt = want == Want::Rgb8 ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    } else {
        self->convert_ = true;
        self->layout_ = h.layout;
        self->depth_ = h.depth;
    }
    size_t size = 0;
    int rc = spng_decoded_image_size(self->c_.ctx, fmt, &size);
    if (rc) return err(png_error(rc));
    self->row_size_ = size / h.height;
    if (self->row_size_ * h.height != size) return err("PNG: unexpected decoded size");
    rc = spng_decode_image(self->c_.ctx, nullptr, 0, fmt, plan->flags | SPNG_DECODE_PROGRESSIVE);
    if (rc) return err(png_error(rc));
    if (self->convert_) self->row_.resize(self->row_size_);
    self->width = h.width;
    self->height = h.height;
    self->channels = want == Want::Rgb8 ? 3 : 4;
    self->decoded_layout = h.layout;
    return std::unique_ptr<RowStream>(std::move(self));
}

Status SpngRows::read(uint8_t* dst, uint32_t rows) {
    if (!error_.empty()) return err(error_);
    if (rows > height - y_) {
        error_ = "PNG: read past the last row";
        return err(error_);
    }
    const size_t out_row = static_cast<size_t>(width) * channels;
    for (; rows > 0; --rows, ++y_, dst += out_row) {
        uint8_t* target = convert_ ? row_.data() : dst;
        const int rc = spng_decode_row(c_.ctx, target, row_size_);
        // The call that decodes the last row answers "end of image".
        if (rc != 0 && !(rc == SPNG_EOI && y_ + 1 == height)) {
            error_ = png_error(rc);
            return err(error_);
        }
        if (convert_) convert_to8(row_.data(), layout_, depth_, width, dst, channels);
    }
    return {};
}

}  // namespace

Result<Header> png_header(const Source& src) {
    Ctx c;
    auto plan = open_plan(c, src);
    if (!plan) return err(plan.error());
    return plan->header;
}

Result<std::unique_ptr<RowStream>> png_rows(const Source& src, Want want, RowLimit limit) {
    {
        // The chunks before the image data are checked by libspng first,
        // exactly as a probe checks them, so a file that does not probe
        // never decodes either.
        Ctx c;
        auto plan = open_plan(c, src);
        if (!plan) return err(plan.error());
        ByteReader(src).rewind();
        if (plan->interlaced) return std::unique_ptr<RowStream>();
        if (plan->header.depth == Depth::U8 &&
            (plan->header.layout == Layout::Rgb || plan->header.layout == Layout::Rgba) && plan->flags == 0) {
            auto fast = FastRows::open(src, want, limit);
            if (fast) return std::move(*fast);
            ByteReader(src).rewind();
        }
    }
    return SpngRows::open(src, want, limit);
}

Result<Image> png_decode(const Source& src, Want want) {
    {
        // As for png_rows: libspng checks the chunks before the image data
        // first, so a file that does not probe never decodes either.
        Ctx c;
        auto plan = open_plan(c, src);
        if (!plan) return err(plan.error());
        ByteReader(src).rewind();
        if (plan->header.depth == Depth::U8 &&
            (plan->header.layout == Layout::Rgb || plan->header.layout == Layout::Rgba) && plan->flags == 0) {
            auto fast = FastRows::open(src, want, RowLimit::Picture);
            if (fast) {
                if (!*fast) return err(fast->error());
                RowStream& rows = ***fast;
                Image img;
                img.width = rows.width;
                img.height = rows.height;
                img.layout = rows.channels == 4 ? Layout::Rgba : Layout::Rgb;
                img.decoded_layout = rows.decoded_layout;
                img.pixels = Buffer(img.row_bytes() * img.height);
                if (auto st = rows.read(img.pixels.data(), img.height); !st) return err(st.error());
                return img;
            }
            ByteReader(src).rewind();
        }
    }
    Ctx c;
    auto plan = open_plan(c, src);
    if (!plan) return err(plan.error());
    const Header& h = plan->header;
    const uint64_t bpp = static_cast<uint64_t>(channels(h.layout)) * bytes_per_sample(h.depth);
    if (auto st = check_decode_limit(h.width, h.height, bpp); !st) return err(st.error());

    Image img;
    img.width = h.width;
    img.height = h.height;
    img.layout = h.layout;
    img.depth = h.depth;
    img.decoded_layout = h.layout;
    int fmt = plan->fmt;
    // 8-bit sources can be decoded straight into the form the caller wants,
    // which spares a second full-size buffer. 16-bit sources are reduced by
    // our own rounding conversion afterwards.
    if (h.depth == Depth::U8 && want != Want::Native) {
        fmt = want == Want::Rgb8 ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
        img.layout = want == Want::Rgb8 ? Layout::Rgb : Layout::Rgba;
    }
    size_t size = 0;
    int rc = spng_decoded_image_size(c.ctx, fmt, &size);
    if (rc) return err(png_error(rc));
    if (size != img.row_bytes() * img.height) return err("PNG: unexpected decoded size");
    img.pixels = Buffer(size);
    rc = spng_decode_image(c.ctx, img.pixels.data(), size, fmt, plan->flags);
    if (rc) return err(png_error(rc));
    return img;
}

}  // namespace kavo::image::detail
