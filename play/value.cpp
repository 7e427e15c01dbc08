// Truthiness and printed forms of Play values.

#include <cstdio>
#include <unordered_set>
#include <vector>

#include "quib/play/object.h"

namespace quib {

// Decides which values count as true and writes values as text. An empty text or list is truthy,
// since for objects only the pointer is tested. Printing starts in appendValue, which passes
// objects to appendObject and from there lists to appendList, each adding to the same string.
bool Value::isTruthy() const {
  switch (tag) {
    case ValueTag::Nil: return false;
    case ValueTag::Bool: return as.boolean;
    case ValueTag::Number: return as.number != 0;  // NaN is truthy, -0 is not
    case ValueTag::Object: return as.object != nullptr;
  }
  return false;
}

std::string formatNumber(double d) {
  // The same text as a default output stream: %g with six significant digits.
  char buf[32];
  // Six digits means 1234567 prints as 1.23457e+06, while 0.5 stays 0.5.
  int n = std::snprintf(buf, sizeof buf, "%g", d);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

static std::string orQuestionMark(const std::string &name) { return name.empty() ? "?" : name; }

static void appendObject(std::string &text, const Obj *o);

static void appendValue(std::string &text, const Value &v) {
  switch (v.tag) {
    case ValueTag::Nil: text += "nil"; return;
    case ValueTag::Bool: text += v.as.boolean ? "true" : "false"; return;
    case ValueTag::Number: text += formatNumber(v.as.number); return;
    case ValueTag::Object: appendObject(text, v.as.object); return;
  }
  text += "<unknown>";
}

// Lists nest without limit, so they print with an explicit work list rather
// than by recursion; a list met again inside itself prints as "[...]".
static void appendList(std::string &text, const ObjArray *outer) {
  struct Open {
    const ObjArray *list;
    size_t next;
  };
  std::vector<Open> open{{outer, 0}};
  // Holds just the lists still open, so a list that occurs twice side by side is printed in full
  // both times.
  std::unordered_set<const ObjArray *> onPath{outer};
  text += "[";
  while (!open.empty()) {
    Open &top = open.back();
    if (top.next == top.list->items.size()) {
      text += "]";
      onPath.erase(top.list);
      open.pop_back();
      continue;
    }
    if (top.next > 0) text += ", ";
    // The index moves on before anything is pushed: push_back on the work list may move its
    // entries and leave top dangling.
    const Value &item = top.list->items[top.next++];
    if (!item.isObj(ObjKind::Array)) {
      // This cannot come back to appendList, because no kind other than a list prints its
      // contents.
      appendValue(text, item);
      continue;
    }
    const auto *inner = static_cast<const ObjArray *>(item.as.object);
    // insert reports false when the list is already open. A list whose one item is itself prints
    // as "[[...]]".
    if (!onPath.insert(inner).second) {
      text += "[...]";
      continue;
    }
    text += "[";
    open.push_back({inner, 0});
  }
}

static void appendObject(std::string &text, const Obj *o) {
  if (o == nullptr) {
    text += "nil";
    return;
  }
  switch (o->kind) {
    case ObjKind::String: text += static_cast<const ObjString *>(o)->text(); return;
    case ObjKind::Array: appendList(text, static_cast<const ObjArray *>(o)); return;
    case ObjKind::Function:
      text += "<fn " + orQuestionMark(static_cast<const ObjFunction *>(o)->name) + ">";
      return;
    case ObjKind::Class: text += "<blueprint " + static_cast<const ObjClass *>(o)->name + ">"; return;
    case ObjKind::Instance: {
      // An instance shows its blueprint's name and none of its fields, so instances that refer to
      // each other cannot loop here.
      const ObjClass *k = static_cast<const ObjInstance *>(o)->klass;
      text += "<" + (k ? k->name : std::string("?")) + " instance>";
      return;
    }
    case ObjKind::BoundMethod: text += "<bound method>"; return;
    case ObjKind::Contract: text += "<contract " + static_cast<const ObjContract *>(o)->name + ">"; return;
    case ObjKind::Closure: {
      const ObjFunction *f = static_cast<const ObjClosure *>(o)->function;
      text += "<closure " + orQuestionMark(f ? f->name : std::string()) + ">";
      return;
    }
    case ObjKind::Upvalue: text += "<upvalue>"; return;
  }
  text += "<object>";
}

std::string Value::toString() const {
  std::string text;
  appendValue(text, *this);
  return text;
}

void Value::appendTo(std::string &text) const { appendValue(text, *this); }

}  // namespace quib
