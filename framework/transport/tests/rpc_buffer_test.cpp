/*
 * Checks the bytes that QNRpcBuffer writes for a request and the values it reads from a reply,
 * over a scripted socket instead of a network. A request runs BeginRequest, puts, EndRequest and
 * SendLine, after which the tests inspect what the socket was sent. A reply is queued on the
 * socket first, then BeginReply opens it and the getters move a cursor through it. Buffers made on
 * one ScriptedChannel share its socket and unread input, so the order of queueing and reading
 * matters.
 */
#include "framework/transport/rpc_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/transport/tests/rpc_test_support.h"

namespace {

using rpctest::ScriptedChannel;
using rpctest::SplitLines;

// ---- requests: the wire bytes, as a table ----

struct RequestCase {
    const char* name;
    std::function<bool(QNRpcBuffer&)> put;  // the puts between BeginRequest and EndRequest
    std::string wire;                       // what SendLine sends
};

// Overwrites the blob from the start: length goes back to zero and then counts the bytes stored,
// so {0x4D, 0x61} leaves length 2. The list has to fit the blob's capacity.
std::string Blob(QNRPC_BLOB& blob, std::initializer_list<std::uint8_t> bytes) {
    blob.length = 0;
    for (std::uint8_t b : bytes) blob.data[blob.length++] = b;
    return {};
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RequestCase. Failures then show the case name instead of a dump of the struct's bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class RequestTable : public ::testing::TestWithParam<RequestCase> {};

// String, number, blob and hex puts write their own leading blank, EndRequest adds the closing
// blank and SendLine the line feed. PutChar and Printf add nothing, which is why the printf case
// carries the blank in its format.
TEST_P(RequestTable, SendsExactlyTheseBytes) {
    ScriptedChannel c;
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    ASSERT_TRUE(buffer.BeginRequest());
    ASSERT_TRUE(GetParam().put(buffer)) << errors.Get();
    ASSERT_TRUE(buffer.EndRequest());
    ASSERT_TRUE(buffer.SendLine());
    EXPECT_EQ(c.socket.Sent(), GetParam().wire);
    EXPECT_EQ(buffer.StateNow(), QNRpcBuffer::kIdle);
}

// A blob goes out as its length in decimal, then base64 whose last group is filled up with A
// instead of =. For 0x4D the bits 010011 01 give T (19) and Q (16), then AA completes the four,
// and only the length 1 tells a reader that the rest is filler. An empty blob still gets the blank
// before its digits, so two blanks follow the 0. Bytes without a short escape, such as 0x80, go
// out as \x and two hex digits.
INSTANTIATE_TEST_SUITE_P(
    Wire, RequestTable,
    ::testing::Values(
        RequestCase{"start_5", [](QNRpcBuffer& b) { return b.PutString("start") && b.PutInt(5); },
                    std::string("\x20\x22\x73\x74\x61\x72\x74\x22\x20\x35\x20\x0A")},
        RequestCase{"blob_one_byte",
                    [](QNRpcBuffer& b) {
                        static QNRPC_BLOB blob;
                        Blob(blob, {0x4D});
                        return b.PutBlob(blob);
                    },
                    " 1 TQAA \n"},
        RequestCase{"blob_two_bytes",
                    [](QNRpcBuffer& b) {
                        static QNRPC_BLOB blob;
                        Blob(blob, {0x4D, 0x61});
                        return b.PutBlob(blob);
                    },
                    " 2 TWEA \n"},
        RequestCase{"blob_three_bytes",
                    [](QNRpcBuffer& b) {
                        static QNRPC_BLOB blob;
                        Blob(blob, {0x4D, 0x61, 0x6E});
                        return b.PutBlob(blob);
                    },
                    " 3 TWFu \n"},
        RequestCase{"blob_all_ones",
                    [](QNRpcBuffer& b) {
                        static QNRPC_BLOB blob;
                        Blob(blob, {0xFF, 0xFE, 0xFD, 0xFC});
                        return b.PutBlob(blob);
                    },
                    " 4 //79/AAA \n"},
        RequestCase{"blob_empty",
                    [](QNRpcBuffer& b) {
                        static QNRPC_BLOB blob;
                        Blob(blob, {});
                        return b.PutBlob(blob);
                    },
                    " 0  \n"},
        RequestCase{"hex64_without_length", [](QNRpcBuffer& b) { return b.PutHex64("Ma", 2); },
                    " TWEA \n"},
        RequestCase{"string_with_quote", [](QNRpcBuffer& b) { return b.PutString("a\"b"); },
                    " \"a\\\"b\" \n"},
        RequestCase{"string_byte_80", [](QNRpcBuffer& b) { return b.PutString("\x80"); },
                    " \"\\x80\" \n"},
        RequestCase{"string_escapes",
                    [](QNRpcBuffer& b) { return b.PutString("\a\b\t\n\v\f\r?\\\x01\x7f\xff z"); },
                    " \"\\a\\b\\t\\n\\v\\f\\r\\?\\\\\\x01\\x7f\\xff z\" \n"},
        RequestCase{"string_empty", [](QNRpcBuffer& b) { return b.PutString(""); }, " \"\" \n"},
        RequestCase{"numbers",
                    [](QNRpcBuffer& b) {
                        return b.PutInt(-12) && b.PutUInt(4294967295u) && b.PutBool(true) &&
                               b.PutBool(false) && b.PutInt64(-9000000000LL) &&
                               b.PutUInt64(18446744073709551615ULL);
                    },
                    " -12 4294967295 1 0 -9000000000 18446744073709551615 \n"},
        RequestCase{"printf", [](QNRpcBuffer& b) { return b.Printf(" %s=%d", "k", 7); },
                    " k=7 \n"}),
    [](const auto& info) { return std::string(info.param.name); });

// 255 characters and a terminator fill the 256-character arrays that strings are read into. The
// length is refused in PutString, before SendLine, so no part of such a request reaches the peer.
TEST(RpcBufferTest, StringOf255IsSentAnd256FailsBeforeAnythingIsSent) {
    ScriptedChannel c;
    QNRpcErrString errors;
    QNRpcBuffer ok(&c.channel, &errors);
    ok.BeginRequest();
    EXPECT_TRUE(ok.PutString(std::string(255, 's').c_str()));
    EXPECT_TRUE(ok.EndRequest() && ok.SendLine());
    EXPECT_EQ(c.socket.Sent(), " \"" + std::string(255, 's') + "\" \n");

    c.socket.ClearSent();
    QNRpcBuffer tooLong(&c.channel, &errors);
    tooLong.BeginRequest();
    EXPECT_FALSE(tooLong.PutString(std::string(256, 's').c_str()));
    EXPECT_STREQ(errors.Get(), "failed to marshall string");
    EXPECT_EQ(tooLong.StateNow(), QNRpcBuffer::kIdle);
    // The exchange is over: further puts and the send fail.
    EXPECT_FALSE(tooLong.PutChar('x'));
    // The later failure replaces the earlier text, so a caller that wants the first cause must
    // read it before calling again.
    EXPECT_STREQ(errors.Get(), "internal error: rx buffer in wrong state");
    EXPECT_FALSE(tooLong.SendLine());
    EXPECT_TRUE(c.socket.Sent().empty());
}

TEST(RpcBufferTest, ALongRequestTravelsIn1023CharacterLinesWithPlusMarkers) {
    ScriptedChannel c;
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    std::string content;
    for (int i = 0; i < 3000; ++i) content += static_cast<char>('a' + i % 26);
    buffer.BeginRequest();
    for (char ch : content) ASSERT_TRUE(buffer.PutChar(ch));
    // Without EndRequest no closing blank is added; with it the last line would have 959
    // characters.
    ASSERT_TRUE(buffer.SendLine());

    std::vector<std::string> lines = SplitLines(c.socket.Sent());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 1023u);
    EXPECT_EQ(lines[1].size(), 1023u);
    EXPECT_EQ(lines[2].size(), 958u);
    EXPECT_EQ(lines[0], content.substr(0, 1022) + "+");
    EXPECT_EQ(lines[1], "+" + content.substr(1022, 1021) + "+");
    EXPECT_EQ(lines[2], "+" + content.substr(2043));
}

// 32768 bytes make 10923 groups of three, the last one short, so 43692 base64 characters. With the
// 34 characters of the head and the closing blank that is 43727: 1022 in the first line, 1021 in
// each of the next 41 and 844 in the last.
TEST(RpcBufferTest, AFullBlobGoesOutIn43LinesThatJoinToItsBase64) {
    ScriptedChannel c;
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    QNRPC_BLOB blob;
    for (int i = 0; i < blob.capacity; ++i) blob.data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    blob.length = blob.capacity;
    buffer.BeginRequest();
    ASSERT_TRUE(buffer.PutString("create_servicepoint_blip"));
    ASSERT_TRUE(buffer.PutBlob(blob));
    ASSERT_TRUE(buffer.EndRequest());
    ASSERT_TRUE(buffer.SendLine());

    std::vector<std::string> lines = SplitLines(c.socket.Sent());
    ASSERT_EQ(lines.size(), 43u);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string piece = lines[i];
        EXPECT_LE(piece.size(), 1023u);
        if (i > 0) {
            // One character comes off each end, not every +, because + is also a digit of standard
            // base64 and may belong to the content.
            ASSERT_EQ(piece.front(), '+');
            piece.erase(0, 1);
        }
        if (i + 1 < lines.size()) {
            ASSERT_EQ(piece.back(), '+');
            piece.pop_back();
        }
        joined += piece;
    }
    const std::string head = " \"create_servicepoint_blip\" 32768 ";
    ASSERT_EQ(joined.substr(0, head.size()), head);
    EXPECT_EQ(joined.size(), head.size() + 43692u + 1u);
    EXPECT_EQ(joined.back(), ' ');

