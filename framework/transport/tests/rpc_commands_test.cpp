/*
 * Drives NQARV_Client against a scripted socket, so both sides of the line protocol can be checked
 * without a server. A test queues reply text, makes a call, then compares the bytes sent, the
 * outputs, the result code and the error text. Commands go through two tables, one for accepted
 * calls and one for the forms an answer can take; single tests cover failures, nesting and the
 * channel claim. Event tests run the other way: a queued line is loaded into a QNRpcBuffer with
 * BeginReply, and the client picks the handler from its first word.
 */
#include "framework/transport/rpc_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "framework/transport/tests/rpc_test_support.h"

namespace {

using rpctest::ScriptedChannel;
using Render = std::ostringstream;
using i32 = std::int32_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Takes the length from the blob rather than looking for a terminator, so a blob of length 0
// renders as an empty string. The list_session row relies on this: its reply "y 0 0" must render
// as "0,".
std::string BlobText(const QNRPC_BLOB& blob) {
    return std::string(reinterpret_cast<const char*>(blob.data), blob.length);
}

// Input shared by the rows that send a blob. The two bytes "Ma" appear in a request as "2 TWEA":
// first the byte count, then base64 in which the missing third byte is encoded as zero (4D 61 00
// gives T W E A) instead of being marked with "=". The count is what tells the receiver to drop
// the filler byte. The object is static and handed out by non-const reference, so a change made
// through it would show in later rows.
QNRPC_BLOB& InputBlob() {
    static QNRPC_BLOB blob;
    blob.data[0] = 'M';
    blob.data[1] = 'a';
    blob.length = 2;
    return blob;
}

// One command: the call, the request line it must send, a reply, and the
// outputs the call must hand back (rendered as text).
struct CommandCase {
    const char* name;
    // Makes the call with the row's inputs, streams the outputs into the Render whatever the
    // result was, and returns the call's result code.
    std::function<int(NQARV_Client&, Render&)> call;
    // Written without the line end, which the test adds. The leading and trailing spaces count,
    // because the sent bytes are compared exactly.
    std::string request;
    std::string reply;
    // Integers and strings are joined as the row's lambda streams them, mostly with commas;
    // readdir and GetServerLimits run several values together, as in "0,1,abcde".
    std::string outputs;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the command's name for a
// failing row instead of a dump of the struct's bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

// Runs one row as a full exchange. The reply has to be queued before the call, since the scripted
// socket returns 0 from Recv when it has nothing left, which the client reports as a receive
// failure.
TEST_P(CommandTable, SendsItsWordAndInputsAndReadsItsOutputs) {
    ScriptedChannel c;
    c.socket.Queue(GetParam().reply + "\n");
    NQARV_Client client(&c.channel);
    Render out;
    EXPECT_EQ(GetParam().call(client, out), kRpcOk) << client.ErrorText();
    // Compares the whole byte stream, so an extra line, a missing space or an input in the wrong
    // order fails the row.
    EXPECT_EQ(c.socket.Sent(), GetParam().request + "\n");
    EXPECT_EQ(out.str(), GetParam().outputs);
    // "{unset}" is what the text holds before an error has been stored, so this shows that a
    // successful call leaves it alone.
    EXPECT_STREQ(client.ErrorText(), "{unset}");
    // The claim taken for the exchange must be given back, or the next call on this channel would
    // be refused with kRpcInterlock.
    EXPECT_EQ(c.channel.ClaimCount(), 0);
}

// The lambda body is the variadic part because braces do not shield commas from the preprocessor:
// a body such as "{ i32 s, id; ... }" arrives as several macro arguments, and __VA_ARGS__ joins
// them again with their commas. The lambda comes second in the struct but last in the macro for
// the same reason.
#define CASE(word, request, reply, outputs, ...)                                    \
    CommandCase {                                                                   \
        word, [](NQARV_Client & k, Render & o) __VA_ARGS__, request, reply, outputs \
    }

// The first number of most replies is a status output, separate from the call's own result: "y
// 120" to start gives kRpcOk with status 120. Some rows pin down number formats: "0x40" is read as
// 64, 10000000000 and 18446744073709551615 need the full 64 bits, and 4294967295 the full unsigned
// 32. Strings are sent in quotes but accepted without them. The command word also becomes the
// test's name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTable,
    ::testing::Values(
        CASE("create_servicepoint", R"( "create_servicepoint" "p" )", "y 0 17", "0,17",
             { i32 s, id; int r = k.create_servicepoint("p", s, id); o << s << ',' << id; return r; }),
        CASE("create_datapoint", R"( "create_datapoint" 1 -2 "a" "b" "c" )", "y 1 9 \"x y\"", "1,9,x y",
             { i32 s, id; char t[256]; int r = k.create_datapoint(1, -2, "a", "b", "c", s, id, t); o << s << ',' << id << ',' << t; return r; }),
        CASE("start", R"( "start" 5 )", "y 120", "120",
             { i32 s; int r = k.start(5, s); o << s; return r; }),
        CASE("stop", R"( "stop" 6 )", "y 0", "0",
             { i32 s; int r = k.stop(6, s); o << s; return r; }),
        CASE("close", R"( "close" 7 )", "y 0x40", "64",
             { i32 s; int r = k.close(7, s); o << s; return r; }),
        CASE("getattribute", R"( "getattribute" 3 "n" )", "y 0 val", "0,val",
             { i32 s; char v[256]; int r = k.getattribute(3, "n", s, v); o << s << ',' << v; return r; }),
        CASE("setattribute", R"( "setattribute" 3 "n" "v" )", "y 0", "0",
             { i32 s; int r = k.setattribute(3, "n", "v", s); o << s; return r; }),
        CASE("create_source", R"( "create_source" "a" "b" "c" )", "y 0 4", "0,4",
             { i32 s, id; int r = k.create_source("a", "b", "c", s, id); o << s << ',' << id; return r; }),
        CASE("create_sink", R"( "create_sink" "a" "b" )", "y 0 4 \"\"", "0,4,",
             { i32 s, id; char t[256]; int r = k.create_sink("a", "b", s, id, t); o << s << ',' << id << ',' << t; return r; }),
        CASE("null", R"( "null" )", "y", "",
             { return k.null(); }),
        CASE("pause", R"( "pause" 2 )", "y 0", "0",
             { i32 s; int r = k.pause(2, s); o << s; return r; }),
        CASE("stat", R"( "stat" 2 )", "y 0 f 10000000000 2 3 4294967295", "0,f,10000000000,2,3,4294967295",
             { i32 s; char t[256]; u64 a, b; u32 c, d; int r = k.stat(2, s, t, a, b, c, d); o << s << ',' << t << ',' << a << ',' << b << ',' << c << ',' << d; return r; }),
        CASE("seek", R"( "seek" 2 5 18446744073709551615 )", "y 0", "0",
             { i32 s; int r = k.seek(2, u64{5}, u64{18446744073709551615ULL}, s); o << s; return r; }),
        CASE("tell", R"( "tell" 2 )", "y 0 1 2", "0,1,2",
             { i32 s; u64 a, b; int r = k.tell(2, s, a, b); o << s << ',' << a << ',' << b; return r; }),
        CASE("opendir", R"( "opendir" "/d" )", "y 0 3", "0,3",
             { i32 s, h; int r = k.opendir("/d", s, h); o << s << ',' << h; return r; }),
        CASE("readdir", R"( "readdir" 3 )", "y 0 1 a b c d e", "0,1,abcde",
             { i32 s, a; char t1[256], t2[256], t3[256], t4[256], t5[256]; int r = k.readdir(3, s, a, t1, t2, t3, t4, t5); o << s << ',' << a << ',' << t1 << t2 << t3 << t4 << t5; return r; }),
        CASE("closedir", R"( "closedir" 3 )", "y 0", "0",
             { i32 s; int r = k.closedir(3, s); o << s; return r; }),
        CASE("IDXConvert", R"( "IDXConvert" 1 2 3 4 5 6 7 )", "y 0 99", "0,99",
             { i32 s; u64 v; int r = k.IDXConvert(1, 2, u64{3}, 4, u64{5}, 6, 7, s, v); o << s << ',' << v; return r; }),
        CASE("IDXTell", R"( "IDXTell" 1 2 )", "y 0 8", "0,8",
             { i32 s; u64 v; int r = k.IDXTell(1, 2, s, v); o << s << ',' << v; return r; }),
        CASE("IDXSeek", R"( "IDXSeek" 1 2 3 )", "y 0", "0",
             { i32 s; int r = k.IDXSeek(1, 2, u64{3}, s); o << s; return r; }),
        CASE("IDXStat", R"( "IDXStat" 1 2 )", "y 0 5 6", "0,5,6",
             { i32 s; u64 a, b; int r = k.IDXStat(1, 2, s, a, b); o << s << ',' << a << ',' << b; return r; }),
        CASE("IDXSetSS", R"( "IDXSetSS" 1 2 3 4 5 )", "y 0", "0",
             { i32 s; int r = k.IDXSetSS(1, 2, u64{3}, 4, u64{5}, s); o << s; return r; }),
        CASE("IDXSetRate", R"( "IDXSetRate" 11 100 1 )", "y 0", "0",
             { i32 s; int r = k.IDXSetRate(11, 100, 1, s); o << s; return r; }),
        CASE("enableevents", R"( "enableevents" 1 4294967295 )", "y 0", "0",
             { i32 s; int r = k.enableevents(1, 4294967295u, s); o << s; return r; }),
        CASE("disableevents", R"( "disableevents" 1 )", "y 0", "0",
             { i32 s; int r = k.disableevents(1, s); o << s; return r; }),
        CASE("EstablishUserSecurity", R"( "EstablishUserSecurity" 1 "u" "p" )", "y 0", "0",
             { i32 s; int r = k.EstablishUserSecurity(1u, "u", "p", s); o << s; return r; }),
        CASE("RequestSecurityContext", R"( "RequestSecurityContext" 1 "c" )", "y 0 tok", "0,tok",
             { i32 s; char t[256]; int r = k.RequestSecurityContext(1u, "c", s, t); o << s << ',' << t; return r; }),
        CASE("EstablishSecurityContext", R"( "EstablishSecurityContext" 1 "c" )", "y 0", "0",
             { i32 s; int r = k.EstablishSecurityContext(1u, "c", s); o << s; return r; }),
        CASE("VFSCheckPath", R"( "VFSCheckPath" "a/b" 2 )", "y 0 1", "0,1",
             { i32 s; u32 v; int r = k.VFSCheckPath("a/b", 2u, s, v); o << s << ',' << v; return r; }),
        CASE("VFSDelete", R"( "VFSDelete" "a/b.mxf" 0 )", "y 123", "123",
             { i32 s; int r = k.VFSDelete("a/b.mxf", 0u, s); o << s; return r; }),
        CASE("VFSRename", R"( "VFSRename" "a" "b" 1 2 )", "y 0", "0",
             { i32 s; int r = k.VFSRename("a", "b", 1u, 2u, s); o << s; return r; }),
        CASE("VFSCopy", R"( "VFSCopy" "a" "b" 1 2 )", "y 0", "0",
             { i32 s; int r = k.VFSCopy("a", "b", 1u, 2u, s); o << s; return r; }),
        CASE("VFSCreateDirectory", R"( "VFSCreateDirectory" "d" 1 )", "y 0", "0",
             { i32 s; int r = k.VFSCreateDirectory("d", 1u, s); o << s; return r; }),
        CASE("VFSCreateFile", R"( "VFSCreateFile" "f" 1 2 )", "y 0", "0",
             { i32 s; int r = k.VFSCreateFile("f", 1u, 2u, s); o << s; return r; }),
        CASE("FetchAlias", R"( "FetchAlias" 1 )", "y 0 \"x\" \"y\"", "0,x,y",
             { i32 s; char a[256], b[256]; int r = k.FetchAlias(1u, s, a, b); o << s << ',' << a << ',' << b; return r; }),
        CASE("CreateAlias", R"( "CreateAlias" "x" "y" )", "y 0", "0",
             { i32 s; int r = k.CreateAlias("x", "y", s); o << s; return r; }),
        CASE("GetDiskSpace", R"( "GetDiskSpace" "/" 0 )", "y 0 123456789012", "0,123456789012",
             { i32 s; u64 v; int r = k.GetDiskSpace("/", 0u, s, v); o << s << ',' << v; return r; }),
        CASE("GetServerLimits", R"( "GetServerLimits" )", "y 0 1 2 3 4 5", "0,12345",
             { i32 s; u32 a, b, c, d, e; int r = k.GetServerLimits(s, a, b, c, d, e); o << s << ',' << a << b << c << d << e; return r; }),
        CASE("SetServerLimits", R"( "SetServerLimits" 1 2 3 4 5 )", "y 0", "0",
             { i32 s; int r = k.SetServerLimits(1u, 2u, 3u, 4u, 5u, s); o << s; return r; }),
        CASE("getattributeEx", R"( "getattributeEx" 1 "n" )", "y 0 \"a=b\"", "0,a=b",
             { i32 s; char v[256]; int r = k.getattributeEx(1, "n", s, v); o << s << ',' << v; return r; }),
        CASE("setattributeEx", R"( "setattributeEx" 1 "a=b" )", "y 0", "0",
             { i32 s; int r = k.setattributeEx(1, "a=b", s); o << s; return r; }),
        CASE("readdirEx", R"( "readdirEx" 1 )", "y 0 2 e", "0,2,e",
             { i32 s, a; char t[256]; int r = k.readdirEx(1, s, a, t); o << s << ',' << a << ',' << t; return r; }),
        CASE("reboot", R"( "reboot" )", "y 0", "0",
             { i32 s; int r = k.reboot(s); o << s; return r; }),
        CASE("uptime", R"( "uptime" )", "y 0 3600", "0,3600",
             { i32 s; u32 v; int r = k.uptime(s, v); o << s << ',' << v; return r; }),
        CASE("list_sessions", R"( "list_sessions" 1 2 )", "y 0 3 TWFu", "0,Man",
             { i32 s; QNRPC_BLOB b; int r = k.list_sessions(1, 2, s, b); o << s << ',' << BlobText(b); return r; }),
        CASE("list_session", R"( "list_session" 1 "x" )", "y 0 0", "0,",
             { i32 s; QNRPC_BLOB b; int r = k.list_session(1, "x", s, b); o << s << ',' << BlobText(b); return r; }),
        CASE("create_session", R"( "create_session" 1 "x" 2 TWEA )", "y 0", "0",
             { i32 s; int r = k.create_session(1, "x", InputBlob(), s); o << s; return r; }),
        CASE("delete_session", R"( "delete_session" 1 "x" )", "y 0", "0",
             { i32 s; int r = k.delete_session(1, "x", s); o << s; return r; }),
        CASE("control_qndci", R"( "control_qndci" 1 )", "y 0", "0",
             { i32 s; int r = k.control_qndci(1, s); o << s; return r; }),
        CASE("change_logfile", R"( "change_logfile" "l.txt" )", "y 0", "0",
             { i32 s; int r = k.change_logfile("l.txt", s); o << s; return r; }),
        CASE("change_datetime", R"( "change_datetime" "2024" )", "y 0", "0",
             { i32 s; int r = k.change_datetime("2024", s); o << s; return r; }),
        CASE("task_start", R"( "task_start" 1 2 TWEA )", "y 0 8", "0,8",
             { i32 s, t; int r = k.task_start(1u, InputBlob(), s, t); o << s << ',' << t; return r; }),
        CASE("task_status", R"( "task_status" 8 )", "y 0 1 2 done", "0,1,2,done",
             { i32 s; u32 a, b; char t[256]; int r = k.task_status(8, s, a, b, t); o << s << ',' << a << ',' << b << ',' << t; return r; }),
        CASE("task_close", R"( "task_close" 8 1 )", "y 0", "0",
             { i32 s; int r = k.task_close(8, 1u, s); o << s; return r; }),
        CASE("RequestSecurityContextEx", R"( "RequestSecurityContextEx" 1 2 TWEA )", "y 0 1 TQAA", "0,M",
             { i32 s; QNRPC_BLOB b; int r = k.RequestSecurityContextEx(1u, InputBlob(), s, b); o << s << ',' << BlobText(b); return r; }),
        CASE("EstablishSecurityContextEx", R"( "EstablishSecurityContextEx" 1 2 TWEA )", "y 0", "0",
             { i32 s; int r = k.EstablishSecurityContextEx(1u, InputBlob(), s); o << s; return r; }),
        CASE("CreateServicepointEx", R"( "CreateServicepointEx" 2 TWEA )", "y 0 3", "0,3",
             { i32 s, id; int r = k.CreateServicepointEx(InputBlob(), s, id); o << s << ',' << id; return r; }),
        CASE("CreateDatapointEx", R"( "CreateDatapointEx" 1 2 2 TWEA "d" "e" )", "y 0 4 z", "0,4,z",
             { i32 s, id; char t[256]; int r = k.CreateDatapointEx(1, 2, InputBlob(), "d", "e", s, id, t); o << s << ',' << id << ',' << t; return r; }),
        CASE("create_servicepoint_blip", R"( "create_servicepoint_blip" 2 TWEA )", "y 0 12 0", "0,12,",
             { i32 s, id; QNRPC_BLOB b; int r = k.create_servicepoint_blip(InputBlob(), s, id, b); o << s << ',' << id << ',' << BlobText(b); return r; }),
        CASE("create_datapoint_blip", R"( "create_datapoint_blip" 12 2 TWEA )", "y 0 13 2 TWEA", "0,13,Ma",
             { i32 s, id; QNRPC_BLOB b; int r = k.create_datapoint_blip(12, InputBlob(), s, id, b); o << s << ',' << id << ',' << BlobText(b); return r; }),
        CASE("forcedreboot", R"( "forcedreboot" )", "y 0", "0",
             { i32 s; int r = k.forcedreboot(s); o << s; return r; })),
    [](const auto& info) { return std::string(info.param.name); });

#undef CASE

// ---- answers and their result codes ----

struct AnswerCase {
    // Also used as the test's name suffix, so it has to be unique within the table and free of
    // spaces.
    const char* name;
    std::string reply;  // what the server answers to "null" or "start"
    bool start;         // call start instead of null
    int result;
    // The client's error text after the call. It is "{unset}" for the one accepted answer.
    const char* text;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerTable : public ::testing::TestWithParam<AnswerCase> {};

// Feeds one raw answer to a call and checks how it is classified. Unlike the command table, the
// reply carries its own line end, so that a row can also stand for a connection that delivers
// nothing: an empty piece makes Recv return 0.
TEST_P(AnswerTable, GivesResultAndText) {
    ScriptedChannel c;
    c.socket.Queue(GetParam().reply);
    NQARV_Client client(&c.channel);
    std::int32_t status = -7;
    // null expects no outputs, so a bare "y" satisfies it and "y 1" has a value too many. start
    // expects one integer, so the same bare "y" is too short for it. Both mismatches give
    // kRpcBadOutputs.
    int result = GetParam().start ? client.start(1, status) : client.null();
    EXPECT_EQ(result, GetParam().result);
    EXPECT_STREQ(client.ErrorText(), GetParam().text);
    EXPECT_EQ(c.channel.ClaimCount(), 0);
}

// A first word other than "y" gives kRpcRefused, even when the line is empty or the message after
// "n" is absent or followed by more words; just the text tells these apart. For "n" with extra
// words the complaint replaces the server's message. The last row sends a message of 200
// characters and expects a shorter one back, so long messages are cut rather than rejected.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTable,
    ::testing::Values(
        AnswerCase{"y_alone", "y\n", false, kRpcOk, "{unset}"},
        AnswerCase{"y_with_extra", "y 1\n", false, kRpcBadOutputs,
                   "garbage found after parameters"},
        AnswerCase{"n_with_message", "n \"no such file\"\n", false, kRpcRefused, "no such file"},
        AnswerCase{"n_without_message", "n\n", false, kRpcRefused,
                   "failed to unmarshall error message"},
        AnswerCase{"n_with_extra", "n \"m\" more\n", false, kRpcRefused,
                   "garbage found after error message"},
        AnswerCase{"other_word", "maybe\n", false, kRpcRefused, "unknown return code"},
        AnswerCase{"empty_line", "\n", false, kRpcRefused, "failed to unmarshall return code"},
        AnswerCase{"no_answer", "", false, kRpcReceiveFailed, "rpc rx failed"},
        AnswerCase{"start_without_status", "y\n", true, kRpcBadOutputs, "failed to unmarshall int"},
        AnswerCase{
            "long_message_cut", "n \"" + std::string(200, 'm') + "\"\n", false, kRpcRefused,
            "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"
            "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"}),
    [](const auto& info) { return std::string(info.param.name); });

// Outputs are written one at a time as they are parsed, with no rollback. A caller that gets
// kRpcBadOutputs may therefore hold a mix of new and old values.
TEST(RpcCommandsTest, OutputsReadBeforeAFailureKeepTheirValues) {
    ScriptedChannel c;
    // tell reads a status and two 64-bit values. Here 0 goes to status and 5 to a, then "nonumber"
    // fails to parse and b keeps its initial 2.
    c.socket.Queue("y 0 5 nonumber\n");
    NQARV_Client client(&c.channel);
    std::int32_t status = -1;
    std::uint64_t a = 1, b = 2;
    EXPECT_EQ(client.tell(1, status, a, b), kRpcBadOutputs);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, 2u);
    EXPECT_STREQ(client.ErrorText(), "failed to unmarshall uint64");
}

