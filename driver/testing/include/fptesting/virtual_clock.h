/* SPDX-License-Identifier: MIT */
// The driver's clock, for a test or an in-process printer that switches it to
// virtual time and reads it. Reached by path, as memory_port.h reaches the
// port's settings.
#pragma once

#include "../../../platform/clock.h"
