// SPDX-License-Identifier: MIT
// BuildResult: folds the link outcome and the six status bytes into the error
// word, converts the reply text, rewrites the four replies whose fields the
// printer separates by position rather than by commas, and splits the text.
#include <cstring>

#include "platform/codepage.h"
#include "state.h"

namespace fp {

namespace {

// (status byte, bit, ErrorWord bit)
struct StatusBit {
    uint8_t byte;
    uint8_t bit;
    uint32_t flag;
};

constexpr StatusBit kStatusBits[] = {
    {0, 0, ErrSyntax},         {0, 1, ErrBadCommand},     {0, 2, ErrDateTime},
    {0, 4, ErrPrinting},       {0, 5, ErrGeneral},        {1, 0, ErrOverflow},
    {1, 1, ErrNotAllowed},     {1, 2, ErrRamCleared},     {1, 3, StRefund},
    {1, 4, ErrRamCleared2},    {1, 5, Status1Bit5},       {2, 0, ErrNoPaper},
    {2, 3, StFiscalOpen},      {2, 5, StNonfiscalOpen},   {4, 0, ErrFmWrite},
    {4, 2, ErrNoFiscalMemory}, {4, 3, ErrFmLowSpace},     {4, 4, ErrFmFull},
    {4, 5, ErrFmGeneral},      {5, 0, ErrFmWriteLocked},  {5, 1, StFmFormatted},
    {5, 2, ErrLastZReport},    {5, 3, Status5Bit3},       {5, 4, StSerialNumberSet},
    {5, 5, StFiscalNumberSet},
};

uint32_t decodeStatus(const uint8_t (&s)[wire::kStatusBytes]) {
    uint32_t word = 0;
    for (const StatusBit &b : kStatusBits)
        if (s[b.byte] & (1u << b.bit)) word |= b.flag;
    return word;
}

// Turns the positional separators of four replies into commas.
void rewrite(int32_t cmd, char *text, size_t len) {
    switch (cmd) {
        case FP_CMD_TAX_RATES_FOR_PERIOD:
        case FP_CMD_TOTAL:
            // The buffer has one byte beyond a full reply and its terminator,
            // so the comma always fits; the guard keeps it so.
            if (len + 2 <= sizeof ParserState::replyData) {
                std::memmove(text + 2, text + 1, len);  // the terminator moves too
                text[1] = ',';
            }
            break;
        case FP_CMD_GET_DATE_TIME:
            // Only inside the text: a shorter reply keeps its terminator.
            if (len > 8) text[8] = ',';
            break;
        case FP_CMD_GET_DIAGNOSTIC:
            for (size_t i = 0; i < len && i < 20; ++i)
                if (text[i] == ' ') text[i] = ',';
            break;
        default:
            break;
    }
}

}  // namespace

void BuildResult(DriverState &c) {
    ParserState &rx = c.Rx;
    const bool replyEnded = c.Exchange == ExchangeState::ReplyEnded;
    const bool goodFrame = replyEnded && rx.verdict == FrameVerdict::Good;
    // A NAK or a spoilt frame is the printer's answer too: no late reply to
    // this request is to come.
    c.RequestAnswered = replyEnded;
    // A good frame that echoes this request shows a printer that echoes. One
    // that echoes the previous request instead is a late reply that slipped
    // through, not a sign that the printer stopped echoing: it leaves the
    // late-reply guard as it was. Any other frame switches the guard off.
    if (goodFrame) {
        const bool echoes = rx.taken.seq == c.Request.seq && rx.taken.cmd == c.Request.cmd;
        const bool echoesPrevious = rx.taken.seq == c.PrevRequest.seq && rx.taken.cmd == c.PrevRequest.cmd;
        if (echoes || !echoesPrevious) c.EchoSeen = echoes;
    }

    for (int i = 0; i < wire::kStatusBytes; ++i) c.Result.Status[i] = static_cast<uint8_t>(rx.status[i] & 0x7F);

    uint32_t word;
    if (!replyEnded)
        word = ErrTimeout;
    else if (rx.fault == LinkFault::Nak)
        word = ErrNak;
    else if (!goodFrame)
        word = ErrChecksum;  // a bad sum, or a frame cut short even if the sums agree
    else
        word = decodeStatus(rx.status);

    // The parser keeps the text terminated; the last byte is a backstop.
    char *text = rx.replyData;
    text[sizeof rx.replyData - 1] = '\0';
    platform::oemToAnsi(text, text);

    size_t len = std::strlen(text);
    const size_t copyLen = len < sizeof c.ReplyCopy ? len : sizeof c.ReplyCopy - 1;
    std::memcpy(c.ReplyCopy, text, copyLen);
    c.ReplyCopy[copyLen] = '\0';

    if (len >= 2) {
        rewrite(c.ExchangeCmd, text, len);
        len = std::strlen(text);
    }

    c.Result.ErrorWord = word;
    c.Result.CmdName = CmdDescription(c.ExchangeCmd);
    c.Result.SentData = c.SavedRequest;
    c.Result.ReplyText = c.ReplyCopy;

    // At most 20 fields: the last one keeps the rest of the text, commas
    // and all.
    int count = 0;
    if (len > 0) {
        count = 1;
        c.Result.Items[0] = text;
        for (char *p = text; *p && count < 20; ++p)
            if (*p == ',') {
                *p = '\0';
                c.Result.Items[count++] = p + 1;
            }
    }
    c.Result.ItemCount = count;
}

}  // namespace fp