// A string of 256 characters is too long to marshal. The call has to stop while building the
// request, so nothing is sent; no reply is queued either, since the receive step must not be
// reached.
TEST(RpcCommandsTest, AStringInputOf256GivesMarshallFailureAndSendsNothing) {
    ScriptedChannel c;
    NQARV_Client client(&c.channel);
    std::int32_t status = 0;
    EXPECT_EQ(client.VFSDelete(std::string(256, 'p').c_str(), 0u, status), kRpcMarshallFailed);
    EXPECT_STREQ(client.ErrorText(), "failed to marshall string");
    EXPECT_TRUE(c.socket.Sent().empty());
    // The early exit must leave the channel unclaimed as well.
    EXPECT_EQ(c.channel.ClaimCount(), 0);
}

TEST(RpcCommandsTest, SendFailureGivesFive) {
    ScriptedChannel c;
    // Makes Send return -1 before it records anything, which the client must report as a send
    // failure rather than wait for an answer.
    c.socket.failSend = true;
    NQARV_Client client(&c.channel);
    EXPECT_EQ(client.null(), kRpcSendFailed);
    EXPECT_STREQ(client.ErrorText(), "rpc tx failed");
}

// A transport that makes a nested call on the same thread while the outer
// call sends its request.
class ReentrantSocket : public rpctest::ScriptedSocket {
public:
    // Set after construction, because the client needs the channel and the channel needs this
    // socket. While it is null, Send behaves like the base class.
    NQARV_Client* client = nullptr;
    // Holds the nested call's result, and also acts as the guard: -1 means that no nested call has
    // been made yet, so a request sent in several pieces triggers just one.
    int nestedResult = -1;
    // Makes the nested call before passing the outer data on, at a moment when the outer call
    // already holds the channel. The guard is updated after start returns, so the nested call has
    // to be refused before it reaches Send, or it would enter this branch again.
    std::int32_t Send(const void* data, std::uint64_t count) override {
        if (client != nullptr && nestedResult == -1) {
            std::int32_t status;
            nestedResult = client->start(9, status);
        }
        // The outer request still goes out and is recorded as usual.
        return ScriptedSocket::Send(data, count);
    }
};

