#!/usr/bin/env python3
"""Build errors speak the syntax of the line they name.

One table row per fault: a syntax v2 program and the message its line gets,
and the same fault written in the conversational syntax with the message
that syntax has always had. Every row runs through the real quib executable
with BUILD, TEST, SHOW (its error must come first, before Play's), IR and
DEBUG (which builds before gdb starts; left out where no gdb is installed),
and through `quib LSP`, whose published diagnostic must carry the same
message.
A conversational program keeps its words in the files it imports.

    v2_messages.py --quib out/quib
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROWS = [
    # (v2 program, line, v2 message, conversational program, conversational message)
    ("let x = groupKey(3)\nprint(x)\n", 1,
     "Unknown function 'groupKey' — define it with `fn groupKey(…)`, or `import` the file that has it",
     "MY NAME IS x SET TO ASK groupKey WITH 3\nSPEAK x\n",
     "Unknown function 'groupKey' — define it with THIS IS FUNCTION, or IMPORT it"),
    ("let a = 1\nprint(grandTotal)\n", 2,
     "I don't know 'grandTotal' yet — declare it with `let grandTotal = …` (or `var`, or `let grandTotal: int = …`)",
     "MY NAME IS a SET TO 1\nSPEAK grandTotal\n",
     "I don't know 'grandTotal' yet — declare it with MY NAME IS … SET TO … (or AS NUMBER/INTEGER/TEXT/FLAG)"),
    ('let key: int = "a"\nprint(key)\n', 1, "`let key: int` wants int but got str",
     'MY NAME IS key AS INTEGER SET TO "a"\nSPEAK key\n', "MY NAME IS key AS INTEGER wants INTEGER but got TEXT"),
    ('let m: map = {}\nm["a"] = "1"\nfor k in m {\n  print(k)\n}\n', 3, "`for … in` wants list but got map",
     'MY NAME IS m AS MAP\nPUT "a" TO "1" IN m\nFOR EACH k IN m DO\n  SPEAK k\nEND FOR\n',
     "FOR EACH … IN wants LIST but got MAP"),
    ('fn f() -> int {\n  return "a"\n}\nprint(f())\n', 2, "Function 'f' should return int but returns str",
     'THIS IS FUNCTION f GIVES BACK INTEGER DO\n  GIVE BACK "a"\nEND FUNCTION\nSPEAK ASK f\n',
     "Function 'f' should GIVE BACK INTEGER but returns TEXT"),
    ('let s = "a"\nif s {\n  print(1)\n}\n', 2, "`if` needs a bool (or int/float) condition — got str",
     'MY NAME IS s SET TO "a"\nIF s DO\n  SPEAK 1\nEND IF\n', "IF needs a FLAG (or NUMBER/INTEGER) condition — got TEXT"),
    ("struct P {\n  x: int = 0\n}\nlet p = P()\np.go()\n", 5,
     "Unknown method 'go' on P — add `fn go(…)` to `struct P`, or call `super.go(…)`",
     "BLUEPRINT P DO\n  HAS x AS INTEGER SET TO 0\nEND BLUEPRINT\nMY NAME IS p SET TO NEW P\nASK p TO go\n",
     "Unknown method 'go' on P — add METHOD go or CALL PARENT"),
    ("signal ok: bool = true\nprint(ok)\n", 1,
     "A signal holds an int, a float, a str, a list or a map — got bool",
     "REMEMBER ok AS FLAG SET TO TRUE\nSPEAK ok\n",
     "REMEMBER supports NUMBER, INTEGER, TEXT, LIST, or MAP — got FLAG"),
    ("signal n = 1\nlet n = 2\nprint(n)\n", 2,
     "`let n`: 'n' is a signal — change it with `n = …`",
     "REMEMBER n AS 1\nMY NAME IS n SET TO 2\nSPEAK n\n",
     "MY NAME IS n: 'n' is a reactive cell — change it with CHANGE n TO …"),
    # A value with no text of its own is refused where it would be stored or
    # joined as the empty text.
    ("struct P {\n  x: int = 0\n}\nlet ps: list = []\nps.push(P())\n", 5,
     "`ps.push(…)` would store a P struct value as an empty str — store one of its fields, or a str made from its "
     "fields",
     "BLUEPRINT P DO\n  HAS x AS INTEGER\nEND BLUEPRINT\nMY NAME IS ps AS LIST\nADD NEW P TO ps\n",
     "ADD … TO ps would store a P object as an empty TEXT — store one of its fields, or a TEXT made from its fields"),
    ('struct P {\n  x: int = 0\n}\nlet m: map = {}\nm["a"] = P()\n', 5,
     "`m[key] = …` would store a P struct value as an empty str — store one of its fields, or a str made from its "
     "fields",
     'BLUEPRINT P DO\n  HAS x AS INTEGER\nEND BLUEPRINT\nMY NAME IS m AS MAP\nPUT "a" TO NEW P IN m\n',
     "PUT … IN m would store a P object as an empty TEXT — store one of its fields, or a TEXT made from its fields"),
    ('struct P {\n  x: int = 0\n}\nlet b = P()\nprint("joined: " + b)\n', 5,
     "A join (`+`) would make a P struct value an empty str — join one of its fields, or a str made from its fields",
     'BLUEPRINT P DO\n  HAS x AS INTEGER\nEND BLUEPRINT\nMY NAME IS b SET TO NEW P\nSAY "joined: " AND b\n',
     "A join would make a P object an empty TEXT — join one of its fields, or a TEXT made from its fields"),
    ("let xs: list = []\nlet ys: list = []\nys.push(xs)\n", 3,
     "`ys.push(…)` would store a list as an empty str — store one of its items (`xs[i]`), or a str made from its "
     "items",
     "MY NAME IS xs AS LIST\nMY NAME IS ys AS LIST\nADD xs TO ys\n",
     "ADD … TO ys would store a LIST as an empty TEXT — store one of its items (ITEM i OF …), or a TEXT made from "
     "its items"),
    ('let m: map = {}\nprint("m: " + m)\n', 2,
     "A join (`+`) would make a map an empty str — join one of its values (`m[key]`), or a str made from its values",
     'MY NAME IS m AS MAP\nSAY "m: " AND m\n',
     "A join would make a MAP an empty TEXT — join one of its values (GET k FROM …), or a TEXT made from its "
     "values"),
    ('print("a")\nthrow "x"\n', 2, "`throw` only works inside `try { … }`",
     'SAY "a"\nGIVE UP "x"\n', "GIVE UP only works inside ATTEMPT … END ATTEMPT"),
    ("fn half(n: int) {\n  if n > 1 {\n    return 1\n  }\n  return 0.5\n}\nprint(half(2))\n", 5,
     "Function 'half' return types disagree — saw int then float",
     "THIS IS FUNCTION half WITH n AS INTEGER DO\n  IF n IS GREATER THAN 1 DO\n    GIVE BACK 1\n  END IF\n"
     "  GIVE BACK 0.5\nEND FUNCTION\nSPEAK ASK half WITH 2\n",
     "Function 'half' GIVE BACK types disagree — saw INTEGER then NUMBER"),
    ('let a = 1\nlet b = "x"\nif a < b {\n  print(1)\n}\n', 3, "Cannot compare int with str",
     'MY NAME IS a SET TO 1\nMY NAME IS b SET TO "x"\nIF a IS LESS THAN b DO\n  SPEAK 1\nEND IF\n',
     "Cannot compare INTEGER with TEXT"),
    ("let x: Foo = 1\n", 1,
     "Unknown type 'Foo' — use int, float, str, bool, json, list, map, Server, Request, Db, or a struct name",
     "MY NAME IS x AS Foo SET TO 1\n",
     "Unknown type 'Foo' — use NUMBER, INTEGER, TEXT, FLAG, JSON, LIST, MAP, SERVER, REQUEST, DATABASE, or a "
     "blueprint name"),
    ("fn f(a: Strng) {\n  print(a)\n}\nf(1)\n", 1,
     "Unknown parameter type on 'a' — use int, float, str, bool, json or a struct name",
     "THIS IS FUNCTION f WITH a AS Strng DO\n  SPEAK a\nEND FUNCTION\nASK f WITH 1\n",
     "Unknown parameter type on 'a' — use AS NUMBER/TEXT/FLAG/JSON or a blueprint"),
    # A method a list, a map or a text does not have: the type's own
    # methods (or phrases) are named, and a near miss is suggested.
    ('let xs: list = []\nxs.psuh("a")\n', 2,
     "'psuh' is not a method of a list — did you mean `push`? A list has `push(…)` and `len()`",
     'MY NAME IS xs AS LIST\nASK xs TO psuh WITH "a"\n',
     "ASK TO needs a blueprint instance — got LIST: a LIST has no method 'psuh' — use ADD … TO it, ITEM … OF it "
     "or HOW MANY IN it"),
    ('let m: map = {}\nm["a"] = "1"\nif m.hsa("a") {\n  print(1)\n}\n', 3,
     "'hsa' is not a method of a map — did you mean `has`? A map has `has(key)` and `len()`",
     'MY NAME IS m AS MAP\nPUT "a" TO "1" IN m\nIF ASK m TO hsa WITH "a" DO\n  SPEAK 1\nEND IF\n',
     "ASK TO needs a blueprint instance — got MAP: a MAP has no method 'hsa' — use PUT … IN it, GET … FROM it, "
     "HAS KEY … IN it or HOW MANY IN it"),
    ('let xs: list = []\nprint(xs.count())\n', 2,
     "'count' is not a method of a list — a list has `push(…)` and `len()`",
     "MY NAME IS xs AS LIST\nSAY ASK xs TO count\n",
     "ASK TO needs a blueprint instance — got LIST: a LIST has no method 'count' — use ADD … TO it, ITEM … OF it "
     "or HOW MANY IN it"),
    ('let s = "ab"\nprint(s.upper())\n', 2,
     "'upper' is not a method of a str — a str has no methods: join it with `+`",
     'MY NAME IS s SET TO "ab"\nSAY ASK s TO upper\n',
     "ASK TO needs a blueprint instance — got TEXT: a TEXT has no method 'upper' — join it with AND"),
    # A standard-library function without its import: the module is named.
    ('let j = jsonParse("[1, 2]")\nprint(j)\n', 1,
     "Unknown function 'jsonParse' — it is in the standard library: add `import \"std/json\"`",
     'MY NAME IS j SET TO ASK jsonParse WITH "[1, 2]"\nSAY j\n',
     "Unknown function 'jsonParse' — it is in the standard library: add IMPORT std/json"),
    # `self` outside a method, with or without a field, read or assigned.
    ("print(self.k)\n", 1, "`self` only works inside a method or the `init` of a struct",
     "SAY SELF.k\n", "SELF only works inside a METHOD or WHEN BORN — you're not in a blueprint method here"),
    ('print("a")\nself.k = 1\n', 2, "`self` only works inside a method or the `init` of a struct",
     'SAY "a"\nSET SELF.k TO 1\n', "SELF only works inside a METHOD or WHEN BORN — you're not in a blueprint method here"),
    # Unknown types in the other places a type is written.
    ("fn f(a: int) -> Foo {\n  return a\n}\n", 1,
     "Unknown return type 'Foo' — use int, float, str, bool, json or a struct name",
     "THIS IS FUNCTION f WITH a AS INTEGER GIVES BACK Foo DO\n  GIVE BACK a\nEND FUNCTION\n",
     "Unknown return type 'Foo' — use NUMBER, TEXT, FLAG, JSON, or a blueprint"),
    ("struct P {\n  x: Foo\n}\n", 2,
     "struct 'P': field 'x' has the unknown type 'Foo' — use int, float, str, bool, json, list, map, or a struct name",
     "BLUEPRINT P DO\n  HAS x AS Foo\nEND BLUEPRINT\n",
     "BLUEPRINT 'P': field 'x' has the unknown type 'Foo' — use NUMBER, INTEGER, TEXT, FLAG, JSON, LIST, MAP, or a "
     "blueprint name"),
    # Signals: a list one given a new value, an effect on a name that is none.
    ("signal n: list = []\nn = 5\n", 2,
     "A list or map signal cannot be given a new value with `=` — change it with `push`, `xs[i] = …` or `m[key] = …`",
     "REMEMBER n AS LIST\nCHANGE n TO 5\n", "Cannot CHANGE a LIST/MAP — use ADD / SET ITEM / PUT"),
    ("effect on nope {\n  print(1)\n}\n", 1, "`effect on` needs a signal — not 'nope'",
     "WHEN REACTIVE nope CHANGES DO\n  SAY 1\nEND WHEN\n", "WHEN REACTIVE needs a REMEMBER'd cell — not 'nope'"),
    # A signal typed by a value that is no literal is known only at its own
    # line: a function changing it first to a text is told to give its type.
    ('let t = "b"\nsignal s = t\nfn f() {\n  s += "a"\n}\nf()\n', 4,
     "`s = …`: the signal 's' takes its type from its first value, which is known only at its `signal` line, after "
     "the function and method bodies — declare the type there: `signal s: str = …`",
     'MY NAME IS t SET TO "b"\nREMEMBER s AS t\nTHIS IS FUNCTION f DO\n  CHANGE s TO s AND "a"\nEND FUNCTION\n'
     "ASK f\n",
     "CHANGE s: the cell 's' takes its type from its first value, which is known only at its REMEMBER line, after "
     "the FUNCTION and METHOD bodies — declare the type there: REMEMBER s AS TEXT SET TO …"),
    # A struct made with more arguments than its `init` takes.
    ("struct P {\n  x: int = 0\n}\nlet p = P(1)\n", 4, "'P' expects 0 arguments but got 1",
     "BLUEPRINT P DO\n  HAS x AS INTEGER\nEND BLUEPRINT\nMY NAME IS p SET TO NEW P WITH 1\n",
     "'NEW P' expects 0 arguments but got 1"),
    # A field or a function's name given a value.
    ('struct P {\n  x: int = 0\n}\nlet p = P()\np.x = "a"\n', 5, "`p.x = …` wants int but got str",
     'BLUEPRINT P DO\n  HAS x AS INTEGER\nEND BLUEPRINT\nMY NAME IS p SET TO NEW P\nSET p.x TO "a"\n',
     "SET p.x wants INTEGER but got TEXT"),
    ("fn f() -> int {\n  return 1\n}\nf = 3\n", 4,
     "`f = …`: 'f' and function 'f' (line 1) both become the C name 'f' — rename one",
     "THIS IS FUNCTION f GIVES BACK INTEGER DO\n  GIVE BACK 1\nEND FUNCTION\nSET f TO 3\n",
     "SET f: 'f' and FUNCTION 'f' (line 1) both become the C name 'f' — rename one"),
    # A route that touches a secret must require a login.
    ('import "std/server"\nraw """\nROUTES DO\n  GET "/s" HANDLE s TOUCHES SECRET\nEND ROUTES\n"""\n'
     'fn s(req: Request) {\n  reply(req, 200, "text/plain", "x")\n}\n', 4,
     'the route GET "/s" touches a `secret` value but does not require a login (REQUIRES AUTH) — compile error',
     'IMPORT std/server\n\nROUTES DO\n  GET "/s" HANDLE s TOUCHES SECRET\nEND ROUTES\n'
     'THIS IS FUNCTION s WITH req AS REQUEST DO\n  ASK reply WITH req, 200, "text/plain", "x"\nEND FUNCTION\n',
     'ROUTE GET "/s" touches SECRET without REQUIRES AUTH — compile error'),
    # Types of values that do not fit where they go.
    ('let b: bool = "x"\n', 1, "`let b: bool` wants bool but got str",
     'MY NAME IS b AS FLAG SET TO "x"\n', "MY NAME IS b AS FLAG wants FLAG but got TEXT"),
    ("let x: list = 5\n", 1, "`let x: list` wants list but got int",
     "MY NAME IS x AS LIST SET TO 5\n", "MY NAME IS x AS LIST wants LIST but got INTEGER"),
    ('let t = !"a"\n', 1, "`!` needs a bool, int or float value — got str",
     'MY NAME IS t SET TO NOT "a"\n', "NOT needs a FLAG, NUMBER, or INTEGER value — got TEXT"),
    ('fn f(a: int) -> int {\n  return a\n}\nprint(f("x"))\n', 4, "'f' argument 'a' wants int but got str",
     'THIS IS FUNCTION f WITH a AS INTEGER GIVES BACK INTEGER DO\n  GIVE BACK a\nEND FUNCTION\nSAY ASK f WITH "x"\n',
     "'f' argument 'a' wants INTEGER but got TEXT"),
    # A struct's member named twice: a field, a method, or one of each (in
    # either order), named with both lines.
] + [
    (f"struct P {{\n{v2}\n}}\nlet p = P()\n", line,
     f"{what.lower()} '{name}' of struct 'P' " + tail.format(M="method"),
     f"BLUEPRINT P DO\n{conv}\nEND BLUEPRINT\nMY NAME IS p SET TO NEW P\n",
     f"{what} '{name}' of BLUEPRINT 'P' " + tail.format(M="METHOD"))
    for v2, conv, line, what, name, tail in (
        ("  x: int\n  x: int", "  HAS x AS INTEGER\n  HAS x AS INTEGER", 3, "field", "x",
         "is declared twice — first on line 2, again on line 3; rename or remove one"),
        ("  x: int = 0\n  y: str = \"\"\n  x: str = \"a\"", "  HAS x AS INTEGER\n  HAS y AS TEXT\n  HAS x SET TO \"a\"",
         4, "field", "x", "is declared twice — first on line 2, again on line 4; rename or remove one"),
        ("  fn go() {\n  }\n  fn go() {\n  }", "  METHOD go DO\n  END METHOD\n  METHOD go DO\n  END METHOD", 4,
         "METHOD", "go", "is declared twice — first on line 2, again on line 4; rename or remove one"),
        ("  go: int = 0\n  fn go() {\n  }", "  HAS go AS INTEGER\n  METHOD go DO\n  END METHOD", 3, "METHOD",
         "go", "has the name of its field 'go' (line 2) — rename one"),
        ("  fn go() {\n  }\n  go: int = 0", "  METHOD go DO\n  END METHOD\n  HAS go AS INTEGER", 4, "field",
         "go", "has the name of its {M} 'go' (line 2) — rename one"),
    )
] + [
    # The main program gives back only its exit status.
    ('print(1)\nreturn "x"\n', 2,
     "`return` of str outside a function — the program can only give back a number (its exit status)",
     'SAY 1\nGIVE BACK "x"\n',
     "GIVE BACK of TEXT outside a FUNCTION — the program can only give back a number (its exit status)"),
    # A misspelt `print` is named.
    ('pritn("a")\n', 1, "Unknown function 'pritn' — did you mean `print`?",
     'ASK pritn WITH "a"\n', "Unknown function 'pritn' — define it with THIS IS FUNCTION, or IMPORT it"),
]

# Errors that name no line: the program's first error as a whole.
WHOLE_ROWS = [
    ("struct P {\n  x: int = 0\n}\nstruct Q : Nope {\n  y: int = 0\n}\n", "Build error: unknown parent struct 'Nope'",
     "BLUEPRINT Q FOLLOWS Nope DO\n  HAS y AS INTEGER\nEND BLUEPRINT\n", "Build error: unknown parent blueprint 'Nope'"),
    ('import "nothere.qb"\n', "Build error: `import` could not open './nothere.qb'",
     'IMPORT "nothere.qb"\n', "Build error: IMPORT could not open './nothere.qb'"),
]

# Play's own messages (SHOW --vm, and SHOW's fallback for syntax v2).
PLAY_ROWS = [
    ("struct P {\n  x: int\n  x: int\n}\nlet p = P()\n",
     "Compile error on line 3: field 'x' of struct 'P' is declared twice — first on line 2, again on line 3; rename "
     "or remove one",
     "BLUEPRINT P DO\n  HAS x AS INTEGER\n  HAS x AS INTEGER\nEND BLUEPRINT\nMY NAME IS p SET TO NEW P\n",
     "Compile error on line 3: field 'x' of BLUEPRINT 'P' is declared twice — first on line 2, again on line 3; "
     "rename or remove one"),
    ("struct P {\n  fn go() {\n  }\n  go: int = 0\n}\nlet p = P()\n",
     "Compile error on line 4: field 'go' of struct 'P' has the name of its method 'go' (line 2) — rename one",
     "BLUEPRINT P DO\n  METHOD go DO\n  END METHOD\n  HAS go AS INTEGER\nEND BLUEPRINT\nMY NAME IS p SET TO NEW P\n",
     "Compile error on line 4: field 'go' of BLUEPRINT 'P' has the name of its METHOD 'go' (line 2) — rename one"),
    ("struct P {\n  fn go() {\n  }\n  fn go() {\n  }\n}\nlet p = P()\n",
     "Compile error on line 4: method 'go' of struct 'P' is declared twice — first on line 2, again on line 4; "
     "rename or remove one",
     "BLUEPRINT P DO\n  METHOD go DO\n  END METHOD\n  METHOD go DO\n  END METHOD\nEND BLUEPRINT\n"
     "MY NAME IS p SET TO NEW P\n",
     "Compile error on line 4: METHOD 'go' of BLUEPRINT 'P' is declared twice — first on line 2, again on line 4; "
     "rename or remove one"),
    ('let a = "s"\nlet b = a * 2\nprint(b)\n',
     "Runtime error on line 2: Operands must be numbers (or strings for `+`).",
     'MY NAME IS a SET TO "s"\nMY NAME IS b SET TO a MULTIPLIED BY 2\nSAY b\n',
     "Runtime error on line 2: Operands must be numbers (or strings for ADD)."),
    ("struct P {\n  x: int = 0\n}\nlet p = P(1)\n",
     "Runtime error on line 4: The struct has no `init` but arguments were given.",
     "BLUEPRINT P DO\n  HAS x AS INTEGER\nEND BLUEPRINT\nMY NAME IS p SET TO NEW P WITH 1\n",
     "Runtime error on line 4: Class has no WHEN BORN but arguments were given."),
]

# Statements the conversational Build does not know: the keyword a word
# misspells, or the syntax the line is written in.
CONVERSATIONAL_ROWS = [
    # (The first line makes the language server read the text as conversational.)
    ('SAY "a"\nSAYY "hi"\n', 2, 'Unknown statement: SAYY "hi" — did you mean SAY?'),
    ('SAY "a"\nMY NAM IS x SET TO 1\nSAY x\n', 2,
     "Unknown statement: MY NAM IS x SET TO 1 — did you mean MY NAME IS?"),
    ('SAY "a"\nBLUEPRNT P DO\nEND BLUEPRINT\n', 2, "Unknown statement: BLUEPRNT P DO — did you mean BLUEPRINT?"),
    ('SAY "a"\nTHIS IS FUNCTON f DO\nEND FUNCTION\n', 2,
     "Unknown statement: THIS IS FUNCTON f DO — did you mean THIS IS FUNCTION?"),
    ('SAY "a"\nIMPORTT std/json\n', 2, "Unknown statement: IMPORTT std/json — did you mean IMPORT?"),
] + [('SAY "a"\n' + line + "\n", 2,
      f"'{line.splitlines()[0]}' is syntax v2, but this file is read as conversational (--syntax=1) — write it as a "
      "conversational statement, or leave out --syntax=1 to read the file as syntax v2")
     for line in ("print(x)", "x = 1", "total += 2", "xs.push(1)", "if x == 1 {\n}", 'throw "x"')]

# A word that begins with a digit is a number written wrong; Play names it
# alike.
NOT_A_NUMBER = "is not a number: a number is digits with at most one '.' and an optional exponent (1.5, 2.5e-3)"
CONVERSATIONAL_ROWS += [(f"SAY 1\nMY NAME IS f SET TO {number}\nSAY f\n", 2, f"'{number}' {NOT_A_NUMBER}")
                        for number in ("1e", "1.2.3", "0x1G", "12abc")]

# Syntax v2 errors found before the Build: a word at a statement's start is
# named on its own line, an undeclared operand is named.
OTHER_SYNTAX = ("begins a statement of the conversational syntax, but this file is read as syntax v2 — write "
                "the line in syntax v2, or run quib with --syntax=1 to read the file as conversational")
EXPONENT = "syntax v2 numbers have no exponent — write the digits out (`0.0025`, not `2.5e-3`)"
RADIX = "syntax v2 numbers are decimal digits — there is no `0x`, `0b` or `0o` form"
NO_FIELD = "No field '{f}' on struct P — declare it in `struct P` (`{f}: type`)"
V2_ROWS = [
    ("fn area(w: float) -> float {\n  retrun w * w\n}\nprint(area(2.0))\n", 2,
     "Unknown word 'retrun' — did you mean `return`?"),
    ("var i = 0\nwhlie i < 3 {\n  i += 1\n}\n", 2, "Unknown word 'whlie' — did you mean `while`?"),
    ("fun area(w: float) {\n  return w\n}\n", 1, "Unknown word 'fun' — did you mean `fn`?"),
    ("let x = 1\nSAY x\n", 2, "'SAY' " + OTHER_SYNTAX),
    ('SAYY "hi"\n', 1, "'SAYY' " + OTHER_SYNTAX),
    ("let total = 1\nprint(totl + 1)\n", 2,
     "I don't know 'totl' yet — declare it with `let totl = …` (or `var`, or `let totl: int = …`)"),
    # What only follows a block, where that block is not: named on its line.
    ('print("a")\ncatch (e) {\n  print(e)\n}\n', 2,
     "`catch` needs a `try` before it — write `try { … } catch (e) { … }`"),
    ('print("a")\n\ncatch {\n}\n', 3, "`catch` needs a `try` before it — write `try { … } catch (e) { … }`"),
    ("var i = 0\nwhile i < 3 {\n  i += 1\n} else {\n  print(i)\n}\n", 4,
     "`else` needs an `if` before it — write `if … { … } else { … }`"),
    ('print("a")\nelse if true {\n}\n', 2, "`else` needs an `if` before it — write `if … { … } else { … }`"),
    ("fn f() {\n  print(1)\n}\n}\nf()\n", 4, "'}' closes no block — there is no '{' open before it"),
    ('print("a")\n} catch (e) {\n}\n', 2, "'}' closes no block — there is no '{' open before it"),
    # A lone word is no statement; `continue` is not there yet.
    ("let x = 1\nx\n", 2, "'x' alone is not a statement — call it (`x(…)`) or give it a value (`x = …`)"),
    ("var i = 0\nwhile i < 3 {\n  i += 1\n  continue\n}\n", 4,
     "'continue' has no Build-mode equivalent yet — a `while` can test a flag instead"),
] + [
    # A number with letters, a sign or a second '.' stuck to it is named whole.
    (f"let a = 1\nlet f = {number}\nprint(f)\n", 2, f"'{number.lstrip('-')}' is not a number: {why}")
    for number, why in (
        ("1e300", EXPONENT), ("2.5e-3", EXPONENT), ("1E+5", EXPONENT), ("1e", EXPONENT), ("-4e2", EXPONENT),
        ("1.2.3", "a number has at most one '.'"), ("1.5.x", "a number has at most one '.'"),
        ("1.", "a '.' in a number needs digits on both sides (`1.0`)"),
        ("1.x", "a '.' in a number needs digits on both sides (`1.0`)"),
        ("0x", RADIX), ("0x1F", RADIX), ("0b101", RADIX),
    )
] + [
    (f"print({text})\n", 1, f"'{shown}' is not a number or a name: a number is digits (with one '.'), and a name "
     "begins with a letter or '_'")
    for text, shown in (("12abc", "12abc"), ("12ab-3", "12ab"), ("5b", "5b"), ("1x+2", "1x"))
] + [
    # A struct's member: a misspelt word, the other syntax's member, a type
    # without its ':'.
    (f"struct P {{\n  x: int = 0\n  {member}\n}}\n", 3, msg)
    for member, msg in (
        ("fun go() {\n  }", "Unknown word 'fun' — did you mean `fn`?"),
        ("privat fn go() {\n  }", "Unknown word 'privat' — did you mean `private`?"),
        ("HAS y AS INTEGER", "'HAS' " + OTHER_SYNTAX),
        ("y int", "field 'y' needs ':' before its type — write `y: int`"),
        ("y Foo", "Unknown word 'y' in a struct — a member is a field (`x: int = 0`), `fn`, `init` or `private`"),
        ("y", "struct field needs a type or an initialiser"),
    )
] + [
    # A field no struct declares, or a name nothing declares, read anywhere
    # inside an operand whose type is then unknown: named, not the operator.
    (f"struct P {{\n  x: int = 1\n  fn f(q: P) {{\n    {use}\n  }}\n}}\nlet p = P()\np.f(p)\n", 4, msg)
    for use, msg in [(u, NO_FIELD.format(f="zz")) for u in (
        "print(1 + self.zz)", "print(self.zz + 1)", "print(self.x + self.zz)", "print(\"a\" + 2 * (self.zz + 1))",
        "print((self.zz + 1) * 2)", "print(-self.zz + 1)", "print(abs(self.zz) + 1)", "print(q.zz + 1)",
        "let y = self.zz[0]", "if self.zz + 1 > 2 {\n    }", "print(self.x == self.zz + 1)")] + [
        (u, "I don't know 'totl' yet — declare it with `let totl = …` (or `var`, or `let totl: int = …`)") for u in (
            "print(abs(totl) + 1)", "print((totl * 2) + 1)", "print(totl[0])", "print(1 + q.x + totl)")]
] + [
    ("struct P {\n  x: int = 1\n}\nlet p = P()\nprint(p.x + p.zz)\n", 5, NO_FIELD.format(f="zz")),
    ("struct A {\n  a: int = 1\n}\nstruct P : A {\n  fn f() {\n    print(self.a + self.zz)\n  }\n}\n", 6,
     NO_FIELD.format(f="zz")),
    ("print(self.k + 1)\n", 1, "`self` only works inside a method or the `init` of a struct"),
] + [
    # Apart, the digits and the word are two things.
    ("let f = 1 e5\n", 1, "'e5' alone is not a statement — call it (`e5(…)`) or give it a value (`e5 = …`)"),
] + [
    # A name a block declared is unknown after the block in every place it
    # is read, alone or in an operation.
    ("let a = 1\n" + head + "  let y = 3\n" + tail + use + "\n", line,
     f"I don't know '{name}' here — it was declared in a block that has ended; declare it before the block "
     f"(`var {name} = …`) to use it after the block")
    for head, tail, use, line, name in (
        ("if true {\n", "}\n", "print(y)", 5, "y"),
        ("if true {\n", "}\n", "print(y + 1)", 5, "y"),
        ("if true {\n", "}\n", "print(a + y)", 5, "y"),
        ("if true {\n", "}\n", "let z = y", 5, "y"),
        ("if true {\n", "}\n", "let y2 = -y", 5, "y"),
        ("if true {\n", "}\n", "y += 1", 5, "y"),
        ("if true {\n", "}\n", "if y > 1 {\n  print(1)\n}", 5, "y"),
        ("if true {\n", "}\n", "while y < 1 {\n  a = 2\n}", 5, "y"),
        ("if true {\n", "}\n", "fn f(n: int) -> int {\n  return n\n}\nprint(f(y))", 8, "y"),
        ("if true {\n", "}\n", "print(y.len())", 5, "y"),
        ("if true {\n", "}\n", "y.push(1)", 5, "y"),
        ("if true {\n", "}\n", "y[0] = 1", 5, "y"),
        ("if true {\n", "}\n", "print(y[0])", 5, "y"),
        ("if true {\n", "}\n", "assert y == 3", 5, "y"),
        ("if true {\n", "} else {\n", "  print(y)\n}", 5, "y"),
        ("while a < 2 {\n  a += 1\n", "}\n", "print(y)", 6, "y"),
        ("fn g() -> int {\n  if true {\n", "  }\n", "  return y\n}", 6, "y"),
        ("try {\n", "} catch (e) {\n  print(e)\n}\n", "print(e)", 7, "e"),
        ("let xs: list = []\nfor k in xs {\n", "}\n", "print(k)", 6, "k"),
    )
]

# Programs that build and print what they should: `catch` and `else` stay
# names where a name stands (given a value, or read); a name given a value
# after the block that declared it ended is a new variable of its own type.
V2_NAMES = [
    ("let catch = 1\nvar else = 2\nelse = catch + else\nprint(else)\n", "3\n"),
    ('if true {\n  let y = 3\n  print(y)\n}\ny = "s"\nprint(y + "!")\n', "3\ns!\n"),
    ("if true {\n  y = 3\n  print(y + 1)\n}\nlet y = 5\nprint(y + 1)\n", "4\n6\n"),
    # A field's type is known wherever the struct declares it, and on every
    # object of the struct.
    ("struct P {\n  x: int = 1\n  fn f(q: P) {\n    print(self.later + q.x + 1)\n  }\n  later: int = 2\n}\n"
     "let p = P()\nlet s: str = \"s\"\np.f(p)\nprint(p.x + 1)\nprint(s + p.later)\n", "4\n2\ns2\n"),
    # Digits and a sign or a '.' beside them, with no blank between.
    ("let a = 3-1\nlet b = 2.5-0.5\nprint(a+1)\nprint(b)\n", "3\n2\n"),
]


# Every command that builds a program and names its first error.
COMMANDS = ("BUILD", "TEST", "SHOW", "IR") + (("DEBUG",) if shutil.which("gdb") else ())


def run(quib, args, cwd):
    return subprocess.run([quib] + args, cwd=cwd, capture_output=True, text=True, timeout=120)


def lsp_diagnostic(quib, path, text, syntax):
    """The first message `quib LSP` publishes for the open document."""
    msgs = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}},
        {"jsonrpc": "2.0", "method": "textDocument/didOpen",
         "params": {"textDocument": {"uri": "file://" + path, "text": text}}},
        {"jsonrpc": "2.0", "id": 2, "method": "shutdown"},
        {"jsonrpc": "2.0", "method": "exit"},
    ]
    data = b"".join(b"Content-Length: %d\r\n\r\n%s" % (len(b), b)
                    for b in (json.dumps(m).encode() for m in msgs))
    out = subprocess.run([quib] + syntax + ["LSP"], input=data, capture_output=True, timeout=60).stdout
    while out:
        head, _, rest = out.partition(b"\r\n\r\n")
        size = int(head.split(b":")[1])
        body, out = json.loads(rest[:size]), rest[size:]
        if body.get("method") == "textDocument/publishDiagnostics":
            diags = body["params"]["diagnostics"]
            return (diags[0]["range"]["start"]["line"] + 1, diags[0]["message"]) if diags else None
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    quib = os.path.abspath(ap.parse_args().quib)
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append(f"{what}:\n    got  {got!r}\n    want {want!r}")

    with tempfile.TemporaryDirectory() as tmp:
        for n, (v2, line, v2_msg, conv, conv_msg) in enumerate(ROWS):
            for syntax, text, msg, name in ((["--syntax=2"], v2, v2_msg, f"r{n}.qb"),
                                            (["--syntax=1"], conv, conv_msg, f"r{n}.quib")):
                path = os.path.join(tmp, name)
                with open(path, "w") as f:
                    f.write(text)
                want = f"Build error on line {line}: {msg}"
                for command in COMMANDS:
                    r = run(quib, syntax + [command, name], tmp)
                    first = next((l for l in r.stderr.splitlines() if "error" in l.lower()), "")
                    expect(f"{name} {command} first error", first, want)
                expect(f"{name} LSP", lsp_diagnostic(quib, path, text, []), (line, want))

        for n, (text, line, msg) in enumerate(CONVERSATIONAL_ROWS):
            name = f"c{n}.quib"
            path = os.path.join(tmp, name)
            with open(path, "w") as f:
                f.write(text)
            want = f"Build error on line {line}: {msg}"
            for command in COMMANDS:
                r = run(quib, ["--syntax=1", command, name], tmp)
                first = next((l for l in r.stderr.splitlines() if "error" in l.lower()), "")
                expect(f"{name} {command} first error", first, want)
            expect(f"{name} LSP", lsp_diagnostic(quib, path, text, ["--syntax=1"]), (line, want))
            if NOT_A_NUMBER in msg:
                r = run(quib, ["--syntax=1", "SHOW", "--vm", name], tmp)
                first = next((l for l in r.stderr.splitlines() if "error" in l.lower()), "")
                expect(f"{name} SHOW --vm first error", first, f"Compile error on line {line}: {msg}")

        for n, (text, line, msg) in enumerate(V2_ROWS):
            name = f"v{n}.qb"
            path = os.path.join(tmp, name)
            with open(path, "w") as f:
                f.write(text)
            # Play reads the same lowered text: its run is refused alike.
            for command in COMMANDS + (("SHOW", "--vm"),):
                args = list(command) if isinstance(command, tuple) else [command]
                r = run(quib, args + [name], tmp)
                first = next((l for l in r.stderr.splitlines() if "error" in l.lower()), "")
                expect(f"{name} {' '.join(args)} first error", first, f"{name}:{line}: syntax v2 error: {msg}")
            expect(f"{name} LSP", lsp_diagnostic(quib, path, text, []), (line, f"syntax v2 error: {msg}"))

        for n, (text, stdout) in enumerate(V2_NAMES):
            name = f"n{n}.qb"
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
            r = run(quib, ["SHOW", name], tmp)
            # Built natively, not saved by Play's fallback.
            expect(f"{name} SHOW", (r.returncode, r.stdout, r.stderr.splitlines()[:1]),
                   (0, stdout, ["SHOW via Build (native, no GC)"]))
            r = run(quib, ["SHOW", "--vm", name], tmp)
            expect(f"{name} SHOW --vm", (r.returncode, r.stdout), (0, stdout))

        for n, (v2, v2_msg, conv, conv_msg) in enumerate(WHOLE_ROWS):
            for syntax, text, msg, name in ((["--syntax=2"], v2, v2_msg, f"w{n}.qb"),
                                            (["--syntax=1"], conv, conv_msg, f"w{n}.quib")):
                with open(os.path.join(tmp, name), "w") as f:
                    f.write(text)
                for command in COMMANDS:
                    r = run(quib, syntax + [command, name], tmp)
                    first = next((l for l in r.stderr.splitlines() if "error" in l.lower()), "")
                    # DEBUG names the import by its full path.
                    expect(f"{name} {command} first error", first.replace(tmp + "/", "./"), msg)

        for n, (v2, v2_msg, conv, conv_msg) in enumerate(PLAY_ROWS):
            for syntax, text, msg, name in ((["--syntax=2"], v2, v2_msg, f"p{n}.qb"),
                                            (["--syntax=1"], conv, conv_msg, f"p{n}.quib")):
                with open(os.path.join(tmp, name), "w") as f:
                    f.write(text)
                r = run(quib, syntax + ["SHOW", "--vm", name], tmp)
                first = next((l for l in r.stderr.splitlines() if "error" in l.lower()), "")
                expect(f"{name} SHOW --vm first error", first, msg)
            # SHOW falls back to Play after the Build's error; Play's says the same.
            r = run(quib, ["SHOW", f"p{n}.qb"], tmp)
            fallback = next((l for l in r.stderr.splitlines() if l.startswith("Play fallback:")), "")
            expect(f"p{n}.qb SHOW fallback", fallback, "Play fallback: " + v2_msg)

        # Every function of the standard library, called without its import,
        # names its module: the table is the standard library itself.
        stdlib = os.path.join(os.path.dirname(quib), "..", "stdlib")
        if not os.path.isdir(stdlib):
            stdlib = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "stdlib")
        modules = sorted(m[:-3] for m in os.listdir(stdlib) if m.endswith(".qb"))
        expect("standard-library modules", len(modules) >= 10, True)
        for module in modules:
            with open(os.path.join(stdlib, module + ".qb")) as f:
                names = [l[3:l.index("(")] for l in f if l.startswith("fn ")]
            expect(f"std/{module} functions", bool(names), True)
            for fn in names:
                if fn in ("httpServe", "httpServeForever"):
                    continue  # a server's loop, with its own message for a missing handler
                for syntax, text, advice, name in (
                        (["--syntax=2"], f"let x = {fn}()\n", f'`import "std/{module}"`', "s.qb"),
                        (["--syntax=1"], f"MY NAME IS x SET TO ASK {fn}\n", f"IMPORT std/{module}", "s.quib")):
                    with open(os.path.join(tmp, name), "w") as f:
                        f.write(text)
                    r = run(quib, syntax + ["BUILD", name], tmp)
                    expect(f"{fn} {name} BUILD", r.stderr.splitlines()[0] if r.stderr else "",
                           f"Build error on line 1: Unknown function '{fn}' — it is in the standard library: add {advice}")

        # A v2 file imported by a v2 program speaks v2; a conversational
        # program keeps its words for every file it imports.
        with open(os.path.join(tmp, "lib.qb"), "w") as f:
            f.write("print(nowhere)\n")
        for main_name, text, syntax, advice in (
                ("v2_main.qb", 'import "lib.qb"\n', [], "`let nowhere = …` (or `var`, or `let nowhere: int = …`)"),
                ("conv_main.quib", 'IMPORT "lib.qb"\n', ["--syntax=1"],
                 "MY NAME IS … SET TO … (or AS NUMBER/INTEGER/TEXT/FLAG)")):
            with open(os.path.join(tmp, main_name), "w") as f:
                f.write(text)
            r = run(quib, syntax + ["BUILD", main_name], tmp)
            expect(f"{main_name} BUILD", r.stderr.splitlines()[0] if r.stderr else "",
                   f"Build error on line 1 of lib.qb: I don't know 'nowhere' yet — declare it with {advice}")

    for f in failures:
        print("FAIL " + f)
    rows = len(ROWS) + len(CONVERSATIONAL_ROWS) + len(V2_ROWS) + len(WHOLE_ROWS) + len(PLAY_ROWS)
    print(f"{rows} rows, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
