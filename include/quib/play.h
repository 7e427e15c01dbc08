#pragma once
// The Play engine core: values, the garbage-collected heap, bytecode and the
// virtual machine.

#include "quib/play/assembler.h"
#include "quib/play/bytecode.h"
#include "quib/play/heap.h"
#include "quib/play/object.h"
#include "quib/play/value.h"
#include "quib/play/vm.h"
