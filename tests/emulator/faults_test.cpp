// SPDX-License-Identifier: MIT
// Each fault kind puts on the line the bytes it should, and leaves the
// command carried out or not as documented in emulator.cpp.
#include <gtest/gtest.h>

#include "fpemu_cli.h"
#include "frames.h"

namespace fpemu::test {
namespace {

// Feeds request frames straight into the emulator, with no driver or port, and inspects the plan
// it returns: chunks of bytes with a delay before sending. The parameterised suite injects one
// fault per case into a cash-in, compares the plan with the plain reply frame, and checks drawer
// and history for whether the command took effect. The tests after it cover resends, rule
// matching, limits, floods, random faults and the text form of a rule. A rule must be added before
// the request it is meant to hit.
struct FaultCase {
    const char *name;
    FaultRule rule;
    bool carriedOut;
    // Checks the reply plan against the plain frame the printer would send.
    void (*check)(const std::vector<Chunk> &plan, const std::vector<uint8_t> &plain);
};

// Each case gets a fresh emulator, so the drawer starts at zero and the history is empty.
class Faults : public PrinterTest, public ::testing::WithParamInterface<FaultCase> {};

// A cash-in is the probe: its effect shows in the drawer.
TEST_P(Faults, ProduceTheirBytes) {
    const FaultCase &c = GetParam();
    emu.addFault(c.rule);
    std::vector<Chunk> plan = feed(70, "10.00");
    // The frame the printer would have sent, for comparison.
    std::vector<uint8_t> plain =
        Emulator::replyFrame(seq, 70, "10.00,10.00,0.00", Emulator::statusBytes(0x00A04000));
    // An ASSERT failing inside the check leaves only that function; the checks on drawer and
    // history below still run.
    c.check(plan, plain);
    EXPECT_EQ(emu.state().cashCents, c.carriedOut ? 1000 : 0);
    // Requests left unanswered or refused are recorded too; the applied flag tells them apart.
    ASSERT_EQ(emu.history().size(), 1u);
    EXPECT_EQ(emu.history()[0].applied, c.carriedOut);
    EXPECT_EQ(emu.portGone(), c.rule.kind == FaultKind::PortGone);
}

INSTANTIATE_TEST_SUITE_P(
    Emulator, Faults,
    ::testing::Values(
        FaultCase{"Nak", {FaultKind::Nak}, false,
                  [](const auto &plan, const auto &) {
                      // The whole answer is the single byte 15h, with no frame around it.
                      ASSERT_EQ(plan.size(), 1u);
                      EXPECT_EQ(plan[0].bytes, std::vector<uint8_t>{0x15});
                  }},
        FaultCase{"Silence", {FaultKind::Silence}, false,
                  [](const auto &plan, const auto &) { EXPECT_TRUE(plan.empty()); }},
        FaultCase{"PortGone", {FaultKind::PortGone}, false,
                  [](const auto &plan, const auto &) { EXPECT_TRUE(plan.empty()); }},
        FaultCase{"BadChecksum", {FaultKind::BadChecksum}, true,
                  [](const auto &plan, const auto &plain) {
                      ASSERT_EQ(plan.size(), 1u);
                      Reply r = parseReply(plan[0].bytes);
                      ASSERT_TRUE(r.frame);
                      EXPECT_FALSE(r.checksumOk);
                      // The four bytes before the last are the checksum digits. They must stay
                      // within 30h to 3Fh, so that the checksum has a wrong value but a valid
                      // form.
                      for (size_t i = plain.size() - 5; i < plain.size() - 1; ++i)
                          EXPECT_TRUE(plan[0].bytes[i] >= 0x30 && plan[0].bytes[i] <= 0x3F);
                      EXPECT_EQ(plan[0].bytes.size(), plain.size());
                  }},
        FaultCase{"EarlyEtx", {FaultKind::EarlyEtx}, true,
                  [](const auto &plan, const auto &plain) {
                      ASSERT_EQ(plan.size(), 1u);
                      // Dropping three bytes removes the end byte and two of the four checksum
                      // digits; 03h then follows the two that remain.
                      std::vector<uint8_t> want(plain.begin(), plain.end() - 3);
                      want.push_back(0x03);
                      EXPECT_EQ(plan[0].bytes, want);
                  }},
        FaultCase{"Busy", {FaultKind::Busy, -1, 0, 4}, true,
                  [](const auto &plan, const auto &plain) {
                      // A parameter of 4 gives four 16h bytes and then the untouched frame, five
                      // chunks in all. The first goes out at once, the others after 60 ms.
                      ASSERT_EQ(plan.size(), 5u);
                      for (int i = 0; i < 4; ++i) {
                          EXPECT_EQ(plan[i].bytes, std::vector<uint8_t>{0x16});
                          EXPECT_EQ(plan[i].delayMs, i == 0 ? 0u : 60u);
                      }
                      EXPECT_EQ(plan[4].bytes, plain);
                  }},
        FaultCase{"Split", {FaultKind::Split, 70, 0, 150}, true,
                  [](const auto &plan, const auto &plain) {
                      ASSERT_EQ(plan.size(), 3u);
                      // Only the timing changes: the three pieces put together are exactly the
                      // plain frame.
                      EXPECT_EQ(joined(plan), plain);
                      EXPECT_EQ(plan[0].delayMs, 0u);
                      EXPECT_EQ(plan[1].delayMs, 150u);
                      EXPECT_EQ(plan[2].delayMs, 150u);
                  }},
        FaultCase{"Late", {FaultKind::Late, 70, 1, 700}, true,
                  [](const auto &plan, const auto &plain) {
                      ASSERT_EQ(plan.size(), 1u);
                      EXPECT_EQ(plan[0].delayMs, 700u);
                      EXPECT_EQ(plan[0].bytes, plain);
                  }},
        FaultCase{"ErrorBitsRefuse", {FaultKind::ErrorBits, -1, 0, kErrNotAllowed | kErrGeneral}, false,
                  [](const auto &plan, const auto &) {
                      ASSERT_EQ(plan.size(), 1u);
                      Reply r = parseReply(plan[0].bytes);
                      ASSERT_TRUE(r.checksumOk);
                      // The mask is added to the printer's real state bits rather than replacing
                      // them. Since it contains error bits, the command is refused and the reply
                      // carries no data.
                      EXPECT_EQ(errorWordOf(r.status), kErrNotAllowed | kErrGeneral | 0x00A04000);
                      EXPECT_EQ(r.data, "");
                  }},
        FaultCase{"ErrorBitsStateOnly", {FaultKind::ErrorBits, -1, 0, kStFiscalOpen}, true,
                  [](const auto &plan, const auto &) {
                      ASSERT_EQ(plan.size(), 1u);
                      Reply r = parseReply(plan[0].bytes);
                      // A mask of state bits alone refuses nothing: the cash-in is booked and its
                      // data returned, with one more bit in the status.
                      EXPECT_EQ(errorWordOf(r.status), kStFiscalOpen | 0x00A04000);
                      EXPECT_EQ(r.data, "10.00,10.00,0.00");
                  }},
        FaultCase{"Garbage", {FaultKind::Garbage, -1, 0, 30}, false,
                  [](const auto &plan, const auto &) {
                      std::vector<uint8_t> all = joined(plan);
                      EXPECT_EQ(all.size(), 30u);
                      // The noise must not hold a byte that means something by itself, such as
                      // 15h, the Nak reply, or 03h, the end byte; otherwise the host could see a
                      // different fault from the one asked for.
                      for (uint8_t b : all) EXPECT_TRUE(b != 0x01 && b != 0x03 && b != 0x15);
                  }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PrinterTest, ResendAfterASpoiledReplyGetsTheReplyWithoutASecondEffect) {
    emu.addFault({FaultKind::BadChecksum, 70, 1});
    // The same bytes are fed twice. The unchanged sequence number 33h and command are what make
    // the second one a resend instead of a new cash-in.
    std::vector<uint8_t> f = requestFrame(0x33, 70, "10.00");
    std::vector<Chunk> spoiled = emu.feed(f.data(), f.size());
    std::vector<Chunk> again = emu.feed(f.data(), f.size());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(parseReply(again[0].bytes).checksumOk);
    EXPECT_EQ(parseReply(again[0].bytes).data, "10.00,10.00,0.00");
    // Booked during the spoiled exchange, and not again on the resend.
    EXPECT_EQ(emu.state().cashCents, 1000);
}

TEST_F(PrinterTest, ResendAfterANakIsCarriedOut) {
    emu.addFault({FaultKind::Nak, 70, 1});
    std::vector<uint8_t> f = requestFrame(0x33, 70, "10.00");
    emu.feed(f.data(), f.size());
    // The rule covers only the first 70, so the resend gets through. The refused request had no
    // effect, so this one is carried out for the first time and must not be answered as a repeat.
    std::vector<Chunk> again = emu.feed(f.data(), f.size());
    EXPECT_TRUE(parseReply(again.at(0).bytes).checksumOk);
    EXPECT_EQ(emu.state().cashCents, 1000);
}

TEST_F(PrinterTest, RulesMatchCodeAndOccurrence) {
    emu.addFault({FaultKind::Nak, 62, 2});       // the second 62 only
    emu.addFault({FaultKind::Silence, -1, 6});   // the sixth request of any code
    auto nak = [&](uint8_t cmd) {
        std::vector<Chunk> p = feed(cmd, "");
        return p.size() == 1 && p[0].bytes == std::vector<uint8_t>{0x15};
    };
    // Requests run 62, 99, 62, 99, 62, 99, 62. The third is the second 62 and gets the NAK; the
    // sixth, a 99, gets silence. Requests that were themselves spoiled count towards later rules,
    // otherwise the sixth would come one later.
    EXPECT_FALSE(nak(62));
    EXPECT_FALSE(nak(99));
    EXPECT_TRUE(nak(62));
    EXPECT_FALSE(nak(99));
    EXPECT_FALSE(nak(62));
    EXPECT_TRUE(feed(99, "").empty());
    EXPECT_FALSE(nak(62));
    emu.clearFaults();
    EXPECT_EQ(feed(62, "").size(), 1u);
}

TEST_F(PrinterTest, AFloodLastsUntilTheHostWritesAgain) {
    emu.addFault({FaultKind::Flood, 70, 1, 0});
    // A flood is not part of the plan, which stays empty. It is announced through
    // floodIntervalMs(), and whoever carries the bytes has to ask for it.
    EXPECT_TRUE(feed(70, "10.00").empty());
    // A parameter of 0 selects the default interval of 60 ms.
    EXPECT_EQ(emu.floodIntervalMs(), 60u);
    EXPECT_EQ(emu.state().cashCents, 0);
    EXPECT_FALSE(emu.history().back().applied);
    // This request both ends the flood and gets its normal reply.
    EXPECT_EQ(feed(62, "").size(), 1u);
    EXPECT_EQ(emu.floodIntervalMs(), 0u);
}

// A rule made in code with an absurd parameter is held to the same bounds as
// one from the command line, instead of planning gigabytes of noise.
TEST_F(PrinterTest, ParametersBeyondTheLimitsAreHeldToThem) {
    emu.addFault({FaultKind::Garbage, 70, 1, 4000000000u});
    // The parse table below accepts 4096 for garbage and refuses 4097; here a larger value is cut
    // down instead of refused.
    EXPECT_EQ(joined(feed(70, "10.00")).size(), faultParamLimit(FaultKind::Garbage));
    emu.addFault({FaultKind::Busy, 62, 1, 0xFFFFFFFFu});
    // One chunk for each busy byte, plus one for the reply frame.
    EXPECT_EQ(feed(62, "").size(), faultParamLimit(FaultKind::Busy) + 1);
}

TEST_F(PrinterTest, WithoutHistoryTheObserverStillSeesEachRequest) {
    std::vector<Request> seen;
    emu.setKeepHistory(false);
    // The observer runs once the outcome is known, so applied is already final in the request it
    // receives. Copies are kept because the history is switched off.
    emu.setRequestObserver([&](const Request &q) { seen.push_back(q); });
    emu.addFault({FaultKind::Nak, 62, 1});
    feed(62, "");
    feed(70, "10.00");
    EXPECT_TRUE(emu.history().empty());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].applied);
    EXPECT_EQ(seen[1].data, "10.00");
    EXPECT_TRUE(seen[1].applied);
}

TEST_F(PrinterTest, AfterPortGoneNothingIsAnswered) {
    emu.addFault({FaultKind::PortGone, 90, 1});
    EXPECT_EQ(feed(62, "").size(), 1u);
    EXPECT_TRUE(feed(90, "1").empty());
    // Even a request that no rule matches gets nothing: the port does not come back by itself.
    EXPECT_TRUE(feed(62, "").empty());
    EXPECT_TRUE(emu.portGone());
}

// A plan as text: each chunk's delay and bytes.
std::string describe(const std::vector<Chunk> &plan) {
    std::string d;
    // The delay is part of the text because a late reply has the same bytes as a clean one and
    // would otherwise pass as unspoiled.
    for (const Chunk &c : plan) d += std::to_string(c.delayMs) + ":" + std::string(c.bytes.begin(), c.bytes.end()) + "|";
    return d;
}

std::vector<std::string> randomRun(uint32_t seed, double rate) {
    Emulator e;
    // A fixed clock keeps the wall time out of the replies, so two runs can differ only through
    // seed and rate.
    e.setClockSource([] { return int64_t{1145369100000}; });
    e.setRandomFaults(seed, rate);
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) {
        // Sequence numbers run from 20h to 7Eh and wrap: i = 94 gives 7Eh, i = 95 gives 20h again.
        // Neighbouring requests thus always differ, and none is answered as a resend of the one
        // before.
        std::vector<uint8_t> f = requestFrame(static_cast<uint8_t>(0x20 + i % 95), 99, "");
        out.push_back(describe(e.feed(f.data(), f.size())));
        // Random faults must not include a lost port, which would silence all the remaining
        // requests and distort the rate.
        EXPECT_FALSE(e.portGone());
    }
    return out;
}

TEST(RandomFaults, AreReproducibleBySeedAndFollowTheRate) {
    std::vector<std::string> a = randomRun(7, 0.5), b = randomRun(7, 0.5), c = randomRun(8, 0.5);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Rate 0.0 yields the undisturbed replies to the same frames, the baseline for counting. At
    // rate 1.0 every request must differ from it.
    std::vector<std::string> clean = randomRun(7, 0.0), all = randomRun(7, 1.0);
    int spoiled = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        spoiled += a[i] != clean[i];
        EXPECT_NE(all[i], clean[i]) << "request " << i;
    }
    // Half of 200 is 100, and the bounds leave 40 either way. With a fixed seed the count is the
    // same on each run, so the test does not fail by chance.
    EXPECT_GT(spoiled, 60);
    EXPECT_LT(spoiled, 140);
}

