// SPDX-License-Identifier: MIT
// The same checks compiled as C++: the header is used from both languages.
#include "../consumer.c"
