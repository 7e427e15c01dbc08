// Build messages for a line written in syntax v2. The compiler reads the
// conversational text that line was lowered to, and its messages name that
// text's statements and advise its forms; the user wrote neither. The table
// below says the same things in the words of syntax v2.
#include "v2_wording.h"

#include "quib/build.h"

#include <cctype>
#include <regex>
#include <string_view>
#include <vector>

namespace quib::build {

// Walks a regex pattern from its start and collects the plain text that every message it matches
// must begin with. phrases() stores the result as Phrase::prefix and inV2Words tests it before
// running the pattern. A result that is too short only costs a wasted match, but one that is too
// long would pass over a message the pattern does match, so each doubtful case below cuts the text
// short. "HOW MANY IN needs a LIST or MAP — got (\\w+)" gives all the text up to the parenthesis,
// and a pattern that opens with "(.*)" gives "".
std::string literalPrefix(std::string_view pattern) {
  // The branches of an alternation may begin differently, so there is no common beginning to
  // promise. The empty string starts every message, which means such a pattern is simply tried
  // each time. An escaped bar also ends here, at no cost but speed.
  if (pattern.find('|') != std::string_view::npos) return "";
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      // std::ispunct is defined only for values an unsigned char can hold (and EOF), so a UTF-8
      // byte must not reach it as a negative char. A backslash at the very end reads as 0, which
      // is not punctuation and so stops the scan.
      const unsigned char next = i + 1 < pattern.size() ? static_cast<unsigned char>(pattern[i + 1]) : 0;
      if (!std::ispunct(next)) break;  // a class (\w, \d, \b …) or a dangling escape
      // Escaped punctuation stands for itself, so "\\(" adds "(". Stepping i onto it here keeps
      // the test for special characters below from seeing it and ending the prefix.
      out += pattern[++i];
      continue;
    }
    // The first unescaped special character ends the fixed text. The bar is not in this set
    // because the test at the top has already returned for it.
    if (std::string_view(".^$?*+()[]{}").find(c) != std::string_view::npos) {
      // A quantifier makes the character before it optional or repeated.
      if (c == '?' || c == '*' || c == '+' || c == '{') {
        // "ab?c" must give "a", since "ac" matches too. For '+' the character does occur at least
        // once, and dropping it merely makes the prefix one byte shorter.
        if (!out.empty()) out.pop_back();
      }
      break;
    }
    out += c;
  }
  // A pattern with no special characters, such as "Arithmetic wants NUMBER or INTEGER", comes back
  // whole.
  return out;
}