// The channel claim is not recursive: a second call on the thread that holds it is turned away
// with kRpcInterlock instead of deadlocking or mixing its line into the outer request.
TEST(RpcCommandsTest, ANestedCallOnTheSameThreadGivesEightAndTheOuterCallCompletes) {
    ReentrantSocket socket;
    QNRPC_CHANNEL_TCP channel;
    // The channel is wired by hand here because ScriptedChannel owns a plain ScriptedSocket, which
    // cannot make the nested call.
    channel.SetTransport(&socket);
    NQARV_Client client(&channel);
    socket.client = &client;
    // One reply is enough, since just the outer stop gets as far as reading an answer.
    socket.Queue("y 0\n");
    std::int32_t status = -1;
    EXPECT_EQ(client.stop(3, status), kRpcOk);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(socket.nestedResult, kRpcInterlock);
    EXPECT_EQ(socket.Sent(), " \"stop\" 3 \n");  // the nested call sent nothing
    // The refused nested claim must neither stay counted nor release the outer one early; after
    // the outer call the count is back at 0.
    EXPECT_EQ(channel.ClaimCount(), 0);
}

// Uses Call directly with a hand-built request. The first Call succeeds and must release its
// claim, since the test then takes the claim itself and expects the second Call to fail.
TEST(RpcCommandsTest, CallClaimsTheChannelAroundTheExchange) {
    ScriptedChannel c;
    c.socket.Queue("y\n");
    NQARV_Client client(&c.channel);
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    // The request has to be opened, filled and closed in this order before Call. The && chain
    // stops at the first step that fails.
    ASSERT_TRUE(buffer.BeginRequest() && buffer.PutString("null") && buffer.EndRequest());
    EXPECT_EQ(client.Call(buffer), kRpcOk);

    // Stands in for another user of the channel. The matching Release at the end gives back the
    // test's own claim, as the refused Call does not do so.
    c.channel.Claim();
    QNRpcBuffer again(&c.channel, &errors);
    ASSERT_TRUE(again.BeginRequest() && again.PutString("null") && again.EndRequest());
    EXPECT_EQ(client.Call(again), kRpcInterlock);
    // The refusal is read from the client's text, although the buffer was built with a separate
    // error string.
    EXPECT_STREQ(client.ErrorText(), "failed to claim channel interlock");
    c.channel.Release();
}