    // The base64 reads back to the same bytes.
    c.socket.Queue(lines.size() ? c.socket.Sent() : "");
    QNRpcBuffer reader(&c.channel, &errors);
    QNRPC_BLOB back;
    ASSERT_TRUE(reader.BeginReply());
    char word[256];
    ASSERT_TRUE(reader.GetString(word));
    ASSERT_TRUE(reader.GetBlob(&back)) << errors.Get();
    // Succeeds although EndRequest left a blank behind the base64: a blank at the end does not
    // count as garbage.
    ASSERT_TRUE(reader.ExpectEnd());
    ASSERT_EQ(back.length, blob.length);
    EXPECT_EQ(std::memcmp(back.data, blob.data, blob.length), 0);
}

// Capacity 0 is refused as unset even when the length is 0 too, whereas an empty blob that has a
// buffer can be sent.
TEST(RpcBufferTest, BlobFailures) {
    ScriptedChannel c;
    QNRpcErrString errors;
    struct {
        std::int32_t capacity;
        std::int32_t length;
        const char* text;
    } cases[] = {{0, 0, "blob buffer is unset"}, {4, 5, "blob size too large"}};
    for (const auto& k : cases) {
        QNRpcBuffer buffer(&c.channel, &errors);
        QNRPC_BLOB blob(k.capacity);
        blob.length = k.length;
        buffer.BeginRequest();
        EXPECT_FALSE(buffer.PutBlob(blob));
        EXPECT_STREQ(errors.Get(), k.text);
    }
}