namespace {

// A conversational type word as syntax v2 writes it; other words as given.
std::string v2Type(const std::string &word) {
  // The "blueprint" row answers tyName, which gives that word for a NAMED type with an empty name.
  // The other keys are the upper-case type words that tyName and the messages use.
  static const std::pair<const char *, const char *> kTypes[] = {
      {"INTEGER", "int"}, {"NUMBER", "float"}, {"TEXT", "str"},        {"FLAG", "bool"},
      {"JSON", "json"},   {"LIST", "list"},    {"MAP", "map"},         {"SERVER", "Server"},
      {"REQUEST", "Request"}, {"DATABASE", "Db"}, {"blueprint", "struct"},
  };
  // The comparison is exact and case-sensitive, so a blueprint called "Text" is not taken for the
  // type word TEXT.
  for (const auto &[v1, v2] : kTypes)
    if (word == v1) return v2;
  // A blueprint's own name ends up here and must stay as the user spelled it, so callers can pass
  // any captured word without checking it first.
  return word;
}

// What a type check's context (the statement the conversational text
// shows) is in syntax v2; "" when the table has no entry for it.
std::string v2Context(const std::string &context) {
  struct Form {
    std::regex pattern;
    const char *v2;  // $1 is the name; the type of "MY NAME IS x AS T" follows it
  };
  // Compiling a std::regex is slow, so the list is built once, on the first call, and then only
  // read.
  static const std::vector<Form> kForms = [] {
    std::vector<Form> forms;
    // The first matching row wins, so "SET SELF\\.(\\w+)" must stand before "SET ([\\w.]+)": the
    // latter also matches "SET SELF.x" and would leave SELF in the output. The v2 pointers outlive
    // this temporary vector because they point at string literals. The first row leaves its
    // backquote open on purpose; the code after the match closes it.
    for (const auto &[pattern, v2] : std::vector<std::pair<const char *, const char *>>{
             {"MY NAME IS (\\w+) AS (\\w+)", "`let $1: "},
             {"MY NAME IS (\\w+)", "`let $1`"},
             {"SET SELF\\.(\\w+)", "`self.$1 = …`"},
             {"SET ([\\w.]+)", "`$1 = …`"},
             {"CHANGE (\\w+)", "`$1 = …`"},
             {"REMEMBER (\\w+)", "`signal $1`"},
             {"THE (\\w+) IS", "`derived $1`"},
             {"HAS (\\w+)", "the field `$1`"},
             {"GIVE BACK", "`return`"},
             {"FOR EACH … IN", "`for … in`"},
             {"MAKE SURE", "`assert`"},
             {"ITEM … OF", "`xs[i]`"},
             {"SET ITEM … OF", "`xs[i] = …`"},
         })
      forms.push_back({std::regex(pattern), v2});
    return forms;
  }();
  std::smatch m;
  for (const Form &f : kForms) {
    // regex_match needs the whole context to fit, not a part of it. That is why "MY NAME IS
    // (\\w+)" cannot take a context that goes on with "AS INTEGER".
    if (!std::regex_match(context, m, f.pattern)) continue;
    std::string out = m.format(f.v2);
    // m.size() counts the whole match as well, so it exceeds 2 only for the row with two groups.
    // "MY NAME IS n AS INTEGER" is first formatted to "`let n: ", then gets "int" and the closing
    // backquote, giving "`let n: int`".
    if (m.size() > 2) out += v2Type(m[2].str()) + "`";
    return out;
  }
  // inV2Words takes the empty result as a sign to keep the context as it was written.
  return "";
}

// Whole messages that name conversational forms. In the v2 text, $N is the
// pattern's group N as written and %N the same group read as a type word.
struct Phrase {
  std::regex pattern;
  // Group numbers are a single digit from 1 to 9. When a phrase is added, each number must have
  // its group in the pattern, or fill copies the two characters as they stand.
  std::string v2;
  // Derived from the pattern by literalPrefix rather than typed by hand, so the two cannot drift
  // apart when a message is edited.
  std::string prefix;  // what every message it matches begins with
};
const std::vector<Phrase> &phrases() {
  // Built once, since compiling this many patterns for each message would be slow. Order counts,
  // because inV2Words stops at the first match: the row starting "SELF\\." must precede the one
  // starting "(\\S+) has no value yet", which would also accept "SELF.x" and keep SELF in the
  // text.
  static const std::vector<Phrase> kPhrases = [] {
    std::vector<Phrase> out;
    for (const auto &[pattern, v2] : std::vector<std::pair<const char *, const char *>>{
             {"Unknown function '(\\w+)' — define it with THIS IS FUNCTION, or IMPORT it",
              "Unknown function '$1' — define it with `fn $1(…)`, or `import` the file that has it"},
             {"I don't know '([^']*)' yet — declare it with MY NAME IS … SET TO … \\(or AS "
              "NUMBER/INTEGER/TEXT/FLAG\\)",
              "I don't know '$1' yet — declare it with `let $1 = …` (or `var`, or `let $1: int = …`)"},
             {"(.*) — define THIS IS FUNCTION (\\w+) WITH req AS REQUEST", "$1 — define `fn $2(req: Request)`"},
             {"No field '(\\w+)' on blueprint (\\w+) — declare it with HAS",
              "No field '$1' on struct $2 — declare it in `struct $2` (`$1: type`)"},
             {"Unknown field '(\\w+)' on (\\w+) — declare it with HAS",
              "Unknown field '$1' on $2 — declare it in `struct $2` (`$1: type`)"},
             {"Unknown method '(\\w+)' on (\\w+) — add METHOD \\w+ or CALL PARENT",
              "Unknown method '$1' on $2 — add `fn $1(…)` to `struct $2`, or call `super.$1(…)`"},
             {"Unknown blueprint '(\\w+)' — declare BLUEPRINT \\w+ or IMPORT it",
              "Unknown struct '$1' — declare `struct $1 { … }`, or `import` the file that has it"},
             {"ASK TO needs a blueprint instance — got (\\w+)", "A method call needs a struct object — got %1"},
             {"CALL PARENT needs a parent — this blueprint doesn't FOLLOWS anyone",
              "`super` needs a parent — this struct has no `: Parent`"},
             {"This expression nests too deeply — split it into smaller steps with MY NAME IS … SET TO …",
              "This expression nests too deeply — split it into smaller steps with `let`"},
             {"SELF only works inside a METHOD or WHEN BORN — you're not in a blueprint method here",
              "`self` only works inside a method or the `init` of a struct"},
             {"HOW MANY IN needs a LIST or MAP — got (\\w+)", "`.len()` needs a list or a map — got %1"},
             {"Function '(\\w+)' should GIVE BACK (\\w+) but returns (\\w+)",
              "Function '$1' should return %2 but returns %3"},
             {"GIVE BACK with no value — this function should GIVE BACK (\\w+)",
              "`return` with no value — this function should return %1"},
             {"GIVE BACK with a value inside WHEN BORN — the new object is given back by itself",
              "`return` with a value inside `init` — the new object is given back by itself"},
             {"GIVE BACK of (\\w+) outside a FUNCTION — (.*)", "`return` of %1 outside a function — $2"},
             {"METHOD '(\\w+)' cannot GIVE BACK a value in Build yet — use a FUNCTION",
              "Method '$1' cannot return a value in Build yet — use a function (`fn`) that takes the object"},
             {"MY NAME IS (\\w+) needs a value — '(.*)' gives nothing back",
              "`let $1` needs a value — '$2' gives nothing back"},
             {"ADD … TO needs a LIST — declare MY NAME IS (\\w+) AS LIST \\(or REMEMBER \\w+ AS LIST\\)",
              "`$1.push(…)` needs a list — declare `let $1: list = []`"},
             {"PUT … IN needs a MAP — declare MY NAME IS (\\w+) AS MAP \\(or REMEMBER \\w+ AS MAP\\)",
              "`$1[key] = …` needs a map — declare `let $1: map = {}`"},
             {"SET ITEM … OF needs a LIST — not '(\\w+)'", "`$1[i] = …` needs a list — not '$1'"},
             {"IF needs a FLAG \\(or NUMBER/INTEGER\\) condition — got (\\w+)",
              "`if` needs a bool (or int/float) condition — got %1"},
             {"WHILE needs a FLAG \\(or NUMBER/INTEGER\\) condition — got (\\w+)",
              "`while` needs a bool (or int/float) condition — got %1"},
             {"MAKE SURE needs a FLAG \\(or NUMBER/INTEGER\\) condition — got (\\w+)",
              "`assert` needs a bool (or int/float) condition — got %1"},
             {"NOT needs a FLAG, NUMBER, or INTEGER value — got (\\w+)", "`!` needs a bool, int or float value — got %1"},
             {"Arithmetic wants NUMBER or INTEGER", "Arithmetic wants int or float"},
             {"REMEMBER supports NUMBER, INTEGER, TEXT, LIST, or MAP — got (\\w+)",
              "A signal holds an int, a float, a str, a list or a map — got %1"},
             {"MY NAME IS (\\w+): '\\w+' is a reactive cell — change it with CHANGE \\w+ TO …",
              "`let $1`: '$1' is a signal — change it with `$1 = …`"},
             {"TEXT only supports EQUALS / IS NOT comparisons in Build for now",
              "str only supports `==` / `!=` comparisons in Build for now"},
             {"Can only compare NUMBER, INTEGER, or FLAG values here \\(got (\\w+)\\)",
              "Can only compare int, float or bool values here (got %1)"},
             {"Cannot compare (\\w+) with (\\w+)", "Cannot compare %1 with %2"},
             {"REQUIRE LOGIN needs — REQUIRE LOGIN ON req WITH db",
              "`require login` needs its request and database — `require login on req with db`"},
             {"REQUIRE LOGIN ON needs a REQUEST", "`require login on` needs a Request"},
             {"REQUIRE LOGIN WITH needs a DATABASE", "`require login … with` needs a Db"},
             {"GIVE UP only works inside ATTEMPT … END ATTEMPT", "`throw` only works inside `try { … }`"},
             {"Function '(\\w+)' GIVE BACK types disagree — saw (\\w+) then (\\w+)",
              "Function '$1' return types disagree — saw %2 then %3"},
             {"Unknown type '([^']*)' — use NUMBER, INTEGER, TEXT, FLAG, JSON, LIST, MAP, SERVER, REQUEST, "
              "DATABASE, or a blueprint name",
              "Unknown type '$1' — use int, float, str, bool, json, list, map, Server, Request, Db, or a struct name"},
             {"'(\\w+)' parameter '(\\w+)' has an unknown type — use AS NUMBER/TEXT/FLAG/JSON or a blueprint name",
              "'$1' parameter '$2' has an unknown type — use int, float, str, bool, json or a struct name"},
             {"Unknown parameter type on '(\\w+)' — use AS NUMBER/TEXT/FLAG/JSON or a blueprint",
              "Unknown parameter type on '$1' — use int, float, str, bool, json or a struct name"},
             {"Unknown return type '([^']*)' — use NUMBER, TEXT, FLAG, JSON, or a blueprint",
              "Unknown return type '$1' — use int, float, str, bool, json or a struct name"},
             {"BLUEPRINT '(\\w+)': field '(\\w+)' has the unknown type '([^']*)' — use NUMBER, INTEGER, TEXT, FLAG, "
              "JSON, LIST, MAP, or a blueprint name",
              "struct '$1': field '$2' has the unknown type '$3' — use int, float, str, bool, json, list, map, or a "
              "struct name"},
             {"Cannot CHANGE a LIST/MAP — use ADD / SET ITEM / PUT",
              "A list or map signal cannot be given a new value with `=` — change it with `push`, `xs[i] = …` or "
              "`m[key] = …`"},
             {"CHANGE (\\w+): the cell '\\w+' takes its type from its first value, which is known only at its "
              "REMEMBER line, after the FUNCTION and METHOD bodies — declare the type there: REMEMBER \\w+ AS (\\w+) "
              "SET TO …",
              "`$1 = …`: the signal '$1' takes its type from its first value, which is known only at its `signal` "
              "line, after the function and method bodies — declare the type there: `signal $1: %2 = …`"},
             {"WHEN REACTIVE needs a REMEMBER'd cell — not '(\\w+)'", "`effect on` needs a signal — not '$1'"},
             // Play's own messages.
             {"Operands must be numbers \\(or strings for ADD\\)\\.",
              "Operands must be numbers (or strings for `+`)."},
             {"Class has no WHEN BORN but arguments were given\\.",
              "The struct has no `init` but arguments were given."},
             {"CALL PARENT used without a parent blueprint\\.", "`super` used in a struct without a parent."},
             {"SET (\\w+): '\\w+' is a reactive cell — change it with CHANGE (\\w+) TO …",
              "`$1 = …`: '$1' is a signal — change it with `$2 = …` after its `signal` line"},
             {"'NEW (\\w+)' expects (.*)", "'$1' expects $2"},
             {"MAKE SURE failed on line ([0-9]+)(.*)", "assert failed on line $1$2"},
             {"ROUTE (\\w+) (\"[^\"]*\") touches SECRET without REQUIRES AUTH — compile error",
              "the route $1 $2 touches a `secret` value but does not require a login (REQUIRES AUTH) — compile "
              "error"},
             // An object never made, found at run time.
             {"SELF\\.(\\S+) has no value yet — make it with NEW (\\w+)",
              "self.$1 has no value yet — make it with `$2(…)`"},
             {"(\\S+) has no value yet — make it with NEW (\\w+)", "$1 has no value yet — make it with `$2(…)`"},
             {"MAKE SURE needs … EQUALS … — tell me what must match",
              "`assert` needs a comparison `a == b` — tell me what must match"},
             {"Unknown function '(\\w+)' — it is in the standard library: add IMPORT std/(\\w+)",
              "Unknown function '$1' — it is in the standard library: add `import \"std/$2\"`"},
         })
      out.push_back({std::regex(pattern), v2, literalPrefix(pattern)});
    return out;
  }();
  return kPhrases;
}

// The v2 text of a phrase with its groups put in.
std::string fill(const std::string &v2, const std::smatch &m) {
  // One pass over the template, with the groups appended to a separate string. Inserted text is
  // never scanned again, so a '$1' inside the user's own code is copied and not expanded.
  std::string out;
  for (std::size_t i = 0; i < v2.size(); i++) {
    const char c = v2[i];
    // m.size() includes group 0, so a pattern with two groups has size 3 and admits the digits 1
    // and 2. A '$' or '%' that is not followed by such a digit is ordinary text.
    if ((c == '$' || c == '%') && i + 1 < v2.size() && v2[i + 1] >= '1' && v2[i + 1] <= '9' &&
        std::size_t(v2[i + 1] - '0') < m.size()) {
      // ++i moves onto the digit, so the loop's own step then passes it and it is not printed
      // after the group.
      const std::string group = m[std::size_t(v2[++i] - '0')].str();
      // With the group "TEXT", "got %1" becomes "got str" while "got $1" would stay "got TEXT".
      // Use % for types and $ for names.
      out += c == '%' ? v2Type(group) : group;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A refusal to store or join a value that has no text (BC::keepsItsText),
// said in syntax v2's words; "" for any other message.
std::string lostTextInV2(const std::string &message) {
  // Both sentences built by keepsItsText contain this piece: one says "would make … an empty TEXT
  // — join", the other "would store … as an empty TEXT — store". Changing that wording there, even
  // the dash, means changing it here too.
  if (message.find(" an empty TEXT — ") == std::string::npos) return "";
  // Each row works on the result of the rows before it, with the longer forms first and the bare
  // type words last. "A join would make a LIST an empty TEXT — join one of its items (ITEM i OF
  // …)" becomes "A join (`+`) would make a list an empty str — join one of its items (`xs[i]`)".
  static const std::pair<std::regex, const char *> kWords[] = {
      {std::regex("^ADD … TO (\\w+)"), "`$1.push(…)`"},
      {std::regex("^PUT … IN (\\w+)"), "`$1[key] = …`"},
      {std::regex("^SET ITEM … OF (\\w+)"), "`$1[i] = …`"},
      {std::regex("^A join "), "A join (`+`) "},
      {std::regex("a (\\w+) object"), "a $1 struct value"},
      {std::regex("\\(ITEM i OF …\\)"), "(`xs[i]`)"},
      {std::regex("\\(GET k FROM …\\)"), "(`m[key]`)"},
      {std::regex("\\(ASK jsonStringify WITH …\\)"), "(`jsonStringify(…)`)"},
      {std::regex("\\bTEXT\\b"), "str"},
      {std::regex("\\bLIST\\b"), "list"},
      {std::regex("\\bMAP\\b"), "map"},
      {std::regex("\\bJSON\\b"), "json"},
  };
  std::string out = message;
  for (const auto &[pattern, v2] : kWords) out = std::regex_replace(out, pattern, v2);
  return out;
}

// The conversational words a message the tables above do not know still
// holds, each said as syntax v2 says it. A name the message quotes ('x')
// is the user's own and stays as written.
std::string remainingWordsInV2(const std::string &message) {
  // Rows run in order on the same text, so a longer form must come before the shorter one inside
  // it. If ATTEMPT ran before END ATTEMPT, "END ATTEMPT" would turn into "END `try`", and if the
  // short MY NAME IS row ran first, the "AS" part would be left behind its closing backquote.
  static const std::pair<std::regex, const char *> kWords[] = {
      {std::regex("\\bTHIS IS FUNCTION\\b"), "`fn`"},
      {std::regex("\\bMY NAME IS (\\w+) AS (\\w+)"), "`let $1: $2`"},
      {std::regex("\\bMY NAME IS (\\w+)"), "`let $1`"},
      {std::regex("^SET ([\\w.]+)"), "`$1 = …`"},
      {std::regex("\\bCHANGE (\\w+) TO …"), "`$1 = …`"},
      {std::regex("\\bGIVE BACK\\b"), "`return`"},
      {std::regex("\\bGIVES BACK\\b"), "`->`"},
      {std::regex("\\bGIVE UP\\b"), "`throw`"},
      {std::regex("\\bEND ATTEMPT\\b"), "`}`"},
      {std::regex("\\bATTEMPT\\b"), "`try`"},
      {std::regex("\\bMAKE SURE\\b"), "`assert`"},
      {std::regex("\\bFOR EACH\\b"), "`for`"},
      {std::regex("\\b(SAY|SPEAK)\\b"), "`print`"},
      {std::regex("\\bWHEN BORN\\b"), "`init`"},
      {std::regex("\\bSELF\\b"), "`self`"},
      {std::regex("\\bREMEMBER\\b"), "`signal`"},
      {std::regex("\\bIMPORT\\b"), "`import`"},
      {std::regex("\\bCALL PARENT\\b"), "`super`"},
      {std::regex("\\b(BLUEPRINT|blueprint)\\b"), "struct"},
      {std::regex("\\bFUNCTION\\b"), "function"},
      {std::regex("\\bMETHOD\\b"), "method"},
      {std::regex(" AS (INTEGER|NUMBER|TEXT|FLAG|JSON|LIST|MAP)\\b"), ": $1"},
      {std::regex("\\b(a|the) reactive cell\\b"), "$1 signal"},
  };
  std::string out;
  // Quoted words are copied; the text between them is reworded.
  static const std::regex kQuoted("'[^'\\s]+'");
  // Works in two stages: the phrases first, then the single type words left over. "MY NAME IS n AS
  // TEXT" becomes "`let n: TEXT`" in the first and "`let n: str`" in the second. The order matters
  // because the rows with \" AS (INTEGER|…)\" look for the upper-case words.
  auto reword = [](std::string text) {
    for (const auto &[pattern, v2] : kWords) text = std::regex_replace(text, pattern, v2);
    static const std::regex kType("\\b(INTEGER|NUMBER|TEXT|FLAG|JSON|LIST|MAP|SERVER|REQUEST|DATABASE)\\b");
    std::string typed;
    std::smatch m;
    // A loop is used instead of regex_replace because each found word needs its own look-up in
    // v2Type. Finished text moves to typed and is not searched again.
    while (std::regex_search(text, m, kType)) {
      // The match holds iterators into text, so the prefix and the word must be copied out before
      // text is assigned on the next line.
      typed += m.prefix().str() + v2Type(m[1].str());
      // The pattern ends at a word boundary, so what remains is empty or starts with a non-word
      // character. Cutting here therefore cannot make the tail of a longer word look like a type
      // word.
      text = m.suffix().str();
    }
    return typed + text;
  };
  std::string rest = message;
  std::smatch q;
  // Only a quoted stretch without blanks counts as a name. This keeps the apostrophes of two
  // ordinary words, as in "doesn't" and "you're", from pairing up and shielding the text between
  // them from rewording.
  while (std::regex_search(rest, q, kQuoted)) {
    // The name is copied with its quotes: "'TEXT' is not a TEXT" gives "'TEXT' is not a str". As
    // in the loop above, q points into rest, so this has to come before rest is replaced.
    out += reword(q.prefix().str()) + q[0].str();
    rest = q.suffix().str();
  }
  // Rewords what follows the last quoted name, or the whole message when it quotes none.
  return out + reword(rest);
}

}  // namespace

// Tries the most specific wording first and returns at the first that fits: the lost-text
// refusals, the table of whole messages, the general type check, then word-by-word replacement. A
// new message needs its own phrase only when those later, looser steps would word it badly.
std::string inV2Words(const std::string &message) {
  // Every message of the table is short; a long one quotes a long piece of
  // the program, and the patterns' matcher recurses once per byte.
  constexpr std::size_t kLongest = 2048;
  // The limit is in bytes, not characters, and a message of exactly 2048 still gets translated. A
  // longer one is returned unchanged, conversational words included.
  if (message.size() > kLongest) return message;
  // This must come before the last step, which would replace the type words but leave forms such
  // as "ITEM i OF …" untouched.
  if (std::string lost = lostTextInV2(message); !lost.empty()) return lost;
  std::smatch m;
  // A message goes through this table for each object an expression reads
  // (its run-time error is written in v2 words): a pattern whose fixed
  // beginning the message lacks is passed over without running it.
  for (const Phrase &p : phrases())
    if (message.starts_with(p.prefix) && std::regex_match(message, m, p.pattern)) return fill(p.v2, m);
  // "<context> wants <type> but got <type>[ — …]": the check of a value.
  static const std::regex kWants("(.+) wants (\\w+) but got (\\w+)(.*)");
  // "MY NAME IS n AS INTEGER wants INTEGER but got TEXT" splits into the context, the two types
  // and an empty rest, and comes out as "`let n: int` wants int but got str".
  if (std::regex_match(message, m, kWants)) {
    std::string context = v2Context(m[1].str());
    // A context without a row in v2Context is kept exactly as written; only the types and the rest
    // of the message are changed around it.
    if (context.empty()) context = m[1].str();
    // The last group holds any advice after the types. It may be empty, in which case
    // remainingWordsInV2 adds nothing.
    return context + " wants " + v2Type(m[2].str()) + " but got " + v2Type(m[3].str()) +
           remainingWordsInV2(m[4].str());
  }
  // A message holding none of the known words passes through unchanged, so callers need not know
  // beforehand whether a translation exists.
  return remainingWordsInV2(message);
}

}  // namespace quib::build

namespace quib {

// Gives callers in namespace quib the same translation, including the size limit above which a
// message is returned as it came.
std::string messageInV2Words(const std::string &message) { return build::inV2Words(message); }

}  // namespace quib