// ---- events ----

TEST(RpcCommandsTest, SendeventIsDispatchedToItsHandlerWhichDeclines) {
    ScriptedChannel c;
    // An event line is the event's name followed by its parameters, without the "y" or "n" that
    // starts an answer.
    c.socket.Queue("sendevent 1 -2 3 4 5000000000 6 \"text\"\n");
    NQARV_Client client(&c.channel);
    // The buffer gets no error string here, so the message checked below has to come from the
    // client itself.
    QNRpcBuffer buffer(&c.channel, nullptr);
    ASSERT_TRUE(buffer.BeginReply());
    // The parameters are valid and the handler is found, but the default handler declines, which
    // makes DispatchEvent return false with a text naming the event.
    EXPECT_FALSE(client.DispatchEvent(buffer));
    EXPECT_STREQ(client.ErrorText(), "rpc event `sendevent' not implemented");
}

// Overrides the event handler to accept the event and record what it was given.
class AcceptingClient : public NQARV_Client {
public:
    using NQARV_Client::NQARV_Client;
    // Stays empty until the handler runs, so it also shows whether the handler was called.
    std::string seen;
    // Joins the values in parameter order, so a swap or a truncation shows up in the text.
    // Returning true is what makes DispatchEvent report success.
    bool OnSendEvent(std::uint32_t& a, std::int32_t& b, std::uint32_t& c, std::uint32_t& d,
                     std::uint64_t& e, std::uint64_t& f, char* text) override {
        std::ostringstream s;
        s << a << ',' << b << ',' << c << ',' << d << ',' << e << ',' << f << ',' << text;
        seen = s.str();
        return true;
    }
};

