// SPDX-License-Identifier: MIT
// The reply parser through whole exchanges: byte streams a printer (or a bad
// line) might send, and what the delivered record and the wait make of them.
#include "driver_test_support.h"

namespace fptest {
namespace {

using fp::ctx;
using fp::wire::RxState;
using fp::platform::clockNowMs;

const Bytes kWorked = {0x01, 0x2E, 0x21, 0x5A, 0x41, 0x42, 0x43, 0x04, 0x80, 0x80,
                       0x80, 0x80, 0x80, 0x80, 0x05, 0x30, 0x34, 0x37, 0x38, 0x03};

Bytes withoutLast(Bytes b) {
    b.pop_back();
    return b;
}
Bytes replaceLast(Bytes b, uint8_t v) {
    b.back() = v;
    return b;
}
Bytes head(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// <count> single 16h bytes, one every <everyMs>, then <tail> after one more step.
Answer busyThen(int count, uint64_t everyMs, const Bytes &tail) {
    Answer a;
    for (int i = 1; i <= count; ++i) a.push_back({everyMs * static_cast<uint64_t>(i), {0x16}});
    a.push_back({everyMs * static_cast<uint64_t>(count + 1), tail});
    return a;
}

// A frame whose LEN announces <m> bytes, with <m> bytes of data.
Bytes longFrame(size_t m) {
    Bytes f{0x01, static_cast<uint8_t>(0x2B + m), 0x21, 0x5A};
    f.insert(f.end(), m, 'A');
    f.push_back(0x04);
    f.insert(f.end(), kQuietStatus.begin(), kQuietStatus.end());
    f.insert(f.end(), {0x05, 0x30, 0x30, 0x30, 0x30, 0x03});
    return f;
}

constexpr uint64_t kOneRead = 130;
constexpr uint64_t kSilence = 24 * 130;

struct StreamCase {
    const char *name;
    Answer answer;
    uint32_t errorWord;
    std::string replyText;
    std::vector<std::string> items;
    uint64_t elapsedMs;  // virtual time the exchange took
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

std::vector<StreamCase> streamCases() {
    const Bytes lenBelow = {0x01, 0x2A, 0x21, 0x5A, 0x04, 0x80, 0x80, 0x80, 0x80,
                            0x80, 0x80, 0x05, 0x30, 0x34, 0x37, 0x38};
    return {
        {"worked_example", {{0, kWorked}}, 0, "ABC", {"ABC"}, kOneRead},
        {"filler_before_frame", {{0, Bytes{0x16, 0x16} + kWorked}}, 0, "ABC", {"ABC"}, kOneRead},
        // Every byte extends the wait: 3 s of busy bytes outlast 24 silent reads.
        {"busy_printer_keeps_wait_alive", busyThen(30, 100, kWorked), 0, "ABC", {"ABC"}, 3100 + kOneRead},
        {"late_reply_within_silence", {{3000, kWorked}}, 0, "ABC", {"ABC"}, 3000 + kOneRead},
        {"reply_after_line_fell_silent", {{3200, kWorked}}, ErrTimeout, "", {}, kSilence},
        {"no_answer", {}, ErrTimeout, "", {}, kSilence},
        {"len_2B_no_data", {{0, replyFrame("")}}, 0, "", {}, kOneRead},
        {"len_2A_dropped", {{0, lenBelow}}, ErrTimeout, "", {}, kSilence},
        {"len_2A_dropped_then_its_etx", {{0, lenBelow + Bytes{0x03}}}, ErrChecksum, "", {}, kOneRead},
        {"max_len_95_bytes", {{0, replyFrame(std::string(95, 'A'))}}, 0, std::string(95, 'A'),
         {std::string(95, 'A')}, kOneRead},
        {"oversize_len_96", {{0, longFrame(96)}}, ErrChecksum, "", {}, kOneRead},
        {"oversize_len_FF", {{0, longFrame(212)}}, ErrChecksum, "", {}, kOneRead},
        {"oversize_len_without_etx", {{0, withoutLast(longFrame(150))}}, ErrTimeout, "", {}, kSilence},
        {"nak_alone", {{0, {0x15}}}, ErrNak, "", {}, kOneRead},
        {"nak_inside_data", {{0, Bytes{0x01, 0x2E, 0x21, 0x5A, 0x41, 0x15}}}, ErrNak, "A", {"A"}, kOneRead},
        {"nak_after_full_frame", {{0, kWorked + Bytes{0x15}}}, ErrNak, "ABC", {"ABC"}, kOneRead},
        {"frame_after_nak", {{0, Bytes{0x15} + kWorked}}, ErrNak, "ABC", {"ABC"}, kOneRead},
        {"etx_after_two_digits", {{0, head(kWorked, 17) + Bytes{0x03}}}, ErrChecksum, "ABC", {"ABC"}, kOneRead},
        {"etx_inside_data", {{0, Bytes{0x01, 0x2E, 0x21, 0x5A, 0x41, 0x03}}}, ErrChecksum, "A", {"A"}, kOneRead},
        {"frame_cut_inside_data", {{0, Bytes{0x01, 0x2E, 0x21, 0x5A, 0x41, 0x42}}}, ErrTimeout, "AB", {"AB"},
         kSilence},
        {"etx_with_no_frame", {{0, {0x03}}}, ErrChecksum, "", {}, kOneRead},
        {"etx_with_no_frame_after_filler", {{0, {0x16, 0x16, 0x03}}}, ErrChecksum, "", {}, kOneRead},
        // Line noise after a whole frame within the same wait: the verdict
        // taken at the frame's own 03h stands.
        {"filler_after_good_frame", {{0, kWorked}, {100, {0x16}}}, 0, "ABC", {"ABC"}, 100 + kOneRead},
        {"filler_right_after_good_frame", {{0, kWorked + Bytes{0x16, 0x16}}}, 0, "ABC", {"ABC"}, kOneRead},
        {"stray_etx_after_frame", {{0, kWorked + Bytes{0x03}}}, 0, "ABC", {"ABC"}, kOneRead},
        {"filler_and_etx_after_good_frame", {{0, kWorked}, {60, {0x16, 0x03, 0x16}}}, 0, "ABC", {"ABC"},
         60 + kOneRead},
        {"noise_after_bad_frame", {{0, [] {
              Bytes b = kWorked;
              b[18] = 0x39;
              return b;
          }()}, {100, {0x16, 0x03}}},
         ErrChecksum, "ABC", {"ABC"}, 100 + kOneRead},
        {"bad_frame_after_good_one", {{0, kWorked}, {100, [] {
              Bytes b = replyFrame("XY");
              b[b.size() - 2] ^= 0x01;
              return b;
          }()}},
         ErrChecksum, "XY", {"XY"}, 100 + kOneRead},
        {"good_frame_after_cut_one", {{0, Bytes{0x01, 0x2E, 0x21, 0x5A, 0x41, 0x03}}, {100, kWorked}}, 0, "ABC",
         {"ABC"}, 100 + kOneRead},
        // A newer frame is judged alone once it is taken (its text replaces
        // the last one's); before that the last verdict stands.
        {"frame_cut_before_its_text_after_good_one", {{0, kWorked + Bytes{0x01, 0x2E, 0x21}}}, 0, "ABC", {"ABC"},
         kOneRead},
        {"frame_cut_inside_its_text_after_good_one", {{0, kWorked + Bytes{0x01, 0x2E, 0x21, 0x5A, 0x41}}},
         ErrChecksum, "A", {"A"}, kOneRead},
        {"nak_after_filler_after_frame", {{0, kWorked}, {100, {0x16, 0x15}}}, ErrNak, "ABC", {"ABC"},
         100 + kOneRead},
        {"wrong_byte_after_fourth_digit", {{0, replaceLast(kWorked, 0x20)}}, ErrTimeout, "ABC", {"ABC"}, kSilence},
        {"bad_checksum_digit", {{0, [] {
              Bytes b = kWorked;
              b[18] = 0x39;
              return b;
          }()}},
         ErrChecksum, "ABC", {"ABC"}, kOneRead},
        {"two_frames_second_wins", {{0, kWorked + replyFrame("XY,Z")}}, 0, "XY,Z", {"XY", "Z"}, kOneRead},
        {"second_frame_within_one_read", {{0, kWorked}, {100, replyFrame("XY,Z")}}, 0, "XY,Z", {"XY", "Z"},
         100 + kOneRead},
        {"soh_restarts_partial_frame", {{0, Bytes{0x01, 0x2E, 0x21, 0x5A, 0x41} + kWorked}}, 0, "ABC", {"ABC"},
         kOneRead},
        {"control_bytes_inside_data", {{0, replyFrame(std::string("\x04\x05\x16", 3))}}, 0,
         std::string("\x04\x05\x16", 3), {std::string("\x04\x05\x16", 3)}, kOneRead},
        {"seq_below_20_dropped", {{0, [] {
              Bytes b = kWorked;
              b[2] = 0x1F;
              return withoutLast(b);
          }()}},
         ErrTimeout, "", {}, kSilence},
    };
}

class ReplyStream : public MemoryLinkTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ReplyStream, EndsWithTheExpectedRecord) {
    const StreamCase &c = GetParam();
    // A longer reply first, so that leftovers of it would show.
    answerWith(replyFrame("PREVIOUS,REPLY,0123456789012345678901234567890"));
    ASSERT_EQ(exchange(90).errorWord, 0u);

    answerWith(c.answer);
    const uint64_t t0 = clockNowMs();
    const Captured r = exchange(90);
    EXPECT_EQ(r.errorWord, c.errorWord);
    EXPECT_EQ(r.replyText, c.replyText);
    EXPECT_EQ(r.items, c.items);
    EXPECT_EQ(clockNowMs() - t0, c.elapsedMs);
    EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReplyStream, ::testing::ValuesIn(streamCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Three requests in a row: a first one (code 90, SEQ 21h) answered by
// <warm>, then code 62 (SEQ 22h) answered by <first>, then code 99 (SEQ
// 23h; with <resend>, SendLast(0): code 62 and SEQ 22h again) answered by
// <second>. What the last one delivers.
struct LateCase {
    const char *name;
    Answer warm;
    Answer first;
    Answer second;
    bool resend;
    uint32_t errorWord;
    std::string replyText;
};

void PrintTo(const LateCase &c, std::ostream *os) { *os << c.name; }

std::vector<LateCase> lateCases() {
    const Answer echoed = {{0, replyFrame("WARM", kQuietStatus, 0x21, 0x5A)}};
    const Bytes firstsReply = replyFrame("18-04-06,14:05:09", kQuietStatus, 0x22, 62);
    const Bytes ownReply = replyFrame("123456789012", kQuietStatus, 0x23, 99);
    // A printer that answers every request with the same SEQ and CMD, here
    // the very ones of the request that goes unanswered.
    const Answer fixedWarm = {{0, replyFrame("WARM", kQuietStatus, 0x22, 62)}};
    const Bytes fixedOne = replyFrame("ONE", kQuietStatus, 0x22, 62);
    const Bytes fixedTwo = replyFrame("TWO", kQuietStatus, 0x22, 62);
    return {
        {"late_reply_then_own", echoed, {}, {{0, firstsReply + ownReply}}, false, 0, "123456789012"},
        {"late_reply_then_own_later", echoed, {}, {{200, firstsReply}, {900, ownReply}}, false, 0, "123456789012"},
        {"late_reply_alone", echoed, {}, {{200, firstsReply}}, false, ErrTimeout, ""},
        {"own_then_late_reply_in_the_same_wait", echoed, {}, {{0, ownReply}, {100, firstsReply}}, false, 0,
         "123456789012"},
        {"late_reply_spoilt_then_own", echoed, {}, {{0, [&] {
              Bytes b = firstsReply;
              b[b.size() - 2] ^= 0x01;
              return b + ownReply;
          }()}},
         false, 0, "123456789012"},
        {"late_reply_cut_then_own", echoed, {},
         {{0, Bytes(firstsReply.begin(), firstsReply.begin() + 9) + ownReply}}, false, 0, "123456789012"},
        // The request was resent with the same SEQ: the original's reply is
        // the resend's.
        {"resend_takes_the_original_reply", echoed, {}, {{200, firstsReply}}, true, 0, "18-04-06,14:05:09"},
        // The request had an answer: a frame like its reply is no late one.
        {"answered_request_echoed_again", echoed, {{0, firstsReply}}, {{0, firstsReply}}, false, 0,
         "18-04-06,14:05:09"},
        {"refused_request_echoed_later", echoed, {{0, {0x15}}}, {{0, firstsReply}}, false, 0, "18-04-06,14:05:09"},
        {"fixed_seq_and_cmd_printer", fixedWarm, {{0, fixedOne}}, {{0, fixedTwo}}, false, 0, "TWO"},
        {"fixed_printer_matching_a_silent_request", fixedWarm, {}, {{0, fixedTwo}}, false, 0, "TWO"},
        {"fixed_printer_from_program_start", {}, {}, {{0, fixedTwo}}, false, 0, "TWO"},
    };
}

class LateReply : public MemoryLinkTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateReply, TheCurrentRequestGetsItsOwnReply) {
    const LateCase &c = GetParam();
    answerWith(c.warm);
    exchange(90);
    answerWith(c.first);
    exchange(62);

    answerWith(c.second);
    captured().clear();
    if (c.resend)
        ASSERT_EQ(SendLast(0), 0);
    else
        ASSERT_EQ(SendCmdCbk(captureResult, 0, 99, ""), 0);
    ASSERT_EQ(captured().size(), 1u);
    ASSERT_EQ(peer.requests.size(), 3u);
    EXPECT_EQ(peer.requests[2][2], c.resend ? 0x22 : 0x23);
    EXPECT_EQ(captured()[0].errorWord, c.errorWord);
    EXPECT_EQ(captured()[0].replyText, c.replyText);
    EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);
}

INSTANTIATE_TEST_SUITE_P(Replies, LateReply, ::testing::ValuesIn(lateCases()),
                         [](const auto &info) { return std::string(info.param.name); });

class Parser : public MemoryLinkTest {};

TEST_F(Parser, WorkedExampleSums) {
    answerWith(kWorked);
    exchange(90);
    EXPECT_EQ(ctx().Rx.runningSum, 0x478u);
    EXPECT_EQ(ctx().Rx.receivedChecksum, 0x478u);
    EXPECT_EQ(ctx().Rx.state, RxState::WaitSoh);
}

TEST_F(Parser, ReadErrorResetsStateAndReturnsAtOnce) {
    ctx().Rx.state = RxState::Status;
    port.failReads(1);
    const uint64_t t0 = clockNowMs();
    EXPECT_EQ(fp::ReceiveByte(), 0);
    EXPECT_EQ(ctx().Rx.state, RxState::WaitSoh);
    EXPECT_EQ(clockNowMs(), t0);
}

TEST_F(Parser, ReadErrorMidFrameDropsIt) {
    // Half a frame, a failing read, then the rest: the rest alone is no frame.
    port.queueRead(head(kWorked, 9));
    for (int i = 0; i < 9; ++i) ASSERT_EQ(fp::ReceiveByte(), 1);
    EXPECT_EQ(ctx().Rx.state, RxState::Status);
    port.failReads(1);
    EXPECT_EQ(fp::ReceiveByte(), 0);
    EXPECT_EQ(ctx().Rx.state, RxState::WaitSoh);
    const Bytes rest(kWorked.begin() + 9, kWorked.end() - 1);
    port.queueRead(rest);
    for (size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(fp::ReceiveByte(), 1);
    EXPECT_EQ(ctx().Rx.state, RxState::WaitSoh);
}

TEST_F(Parser, FailingLineEndsInTimeoutWithoutWaiting) {
    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "port gone" : "reads fail");
        if (gone)
            port.setGone(true);
        else
            port.failReads(1000);
        answerWith(kWorked);
        const uint64_t t0 = clockNowMs();
        const Captured r = exchange(90);
        EXPECT_EQ(r.errorWord, static_cast<uint32_t>(ErrTimeout));
        EXPECT_EQ(clockNowMs(), t0);  // 24 failed reads, each at once
        port.failReads(0);
    }
}

}  // namespace
}  // namespace fptest
