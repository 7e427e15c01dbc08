/* quib_unit.h — the includes every generated unit starts with, in its
 * order. Not included by anything: the build precompiles it (as
 * quib_rt.h.gch beside the quib executable, in runtime-pch/) so that SHOW
 * and TEST do not parse the runtime again on every run. It must stay the
 * same as the unit's include block, or the precompiled header would declare
 * something the unit does not see. */
#include "quib_rt.h"
#include "quib_std.h"
#include "ruvel.h"
#include "tolvo.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