TEST(RpcCommandsTest, SendeventHandsItsSevenValuesInOrder) {
    ScriptedChannel c;
    // Both events arrive in one piece, so reading the first line must leave the second for the
    // next buffer. The fifth value, 5000000000, does not fit in 32 bits and so checks that it is
    // read as a 64-bit number.
    c.socket.Queue("sendevent 1 -2 3 4 5000000000 6 \"text\"\nsendevent 1 2\n");
    AcceptingClient client(&c.channel);
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    ASSERT_TRUE(buffer.BeginReply());
    EXPECT_TRUE(client.DispatchEvent(buffer));
    EXPECT_EQ(client.seen, "1,-2,3,4,5000000000,6,text");

    // Malformed parameters: the handler is not called.
    client.seen.clear();
    // Goes through the dispatch by hand, because DispatchEvent returns just a bool while
    // InvokeEvent gives the result code. The name must be read from the buffer first, so that
    // InvokeEvent starts at the parameters.
    QNRpcBuffer bad(&c.channel, &errors);
    ASSERT_TRUE(bad.BeginReply());
    std::int32_t index = -1;
    char name[256];
    ASSERT_TRUE(bad.GetString(name));
    ASSERT_TRUE(client.LookupEventOpcode(name, &index));
    EXPECT_EQ(client.InvokeEvent(index, bad), kRpcMarshallFailed);
    // "sendevent 1 2" supplies the first unsigned and the signed value; the third parameter, an
    // unsigned one, is missing, hence "uint".
    EXPECT_STREQ(errors.Get(), "failed to unmarshall uint");
    EXPECT_TRUE(client.seen.empty());
}

