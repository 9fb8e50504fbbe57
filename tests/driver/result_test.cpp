// SPDX-License-Identifier: MIT
// BuildResult: the error word from the link outcome or the status bytes, the
// reply text and its fields, and the four positional rewrites.
#include <cstring>
#include <map>

#include "driver_test_support.h"
#include "text/cp1251.h"

namespace fptest {
namespace {

using fp::ctx;
using fp::operator""_cp1251;

// Drives one exchange at a time against a scripted reply and compares the captured record with
// what the link outcome, the status bytes and the reply text should have produced. The order
// inside a test matters: answerWith sets the reply, and only then does exchange send the command.
// Several tests run a second exchange to show that nothing of the first survives in the shared
// record. Field splitting is table-driven, and its pointers are checked in the driver's own
// context, not in the captured copy.
class Result : public MemoryLinkTest {};

TEST_F(Result, SilenceAfterABusyReply) {
    answerWith(replyFrame("A,B,C", {0xA1, 0x82, 0x89, 0x8F, 0x9F, 0xBF}));
    // This result has to be non-zero and carry three fields, or the zeros expected after the
    // silent exchange would prove nothing.
    ASSERT_NE(exchange(74, "W").errorWord, 0u);

    // No answer is set for this command, so the wait runs out. What comes from the request (code,
    // parameter, name, sent data) is filled in all the same, while what comes from the reply is
    // empty.
    const Captured r = exchange(62, "", 12);
    EXPECT_EQ(r.errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_EQ(r.status, (Status{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.itemCount, 0);
    EXPECT_EQ(r.replyText, "");
    EXPECT_EQ(r.cmdCode, 62);
    EXPECT_EQ(r.userParam, 12);
    EXPECT_EQ(r.cmdName, "Получить дату и время"_cp1251);
    EXPECT_EQ(r.sentData, "");
}

TEST_F(Result, StatusBytesIntoTheErrorWord) {
    // A1h and B0h lose bit 7 and become 21h and 30h. Their four remaining bits, S0 bits 0 and 5
    // and S5 bits 4 and 5, give the four bits of 08804001h.
    answerWith(replyFrame("", {0xA1, 0x80, 0x80, 0x80, 0x80, 0xB0}));
    Captured r = exchange(74, "W");
    EXPECT_EQ(r.errorWord, 0x08804001u);
    EXPECT_EQ(r.status, (Status{0x21, 0, 0, 0, 0, 0x30}));

    // The quiet reply follows a faulty one on purpose: bits merely ORed into the old word would
    // still be there.
    answerWith(replyFrame("", kQuietStatus));
    r = exchange(74, "W");
    EXPECT_EQ(r.errorWord, 0u);
    EXPECT_EQ(r.status, (Status{0, 0, 0, 0, 0, 0}));
}

TEST_F(Result, EveryStatusBit) {
    // Which ErrorWord bit each status bit sets; those not listed set none.
    const std::map<std::pair<int, int>, uint32_t> mapped = {
        {{0, 0}, ErrSyntax},        {{0, 1}, ErrBadCommand},    {{0, 2}, ErrDateTime},
        {{0, 4}, ErrPrinting},      {{0, 5}, ErrGeneral},       {{1, 0}, ErrOverflow},
        {{1, 1}, ErrNotAllowed},    {{1, 2}, ErrRamCleared},    {{1, 3}, StRefund},
        {{1, 4}, ErrRamCleared2},   {{1, 5}, Status1Bit5},      {{2, 0}, ErrNoPaper},
        {{2, 3}, StFiscalOpen},     {{2, 5}, StNonfiscalOpen},  {{4, 0}, ErrFmWrite},
        {{4, 2}, ErrNoFiscalMemory}, {{4, 3}, ErrFmLowSpace},   {{4, 4}, ErrFmFull},
        {{4, 5}, ErrFmGeneral},     {{5, 0}, ErrFmWriteLocked}, {{5, 1}, StFmFormatted},
        {{5, 2}, ErrLastZReport},   {{5, 3}, Status5Bit3},      {{5, 4}, StSerialNumberSet},
        {{5, 5}, StFiscalNumberSet},
    };
    uint32_t all = 0;
    // All 42 combinations are tried, one bit at a time, so a bit mapped to the wrong place cannot
    // hide behind another. Byte 3 has no entry in the table and must give 0 throughout.
    for (int byte = 0; byte < 6; ++byte)
        for (int bit = 0; bit < 7; ++bit) {  // bit 7 is always set on the wire
            SCOPED_TRACE(testing::Message() << "S" << byte << " bit " << bit);
            Status s = kQuietStatus;
            s[byte] = static_cast<uint8_t>(0x80 | (1 << bit));
            answerWith(replyFrame("", s));
            const Captured r = exchange(74, "W");
            const auto it = mapped.find({byte, bit});
            EXPECT_EQ(r.errorWord, it == mapped.end() ? 0u : it->second);
            EXPECT_EQ(r.status[byte], 1 << bit);
            all |= r.errorWord;
        }
    // Link faults share the word with the status bits, so no status byte may ever imitate one. The
    // constant adds bits 15, 29, 30 and 31, which must stay clear too.
    EXPECT_EQ(all & (ErrChecksum | ErrNak | ErrTimeout | 0xE0008000u), 0u);
}

TEST_F(Result, LinkFaultsHideTheStatusBits) {
    const Status busy = {0xA1, 0x80, 0x80, 0x80, 0x80, 0xB0};
    Bytes badSum = replyFrame("X", busy);
    // The byte before the closing one belongs to the checksum; flipping its lowest bit spoils the
    // sum and leaves status and text readable.
    badSum[badSum.size() - 2] ^= 0x01;
    const std::pair<Bytes, uint32_t> cases[] = {
        {replyFrame("X", busy) + Bytes{0x15}, ErrNak},
        {badSum, ErrChecksum},
    };
    for (const auto &[stream, word] : cases) {
        answerWith(stream);
        const Captured r = exchange(74, "W");
        // Exact equality matters: the same status bytes give 08804001h on a sound link, and none
        // of those bits may be mixed into the fault.
        EXPECT_EQ(r.errorWord, word);
        EXPECT_EQ(r.status, (Status{0x21, 0, 0, 0, 0, 0x30}));  // still shown
        EXPECT_EQ(r.replyText, "X");
    }
}

struct FieldCase {
    const char *name;
    int32_t cmd;
    std::string wire;  // reply text as sent (CP866)
    std::string replyText;
    std::vector<std::string> items;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FieldCase; without it a failure prints the parameter as raw bytes.
void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }

// numbered(3) gives "f0,f1,f2": the comma goes before each field except the first, so n fields
// carry n - 1 commas.
std::string numbered(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string("f") + std::to_string(i);
    return s;
}

std::vector<FieldCase> fieldCases() {
    // Splitting after the first character takes one separator more than the text has, so a long
    // reply shows whether the buffer has room for it.
    const std::string a95 = "A" + std::string(94, 'b');
    // The spaces sit at offsets 4, 9, 14, 19 and 24. Only the first four lie within the first
    // twenty characters, so the last one stays inside the fifth field.
    const std::string spaces = "AAAA BBBB CCCC DDDD EEEE FFFF";
    return {
        {"three_fields", 74, "1,2,3", "1,2,3", {"1", "2", "3"}},
        {"empty_middle_field", 74, "1,,3", "1,,3", {"1", "", "3"}},
        {"empty_last_field", 74, "1,2,", "1,2,", {"1", "2", ""}},
        {"only_a_comma", 74, ",", ",", {"", ""}},
        {"twenty_fields", 74, numbered(20), numbered(20),
         {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "f14", "f15",
          "f16", "f17", "f18", "f19"}},
        {"twentieth_keeps_the_rest", 74, numbered(25), numbered(25),
         {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "f14", "f15",
          "f16", "f17", "f18", "f19,f20,f21,f22,f23,f24"}},
        {"ninety_five_commas", 74, std::string(95, ','), std::string(95, ','),
         [] {
             // The first 19 commas each close an empty field; the twentieth field takes the other
             // 76 unsplit.
             std::vector<std::string> v(19, "");
             v.push_back(std::string(95 - 19, ','));
             return v;
         }()},
        {"code_53_splits_first_char", 53, "ABC", "ABC", {"A", "BC"}},
        {"code_50_splits_first_char", 50, "ABC", "ABC", {"A", "BC"}},
        {"code_53_one_char", 53, "A", "A", {"A"}},
        {"code_53_empty", 53, "", "", {}},
        {"code_53_full_reply", 53, a95, a95, {"A", std::string(94, 'b')}},
        {"code_53_with_commas", 53, "A,B", "A,B", {"A", "", "B"}},
        {"code_62_date_time", 62, "01-02-03 04:05:06", "01-02-03 04:05:06", {"01-02-03", "04:05:06"}},
        {"code_62_nine_chars", 62, "01-02-03X", "01-02-03X", {"01-02-03", ""}},
        {"code_62_eight_chars", 62, "01-02-03", "01-02-03", {"01-02-03"}},
        {"code_62_short", 62, "12", "12", {"12"}},
        {"code_90_spaces_in_first_twenty", 90, spaces, spaces, {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE FFFF"}},
        {"other_codes_keep_spaces", 74, "A B", "A B", {"A B"}},
        {"cp866_to_ansi", 90, "\x92\xA5\xE1\xE2 \xF0\xF1\xFC", "Тест Ёё№"_cp1251, {"Тест"_cp1251, "Ёё№"_cp1251}},
        {"no_ansi_form_becomes_question_mark", 74, "\xB0\xDB\xF9", "???", {"???"}},
    };
}

class Fields : public MemoryLinkTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(Fields, SplitAndRewrite) {
    const FieldCase &c = GetParam();
    answerWith(replyFrame(c.wire));
    const Captured r = exchange(c.cmd);
    EXPECT_EQ(r.errorWord, 0u);
    // The text is compared whole because the rewrites may touch only the fields: for "01-02-03X"
    // the X is lost as a separator but still stands here.
    EXPECT_EQ(r.replyText, c.replyText);
    EXPECT_EQ(r.itemCount, static_cast<int>(c.items.size()));
    EXPECT_EQ(r.items, c.items);
    // The fields point into the driver's reply buffer, never past it.
    const char *lo = ctx().Rx.replyData, *hi = ctx().Rx.replyData + sizeof ctx().Rx.replyData;
    for (int i = 0; i < r.itemCount; ++i) {
        EXPECT_GE(ctx().Result.Items[i], lo);
        // Pointer plus length is the address of the terminating null, so the strict comparison
        // keeps the terminator inside the buffer as well.
        EXPECT_LT(ctx().Result.Items[i] + std::strlen(ctx().Result.Items[i]), hi);
    }
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Replies, Fields, ::testing::ValuesIn(fieldCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Compares addresses, not contents: the record owns no text, so a later exchange changes what an
// earlier pointer shows. Code 34 also covers the name given to an unknown command.
TEST_F(Result, RecordPointsAtTheDriversBuffers) {
    answerWith(replyFrame("R"));
    exchange(34, "abc");
    EXPECT_EQ(ctx().Result.SentData, ctx().SavedRequest);
    EXPECT_EQ(ctx().Result.ReplyText, ctx().ReplyCopy);
    EXPECT_EQ(ctx().Result.CmdName, CmdDescription(34));
    EXPECT_STREQ(ctx().Result.CmdName, "Неверная команда"_cp1251);
}

}  // namespace
}  // namespace fptest