TEST(RpcBufferTest, ErrorTextKeeps127Characters) {
    QNRpcErrString errors;
    EXPECT_STREQ(errors.Get(), "{unset}");
    errors.Set(std::string(300, 'e').c_str());
    EXPECT_EQ(std::string(errors.Get()), std::string(127, 'e'));
}

// ---- replies ----

struct NumberCase {
    const char* text;
    std::int64_t value;
    // -1 stands for the end of the logical line.
    std::int32_t next;  // the character left under the cursor
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.text;
}

class NumberTable : public ::testing::TestWithParam<NumberCase> {};

// ParseNumber stops at the first character that cannot continue the number and leaves it unread,
// even a blank.
TEST_P(NumberTable, ReadsTheNumberAndLeavesTheRest) {
    ScriptedChannel c;
    c.socket.Queue(std::string(GetParam().text) + "\n");
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    ASSERT_TRUE(buffer.BeginReply());
    std::int64_t value = 12345;
    ASSERT_TRUE(buffer.ParseNumber(&value)) << errors.Get();
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(buffer.Current(), GetParam().next);
}

// The prefix picks the base: 0x1F is 31, and 017 is 8 + 7 = 15. The leading 0 of 08 selects octal,
// where 8 is no digit, so the value is 0 and the 8 stays unread. Leading blanks are skipped, and a
// sign comes before the prefix. Values that are too large do not fail but wrap at 64 bits: 2^64 -
// 1 reads as -1 and 2^64 as 0.
INSTANTIATE_TEST_SUITE_P(Numbers, NumberTable,
                         ::testing::Values(NumberCase{"0x1F", 31, -1}, NumberCase{"017", 15, -1},
                                           NumberCase{"-12", -12, -1}, NumberCase{"0 ", 0, ' '},
                                           NumberCase{"08", 0, '8'}, NumberCase{"9a", 9, 'a'},
                                           NumberCase{"  42 x", 42, ' '},
                                           NumberCase{"0xfFz", 255, 'z'},
                                           NumberCase{"-0x10", -16, -1},
                                           NumberCase{"18446744073709551615", -1, -1},
                                           NumberCase{"18446744073709551616", 0, -1}));

