/* SPDX-License-Identifier: MIT */
/* The public header as a C program sees it, compiled as C99 with warnings as
 * errors. The layout of RetData seen from C is handed to the C++ test, which
 * compares it with its own. */
#include <stddef.h>

#include "fpdriver.h"

const size_t fp_c_retdata_layout[] = {
    sizeof(RetData),
    offsetof(RetData, ItemCount),
    offsetof(RetData, CmdCode),
    offsetof(RetData, UserParam),
    offsetof(RetData, ErrorWord),
    offsetof(RetData, CmdName),
    offsetof(RetData, SentData),
    offsetof(RetData, ReplyText),
    offsetof(RetData, Items),
    offsetof(RetData, Status),
    sizeof(FPMessage),
    offsetof(FPMessage, lParam),
};

/* A command function and a setting, called from C through their prototypes. */
int fp_c_get_status(ResultCallback callback, int32_t flag) { return GetStatus(NULL, callback, 0, flag); }
int fp_c_set_decimals(int32_t count) { return SetDecimals(count); }
