#pragma once
// The compiler's tables of reactive cells and of variables. Besides the names
// they keep the indexes that the checks of a new name need (its C name, the
// cells read by a plain name), so a check is a lookup, not a walk of every
// name of the program: a large program costs what its lines do.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quib::build {

std::string cIdent(const std::string &name);

// The reactive cells by name ("count", "Cart.total"), in name order.
class CellSet {
 public:
  CellSet() = default;
  CellSet(std::initializer_list<std::string> cells) {
    for (const std::string &cell : cells) insert(cell);
  }
  using const_iterator = std::map<std::string, bool>::const_iterator;
  const_iterator begin() const { return cells_.begin(); }
  const_iterator end() const { return cells_.end(); }
  std::size_t count(const std::string &cell) const { return cells_.count(cell); }
  std::size_t size() const { return cells_.size(); }

  // False when the cell was known already.
  bool insert(const std::string &cell) {
    if (!cells_.emplace(cell, true).second) return false;
    byC_[cIdent(cell)].insert(cell);
    const std::size_t first = cell.find('.');
    if (first != std::string::npos) afterFirstDot_[cell.substr(first + 1)].insert(cell);
    for (std::size_t dot = first; dot != std::string::npos; dot = cell.find('.', dot + 1))
      tails_.insert(cell.substr(dot + 1));
    return true;
  }
  // The cells of C name `c`, in name order (null when none).
  const std::set<std::string> *withCName(const std::string &c) const { return found(byC_, c); }
  // The scoped cells whose name after the first dot is `rest`, in name order.
  const std::set<std::string> *scopedAs(const std::string &rest) const { return found(afterFirstDot_, rest); }
  // Some cell's name ends in "." + `name`.
  bool endsInName(const std::string &name) const { return tails_.count(name) != 0; }

 private:
  static const std::set<std::string> *found(const std::map<std::string, std::set<std::string>> &m,
                                            const std::string &key) {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
  }
  std::map<std::string, bool> cells_;
  std::map<std::string, std::set<std::string>> byC_, afterFirstDot_;
  std::set<std::string> tails_;
};

// The variables a body sees, by name, with their C names indexed. While an
// Undo lives every change is noted and it is taken back as the Undo ends: a
// handler compiled on top of the main program's variables leaves them as they
// were, at the cost of its own lines instead of a copy of every variable.
template <class V>
class VarTable {
 public:
  using const_iterator = typename std::map<std::string, V>::const_iterator;
  const_iterator begin() const { return vars_.begin(); }
  const_iterator end() const { return vars_.end(); }
  const_iterator find(const std::string &name) const { return vars_.find(name); }
  std::size_t count(const std::string &name) const { return vars_.count(name); }
  std::size_t size() const { return vars_.size(); }
  bool empty() const { return vars_.empty(); }
  const V &at(const std::string &name) const { return vars_.at(name); }

  V &operator[](const std::string &name) {
    auto it = vars_.find(name);
    if (logging_) log_.push_back({name, it == vars_.end() ? Old{} : Old{true, it->second}});
    if (it == vars_.end()) it = add(name, V{});
    return it->second;
  }
  std::size_t erase(const std::string &name) {
    auto it = vars_.find(name);
    if (it == vars_.end()) return 0;
    if (logging_) log_.push_back({name, Old{true, it->second}});
    remove(it);
    return 1;
  }
  void clear() {
    if (logging_)
      for (const auto &[name, value] : vars_) log_.push_back({name, Old{true, value}});
    vars_.clear();
    byC_.clear();
  }
  // The variables of C name `c`, in name order (null when none).
  const std::set<std::string> *withCName(const std::string &c) const {
    auto it = byC_.find(c);
    return it == byC_.end() ? nullptr : &it->second;
  }

  class Undo {
   public:
    explicit Undo(VarTable &t) : t_(t) { t_.logging_ = true; }
    Undo(const Undo &) = delete;
    Undo &operator=(const Undo &) = delete;
    ~Undo() { t_.rollBack(keep_); }
    // The changes stay (the last handler's, which what follows it sees).
    void keep() { keep_ = true; }

   private:
    VarTable &t_;
    bool keep_ = false;
  };

 private:
  struct Old {
    bool had = false;
    V value{};
  };
  typename std::map<std::string, V>::iterator add(const std::string &name, V value) {
    byC_[cIdent(name)].insert(name);
    return vars_.emplace(name, std::move(value)).first;
  }
  void remove(typename std::map<std::string, V>::iterator it) {
    auto c = byC_.find(cIdent(it->first));
    if (c != byC_.end() && c->second.erase(it->first) && c->second.empty()) byC_.erase(c);
    vars_.erase(it);
  }
  void rollBack(bool keep) {
    logging_ = false;
    if (keep) log_.clear();
    while (!log_.empty()) {
      auto [name, old] = std::move(log_.back());
      log_.pop_back();
      auto it = vars_.find(name);
      if (!old.had) {
        if (it != vars_.end()) remove(it);
      } else if (it == vars_.end()) {
        add(name, std::move(old.value));
      } else {
        it->second = std::move(old.value);
      }
    }
  }
  std::map<std::string, V> vars_;
  std::map<std::string, std::set<std::string>> byC_;
  std::vector<std::pair<std::string, Old>> log_;
  bool logging_ = false;
};

}  // namespace quib::build