TEST(RpcBufferTest, TypedNumberReadersKeepTheirBitsAndNameTheirFailure) {
    ScriptedChannel c;
    // One field for each reader in turn. The 7 is accepted as true, so a bool is not limited to 1,
    // and the final x is no number, which makes the last GetInt fail and leave its variable alone.
    c.socket.Queue("4294967295 -1 7 0 -5 x\n");
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    ASSERT_TRUE(buffer.BeginReply());
    std::uint32_t u = 0;
    std::int32_t i = 0;
    bool b = false;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    ASSERT_TRUE(buffer.GetUInt(&u));
    EXPECT_EQ(u, 4294967295u);
    ASSERT_TRUE(buffer.GetInt(&i));
    EXPECT_EQ(i, -1);
    ASSERT_TRUE(buffer.GetBool(&b));
    EXPECT_TRUE(b);
    ASSERT_TRUE(buffer.GetUInt64(&u64));
    EXPECT_EQ(u64, 0u);
    ASSERT_TRUE(buffer.GetInt64(&i64));
    EXPECT_EQ(i64, -5);
    i = 99;
    EXPECT_FALSE(buffer.GetInt(&i));
    EXPECT_EQ(i, 99);
    EXPECT_STREQ(errors.Get(), "failed to unmarshall int");
    EXPECT_FALSE(buffer.GetChar());
    EXPECT_STREQ(errors.Get(), "internal error: rx buffer in wrong state");

    const struct {
        std::function<bool(QNRpcBuffer&)> read;
        const char* text;
    } failures[] = {
        {[](QNRpcBuffer& r) {
             std::uint32_t v;
             return r.GetUInt(&v);
         },
         "failed to unmarshall uint"},
        {[](QNRpcBuffer& r) {
             bool v;
             return r.GetBool(&v);
         },
         "failed to unmarshall bool"},
        {[](QNRpcBuffer& r) {
             std::int64_t v;
             return r.GetInt64(&v);
         },
         "failed to unmarshall int64"},
        {[](QNRpcBuffer& r) {
             std::uint64_t v;
             return r.GetUInt64(&v);
         },
         "failed to unmarshall uint64"},
        {[](QNRpcBuffer& r) { return r.MatchLiteral("y"); }, "failed to match literal"},
        {[](QNRpcBuffer& r) {
             char v[3];
             return r.GetHex64(v, 3);
         },
         "failed to unmarshall hex64"},
    };
    for (const auto& f : failures) {
        // One line fails every reader in the table: n is no number, is not the literal y, and is
        // shorter than the four digits that three bytes need.
        c.socket.Queue("n\n");
        QNRpcBuffer r(&c.channel, &errors);
        ASSERT_TRUE(r.BeginReply());
        EXPECT_FALSE(f.read(r));
        EXPECT_STREQ(errors.Get(), f.text);
    }
}

struct StringCase {
    const char* name;
    const char* line;
    bool ok;
    std::string value;
    std::int32_t next;
};

void PrintTo(const StringCase& c, std::ostream* os) {
    *os << c.name;
}

class StringTable : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringTable, ReadsOrFails) {
    ScriptedChannel c;
    c.socket.Queue(std::string(GetParam().line) + "\n");
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    ASSERT_TRUE(buffer.BeginReply());
    char text[256] = "unchanged";
    const bool ok = buffer.GetString(text);
    ASSERT_EQ(ok, GetParam().ok) << errors.Get();
    if (ok) {
        EXPECT_EQ(std::string(text), GetParam().value);
        EXPECT_EQ(buffer.Current(), GetParam().next);
    } else {
        EXPECT_STREQ(errors.Get(), "failed to unmarshall string");
    }
}

