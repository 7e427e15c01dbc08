; count.quib as the compiler writes it: slots 0 count, 1 n, 2 i.
.fn count 1
3:
  CONSTANT 0
4:
top:
  GET_LOCAL 2
  GET_LOCAL 1
  LESS
  JUMP_IF_FALSE done
  POP
5:
  GET_LOCAL 2
  CONSTANT 1
  ADD
  SET_LOCAL 2
  POP
6:
  LOOP top
done:
  POP
7:
  GET_LOCAL 2
  RETURN
8:
  NIL
  RETURN
.end
8:
CONSTANT @count
SET_GLOBAL count
POP
9:
GET_GLOBAL count
CONSTANT 10000000
CALL 1
PRINT
HALT