TEST(RpcCommandsTest, UnknownEventOpcode) {
    ScriptedChannel c;
    // The second line is empty, which gives the second buffer a valid line without an event name.
    c.socket.Queue("otherevent 1\n\n");
    NQARV_Client client(&c.channel);
    QNRpcErrString errors;
    QNRpcBuffer buffer(&c.channel, &errors);
    ASSERT_TRUE(buffer.BeginReply());
    EXPECT_FALSE(client.DispatchEvent(buffer));
    // Here the text lands in the error string that was given to the buffer.
    EXPECT_STREQ(errors.Get(), "unknown event opcode");
    QNRpcBuffer empty(&c.channel, &errors);
    ASSERT_TRUE(empty.BeginReply());
    EXPECT_FALSE(client.DispatchEvent(empty));
    // A missing name is told apart from an unknown one: the failure is in reading the word, before
    // a lookup takes place.
    EXPECT_STREQ(errors.Get(), "failed to unmarshall event opcode");
}

TEST(RpcCommandsTest, EventMapHashesAndProbes) {
    // h = (h * 13 + byte) mod 4096.
    EXPECT_EQ(QNRpcMethodMap<NQARV_Client>::Hash(""), 0u);
    EXPECT_EQ(QNRpcMethodMap<NQARV_Client>::Hash("a"), 97u);
    // 97 * 13 + 98 is 1359, still below 4096, so the modulus does not change this value.
    EXPECT_EQ(QNRpcMethodMap<NQARV_Client>::Hash("ab"), (97u * 13 + 98) % 4096);

    // Names that share a slot are found by probing on.
    static int (*const handler)(NQARV_Client&, QNRpcBuffer&) = [](NQARV_Client&, QNRpcBuffer&) {
        return 0;
    };
    // "b" hashes to 98; "\x01\x0f" hashes to 13 + 15 = 28; "\x07\x07" to 98.
    static const QNRpcMethodMap<NQARV_Client>::Entry list[] = {
        {"b", handler}, {"\x07\x07", handler}, {"\x01\x0f", handler}, {nullptr, nullptr}};
    // The list ends at the entry with a null name. "\x07\x07" hashes to 7 * 13 + 7 = 98, the same
    // slot as "b", so one of the two has to be placed elsewhere.
    QNRpcMethodMap<NQARV_Client> map(list);
    std::int32_t index = -1;
    ASSERT_TRUE(map.Lookup("\x07\x07", &index));
    // The index is the entry's position in the list, not its hash slot, so a collision does not
    // alter it.
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(map.Lookup("b", &index));
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(map.Lookup("\x01\x0f", &index));
    EXPECT_EQ(index, 2);
    // "c" hashes to 99, right after the shared slot 98. It must be reported as absent even if
    // probing has put another name there, so the lookup has to compare names and not just slots.
    EXPECT_FALSE(map.Lookup("c", &index));
    // Index 3 is the terminating entry, whose handler is null.
    EXPECT_EQ(map.HandlerAt(3), nullptr);
}

}  // namespace