// A bare word takes the blank that ends it, so after abc the cursor is on d; a quoted one stops
// right behind its closing quote. Only quotes can give an empty string, as blanks alone fail. \x
// takes one or two hex digits and octal up to three, so \x414 is A then 4 and \1011 is A then 1.
// \s is a blank that does not end a bare word. Expected literals are split because a C++ \x escape
// would swallow the hex digits after it.
INSTANTIATE_TEST_SUITE_P(
    Strings, StringTable,
    ::testing::Values(StringCase{"quoted_tab_escape", "\"a\\tb\"", true, "a\tb", -1},
                      StringCase{"bare_ends_at_blank", "abc def", true, "abc", 'd'},
                      StringCase{"bare_to_line_end", "  abc", true, "abc", -1},
                      StringCase{"bare_empty_at_end", "   ", false, "", 0},
                      StringCase{"two_quotes_empty", "\"\" x", true, "", ' '},
                      StringCase{"quoted_keeps_blanks", "\"a b\"", true, "a b", -1},
                      StringCase{"unterminated_quote", "\"abc", false, "", 0},
                      StringCase{"all_escapes", "\"\\a\\b\\n\\v\\f\\r\\\"\\?\\\\\\s\"", true,
                                 "\a\b\n\v\f\r\"?\\ ", -1},
                      StringCase{"hex_one_and_two_digits", "\"\\x4\\x41\\x414\"", true,
                                 std::string("\x04"
                                             "A"
                                             "A4"),
                                 -1},
                      StringCase{"octal_up_to_three", "\\101\\7\\1011", true,
                                 std::string("A\x07"
                                             "A1"),
                                 -1},
                      StringCase{"bare_escape_space", "a\\sb c", true, "a b", 'c'},
                      StringCase{"unknown_escape", "\"\\q\"", false, "", 0},
                      StringCase{"hex_without_digit", "\"\\xg\"", false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// 255 characters and the terminator fill the array exactly; one more must be refused, or it would
// be written past the end.
TEST(RpcBufferTest, StringOf255ReadsAnd256Fails) {
    for (int n : {255, 256}) {
        ScriptedChannel c;
        c.socket.Queue("\"" + std::string(n, 'm') + "\"\n");
        QNRpcErrString errors;
        QNRpcBuffer buffer(&c.channel, &errors);
        ASSERT_TRUE(buffer.BeginReply());
        char text[256];
        EXPECT_EQ(buffer.GetString(text), n == 255) << n;
    }
}

TEST(RpcBufferTest, ContinuationLinesJoinIntoOneLogicalLine) {
    ScriptedChannel c;
    // The + that closes a line and the + that opens the next are dropped wherever they fall, here
    // inside a number and inside a quoted string, so 12 and 34 read as 1234.
    c.socket.Queue("y 12+\n+34 \"ab+\n+cd\"\n");
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    ASSERT_TRUE(buffer.BeginReply());
    char word[256];
    ASSERT_TRUE(buffer.GetString(word));
    EXPECT_STREQ(word, "y");
    std::int32_t n = 0;
    ASSERT_TRUE(buffer.GetInt(&n));
    EXPECT_EQ(n, 1234);
    ASSERT_TRUE(buffer.GetString(word));
    EXPECT_STREQ(word, "abcd");
    EXPECT_TRUE(buffer.ExpectEnd());
}

struct ReplyFailureCase {
    const char* name;
    std::string bytes;
    const char* text;
};

void PrintTo(const ReplyFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyFailureTable : public ::testing::TestWithParam<ReplyFailureCase> {};

TEST_P(ReplyFailureTable, ReadingTheLogicalLineFails) {
    ScriptedChannel c;
    c.socket.Queue(GetParam().bytes);
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    // The bad line may be the first or a continuation, so the loop walks the cursor towards the
    // end of the logical line and stops at whichever call fails.
    bool ok = buffer.BeginReply();
    while (ok && buffer.Current() != -1) ok = buffer.GetChar();
    EXPECT_FALSE(ok);
    EXPECT_STREQ(errors.Get(), GetParam().text);
}

// The buffer checks the markers itself and has a text for each violation. Whatever makes the
// channel's own read fail, be it a tab, 1025 characters or the end of the data, shows up as the
// same rpc rx failed.
INSTANTIATE_TEST_SUITE_P(
    Failures, ReplyFailureTable,
    ::testing::Values(
        ReplyFailureCase{"second_line_without_plus", "y 1+\ny 2\n", "continuation line expected"},
        ReplyFailureCase{"first_line_with_plus", "+y 1\n", "unxpected continuation line"},
        ReplyFailureCase{"tab_in_line", "y\t1\n", "rpc rx failed"},
        ReplyFailureCase{"line_of_1025", std::string(1025, 'y') + "\n", "rpc rx failed"},
        ReplyFailureCase{"nothing_arrives", "", "rpc rx failed"},
        ReplyFailureCase{"continuation_never_arrives", "y 1+\n", "rpc rx failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// ExpectEnd has to read through the continuation lines as well. If +more stayed on the channel,
// the next BeginReply would take it for a first line with a marker and fail, and requests and
// replies would be out of step.
TEST(RpcBufferTest, ExpectEndDropsTheRestOfTheLogicalLine) {
    ScriptedChannel c;
    c.socket.Queue("y 1 junk+\n+more\nnext\n");
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    ASSERT_TRUE(buffer.BeginReply());
    ASSERT_TRUE(buffer.MatchLiteral("y"));
    std::int32_t v;
    ASSERT_TRUE(buffer.GetInt(&v));
    EXPECT_FALSE(buffer.ExpectEnd());
    EXPECT_STREQ(errors.Get(), "garbage found after parameters");
    // The next exchange starts with the next line.
    QNRpcBuffer after(&c.channel, &errors);
    ASSERT_TRUE(after.BeginReply());
    EXPECT_TRUE(after.MatchLiteral("next"));
}

// The count in front says how many decoded bytes matter, while the digits must come in full groups
// of four: 1 TQAA gives M, but 2 TW is two digits short. The = of usual base64 padding is not
// accepted. A count above the capacity of 4 is refused, and a count that is no number fails with
// the int reader's text.
TEST(RpcBufferTest, BlobReplies) {
    struct {
        const char* line;
        bool ok;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"1 TQAA", true, "M", nullptr},
        {"2 TWEA", true, "Ma", nullptr},
        {"0", true, "", nullptr},
        {"3 TWFu", true, "Man", nullptr},
        {"1 TQ==", false, "", "failed to unmarshall hex64"},
        {"2 TW", false, "", "failed to unmarshall hex64"},
        {"5 TWFuTWFu", false, "", "blob size too large"},
        {"x", false, "", "failed to unmarshall int"},
    };
    for (const auto& k : cases) {
        ScriptedChannel c;
        c.socket.Queue(std::string(k.line) + "\n");
        QNRpcErrString errors;
        QNRpcBuffer buffer(&c.channel, &errors);
        QNRPC_BLOB blob(4);
        ASSERT_TRUE(buffer.BeginReply());
        const bool ok = buffer.GetBlob(&blob) && buffer.ExpectEnd();
        EXPECT_EQ(ok, k.ok) << k.line;
        if (ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(blob.data), blob.length), k.bytes);
        } else {
            EXPECT_STREQ(errors.Get(), k.text) << k.line;
        }
    }
}

// With no length on the line, the caller's count decides how many digits are read: 4 bytes take
// two groups, TWFu for Man and TQAA for M.
TEST(RpcBufferTest, HexReadsTheGivenCountWithoutLength) {
    ScriptedChannel c;
    c.socket.Queue("TWFuTQ\n");
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    ASSERT_TRUE(buffer.BeginReply());
    char bytes[4] = {};
    // 4 bytes want 8 characters; only 6 are there.
    EXPECT_FALSE(buffer.GetHex64(bytes, 4));
    c.socket.Queue("TWFuTQAA\n");
    // The failed line was already taken off the channel as a whole, so this buffer starts on the
    // newly queued one.
    QNRpcBuffer again(&c.channel, &errors);
    ASSERT_TRUE(again.BeginReply());
    ASSERT_TRUE(again.GetHex64(bytes, 4));
    EXPECT_EQ(std::string(bytes, 4), "ManM");
}

}  // namespace
