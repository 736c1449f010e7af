/*
 * Round-trips strings through gzipFastest and GzipBody to pin down how the streaming decoder
 * behaves on split, interleaved, concatenated and broken input. The decode helper feeds a
 * compressed body slice by slice, gathers the pieces passed to the callback, and reads complete()
 * once feeding ends. A feed result tells whether the bytes so far were acceptable, while
 * complete() tells whether the body ended where it may.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "http/gzip_body.h"
#include "profile/pprof.h"

namespace dlrate {
namespace {

std::string gzipOf(const std::string& data) { return gzipFastest(data).value(); }

struct Decoded {
    bool ok = true;
    std::string text;
    size_t largestPiece = 0;
    bool complete = false;
};

// Feeds `body` in slices of `slice` bytes, as a network would deliver it.
Decoded decode(const std::string& body, size_t slice) {
    GzipBody gzip;
    Decoded d;
    // Stops at the first refused slice. substr shortens the last slice, and an empty body never
    // reaches feed, so ok stays true.
    for (size_t at = 0; at < body.size() && d.ok; at += slice) {
        d.ok = gzip.feed(std::string_view(body).substr(at, slice), [&](std::string_view piece) {
            EXPECT_FALSE(piece.empty());
            d.largestPiece = std::max(d.largestPiece, piece.size());
            d.text.append(piece);
        });
    }
    d.complete = gzip.complete();
    return d;
}

TEST(GzipBody, DecodesInPiecesOfAtMost8192Bytes) {
    std::string data;
    // Yields 144500 bytes, so at least 18 pieces are needed under the 8192 limit.
    for (int i = 0; i < 50000; i++) data += std::to_string(i * 7919 % 1000);
    for (size_t slice : {1u, 7u, 8192u, 1u << 20}) {
        Decoded d = decode(gzipOf(data), slice);
        EXPECT_TRUE(d.ok && d.complete) << slice;
        EXPECT_EQ(d.text, data) << slice;
        EXPECT_LE(d.largestPiece, GzipBody::pieceSize);
    }
}

// Bodies on one thread share the decode buffer: feeding two in turns must not mix their bytes.
TEST(GzipBody, BodiesFedInTurnsStayApart) {
    std::string a(300000, 'a'), b;
    for (int i = 0; i < 40000; i++) b += std::to_string(i);
    std::string za = gzipOf(a), zb = gzipOf(b);
    GzipBody ga, gb;
    std::string outA, outB;
    const size_t slice = 4096;
    for (size_t at = 0; at < std::max(za.size(), zb.size()); at += slice) {
        // The run of one letter compresses far smaller than the digits, so one body ends first;
        // substr would throw once at passes its end.
        if (at < za.size()) {
            ASSERT_TRUE(ga.feed(std::string_view(za).substr(at, slice),
                                [&](std::string_view piece) { outA.append(piece); }));
        }
        if (at < zb.size()) {
            ASSERT_TRUE(gb.feed(std::string_view(zb).substr(at, slice),
                                [&](std::string_view piece) { outB.append(piece); }));
        }
    }
    EXPECT_TRUE(ga.complete() && gb.complete());
    EXPECT_EQ(outA, a);
    EXPECT_EQ(outB, b);
}

TEST(GzipBody, MembersInARowAreOneBody) {
    // Slices of 5 bytes split every 10-byte gzip header and 8-byte trailer across feeds.
    Decoded d = decode(gzipOf("first,") + gzipOf("") + gzipOf("second"), 5);
    EXPECT_TRUE(d.ok && d.complete);
    EXPECT_EQ(d.text, "first,second");
}

TEST(GzipBody, Failures) {
    std::string member = gzipOf(std::string(100000, 'z'));
    struct Row {
        const char* name;
        std::string body;
        bool ok, complete;
    };
    // A cut body still feeds without error, so only complete() reveals the missing end.
    const Row rows[] = {
        {"garbage after a member", member + "garbage!!!!", false, true},
        {"zero padding after a member", member + std::string(16, '\0'), false, true},
        {"cut short", member.substr(0, member.size() / 2), true, false},
        {"not gzip", std::string("plain text body"), false, false},
        {"empty body", std::string(), true, true},
    };
    for (const auto& row : rows) {
        Decoded d = decode(row.body, 1000);
        EXPECT_EQ(d.ok, row.ok) << row.name;
        // After a refused feed the complete column is not compared.
        if (d.ok) {
            EXPECT_EQ(d.complete, row.complete) << row.name;
        }
    }
}

} // namespace
} // namespace dlrate