TEST(FaultRules, ParseFromTheCommandLine) {
    // The defaults serve only the refused texts, whose fields are not compared.
    struct Case {
        const char *text;
        bool ok;
        FaultKind kind = FaultKind::Nak;
        int cmd = -1;
        int occurrence = 0;
        uint32_t param = 0;
    };
    // The form is kind:code:occurrence:parameter. A code of * or nothing becomes -1, any command;
    // a missing occurrence or parameter becomes 0. The parameter may be decimal or hexadecimal.
    // Limits depend on the kind: busy takes 10000 but not 10001, while error-bits takes the full
    // 32 bits because it is a mask, not an amount.
    const Case cases[] = {
        {"nak", true, FaultKind::Nak, -1, 0, 0},
        {"silence:62", true, FaultKind::Silence, 62, 0, 0},
        {"late:*:3:2500", true, FaultKind::Late, -1, 3, 2500},
        {"error-bits:48::0x08000020", true, FaultKind::ErrorBits, 48, 0, 0x08000020},
        {"port-gone:90:2", true, FaultKind::PortGone, 90, 2, 0},
        {"bad-checksum", true, FaultKind::BadChecksum, -1, 0, 0},
        {"early-etx:1", true, FaultKind::EarlyEtx, 1, 0, 0},
        {"busy:33:1:5", true, FaultKind::Busy, 33, 1, 5},
        {"split::0:10", true, FaultKind::Split, -1, 0, 10},
        {"garbage:62:1:8", true, FaultKind::Garbage, 62, 1, 8},
        {"flood:62:1", true, FaultKind::Flood, 62, 1, 0},
        {"garbage::0:4096", true, FaultKind::Garbage, -1, 0, 4096},
        {"busy:*:0:10000", true, FaultKind::Busy, -1, 0, 10000},
        {"late:*:0:600000", true, FaultKind::Late, -1, 0, 600000},
        {"error-bits:*:0:0xFFFFFFFF", true, FaultKind::ErrorBits, -1, 0, 0xFFFFFFFF},
        {"", false}, {"naak", false}, {"nak:256", false}, {"nak:-1", false}, {"nak:x", false},
        {"nak:1:2:3:4", false}, {"late:1:1:99999999999", false},
        // Parameters that would take the memory or the line for hours.
        {"garbage:1:1:4000000000", false}, {"garbage::0:4097", false}, {"busy:*:0:0xFFFFFFFF", false},
        {"busy:*:0:10001", false}, {"split::0:600001", false}, {"late::0:4294967295", false},
        {"flood::0:60001", false},
    };
    for (const Case &c : cases) {
        std::string error;
        std::optional<FaultRule> r = parseFaultRule(c.text, &error);
        // Must be fatal: the comparisons below dereference the result, which is empty for a
        // refused text.
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (!c.ok) {
            // A refusal has to come with a message for the user.
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(r->kind, c.kind) << c.text;
        EXPECT_EQ(r->cmd, c.cmd) << c.text;
        EXPECT_EQ(r->occurrence, c.occurrence) << c.text;
        EXPECT_EQ(r->param, c.param) << c.text;
    }
}

}  // namespace
}  // namespace fpemu::test
