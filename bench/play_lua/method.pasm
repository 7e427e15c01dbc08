; method.quib as the compiler writes it. bump: slot 0 SELF; run: slots
; 0 run, 1 n, 2 c, 3 i.
.fn bump 0 method
5:
  GET_LOCAL 0
  GET_LOCAL 0
  GET_PROP count
  CONSTANT 1
  ADD
  SET_PROP count
  POP
6:
  NIL
  RETURN
.end
.fn run 1
9:
  GET_GLOBAL Counter
  CONSTRUCT 0
10:
  CONSTANT 0
11:
top:
  GET_LOCAL 3
  GET_LOCAL 1
  LESS
  JUMP_IF_FALSE done
  POP
12:
  GET_LOCAL 2
  INVOKE bump 0
  POP
13:
  GET_LOCAL 3
  CONSTANT 1
  ADD
  SET_LOCAL 3
  POP
14:
  LOOP top
done:
  POP
15:
  GET_LOCAL 2
  GET_PROP count
  RETURN
16:
  NIL
  RETURN
.end
2:
CLASS Counter
3:
CONSTANT 0
FIELD count 0
6:
CONSTANT @bump
METHOD bump 0
7:
SET_GLOBAL Counter
POP
16:
CONSTANT @run
SET_GLOBAL run
POP
17:
GET_GLOBAL run
CONSTANT 1000000
CALL 1
PRINT
HALT
