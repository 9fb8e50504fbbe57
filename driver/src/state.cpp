// The driver's single process-wide state.
#include "state.h"

namespace fp {

DriverState g;

void resetDriverState() { g = DriverState{}; }

}  // namespace fp
