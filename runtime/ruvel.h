/* ruvel.h — drawing and placement. Native builds have no screen; this part
 * holds the clock and the paint entry points that ordinary programs reach
 * (THE CLOCK, PAINT DIRTY). Placement calls arrive with the page runtime. */
#ifndef RUVEL_H
#define RUVEL_H

#include "quib_rt.h"
#include <time.h>

/* THE CLOCK: milliseconds since the epoch. */
QUIB_FN double ruvel_now_ms(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0.0;
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

/* PAINT DIRTY: repaint what changed (headless: settle the page model). */
QUIB_FN void ruvel_paint(QuibArena *arena) {
  (void)arena;
  if (_quib_rx) {
    _quib_rx->need_paint = 1;
    quib_rx_ui_after_flush(_quib_rx);
  }
}

QUIB_FN void ruvel_clear(QuibArena *arena) { (void)arena; }

#endif /* RUVEL_H */
