/* tolvo.h — box layout (columns, rows, stacks and slots). The layout engine
 * arrives with the page runtime; units include this header already. */
#ifndef TOLVO_H
#define TOLVO_H

#include "quib_rt.h"

#endif /* TOLVO_H */
