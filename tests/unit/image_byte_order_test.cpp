// The integer readers and writers every image format shares.
#include <gtest/gtest.h>

#include "core/image/byte_order.h"

using namespace kavo::image;

TEST(ByteOrder, ReadsAndWritesBothOrders) {
    const std::string bytes("\x01\x02\x03\x04\xFF\xFE\xFD\xFC\x00\x80", 10);
    struct Case {
        size_t at;
        uint32_t be16, le16, be32, le32;
    };
    const Case cases[] = {
        {0, 0x0102, 0x0201, 0x01020304u, 0x04030201u},
        {4, 0xFFFE, 0xFEFF, 0xFFFEFDFCu, 0xFCFDFEFFu},  // high bits set: no sign spreads
        {6, 0xFDFC, 0xFCFD, 0xFDFC0080u, 0x8000FCFDu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + c.at;
        EXPECT_EQ(be16(p), c.be16);
        EXPECT_EQ(le16(p), c.le16);
        EXPECT_EQ(be32(p), c.be32);
        EXPECT_EQ(le32(p), c.le32);
        EXPECT_EQ(be16(bytes, c.at), c.be16);
        EXPECT_EQ(le16(bytes, c.at), c.le16);
        EXPECT_EQ(be32(bytes, c.at), c.be32);
        EXPECT_EQ(le32(bytes, c.at), c.le32);
        // Written back, each gives the bytes it was read from.
        std::string s;
        put_be16(s, c.be16);
        put_le16(s, c.le16);
        put_be32(s, c.be32);
        put_le32(s, c.le32);
        EXPECT_EQ(s, bytes.substr(c.at, 2) + bytes.substr(c.at, 2) + bytes.substr(c.at, 4) + bytes.substr(c.at, 4));
    }
    // A writer keeps only the bytes its width holds.
    std::string s;
    put_be16(s, 0x12345678u);
    put_le16(s, 0x12345678u);
    EXPECT_EQ(s, "\x56\x78\x78\x56");
}
