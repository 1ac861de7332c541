// Glob compiler (pattern -> small NFA) and state-set matcher.
#include "lib/support/glob.h"

#include <utility>
#include <vector>

#include "lib/support/text.h"

namespace support {

namespace {

// Brace groups nest at most this deep; the parser recurses per level.
constexpr int kMaxBraceDepth = 100;

// Ranges are inclusive at both ends, and a single character is stored as lo == hi. The parser lets
// through only lo <= hi and at least one range.
struct CharClass {
  bool negate = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool Contains(char32_t r) const {
    bool in = false;
    for (const auto& [lo, hi] : ranges) {
      if (r >= lo && r <= hi) {
        in = true;
        break;
      }
    }
    // Negation flips the result: for "[!a-c]", "/" is in no range, so false != true accepts it,
    // while "a" gives true != true and is refused.
    return in != negate;
  }
};

// A parsed pattern element. rune belongs to Literal, cls is an index into the parser's classes for
// Class, and alternatives is filled for Alternatives only.
struct Node {
  enum Kind { Literal, One, Star, Class, Alternatives } kind;
  explicit Node(Kind k, char32_t r = 0) : kind(k), rune(r) {}
  char32_t rune = 0;
  int cls = -1;
  std::vector<std::vector<Node>> alternatives;
};
using Sequence = std::vector<Node>;

// States refer to each other by index. Rune, Any and Class consume one character and go on to out;
// Split consumes nothing and leads to every state in outs; Match has no successor.
struct State {
  enum Kind { Rune, Any, Class, Split, Match } kind;
  explicit State(Kind k, char32_t r = 0, int c = -1, int o = -1) : kind(k), rune(r), cls(c), out(o) {}
  char32_t rune = 0;
  int cls = -1;
  int out = -1;
  std::vector<int> outs;  // Split only
};

// Recursive descent over the pattern, with i_ as a byte offset. When a parse method returns false,
// reason says why and the partial output is to be dropped.
class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  std::vector<CharClass> classes;
  std::string reason;

  bool ParseAll(Sequence& out) {
    // Depth 0 makes "," and "}" ordinary characters outside braces, so "a}b" matches itself.
    if (!parseSequence(out, 0)) return false;
    return true;
  }

 private:
  std::string_view p_;
  size_t i_ = 0;

  bool atEnd() const { return i_ >= p_.size(); }
  char32_t peek(size_t* len) const { return DecodeRune(p_, i_, len); }
  char32_t next() {
    size_t len = 0;
    char32_t r = DecodeRune(p_, i_, &len);
    i_ += len;
    return r;
  }
  // Returns false so that callers can record the reason and leave in one statement.
  bool fail(std::string why) {
    reason = std::move(why);
    return false;
  }

  // Reads up to the end, or inside braces up to an unescaped "," or "}".
  bool parseSequence(Sequence& seq, int depth) {
    while (!atEnd()) {
      size_t len = 0;
      char32_t r = peek(&len);
      // The delimiter stays unread: the "{" case below consumes it to learn whether another
      // alternative follows.
      if (depth > 0 && (r == ',' || r == '}')) return true;
      i_ += len;
      switch (r) {
        case '*':
          // A run of stars matches the same texts as one star, so only the first gets a node.
          if (seq.empty() || seq.back().kind != Node::Star) seq.push_back(Node(Node::Star));
          break;
        case '?':
          seq.push_back(Node(Node::One));
          break;
        case '\\':
          if (atEnd()) return fail("trailing \"\\\\\" escapes nothing");
          seq.push_back(Node(Node::Literal, next()));
          break;
        case '[': {
          Node n{Node::Class};
          if (!parseClass(&n.cls)) return false;
          seq.push_back(std::move(n));
          break;
        }
        case '{': {
          if (depth + 1 > kMaxBraceDepth) return fail("braces nested too deeply");
          Node n{Node::Alternatives};
          // One round per alternative. "{a,}" gives "a" and then an empty sequence, because the
          // nested call returns at once on "}".
          for (;;) {
            Sequence alt;
            if (!parseSequence(alt, depth + 1)) return false;
            n.alternatives.push_back(std::move(alt));
            if (atEnd()) return fail("unclosed \"{\"");
            if (next() == '}') break;  // else ","
          }
          seq.push_back(std::move(n));
          break;
        }
        default:
          seq.push_back(Node(Node::Literal, r));
      }
    }
    if (depth > 0) return fail("unclosed \"{\"");
    return true;
  }

  // Reads one class member, where a backslash makes the next character literal, so "\]" does not
  // close the class. False means the pattern ended first.
  bool classRune(char32_t* r) {
    if (atEnd()) return false;
    *r = next();
    if (*r == '\\') {
      if (atEnd()) return false;
      *r = next();
    }
    return true;
  }

  bool parseClass(int* index) {
    CharClass c;
    size_t len = 0;
    if (!atEnd() && peek(&len) == '!') {
      c.negate = true;
      i_ += len;
    }
    for (;;) {
      if (atEnd()) return fail("unclosed \"[\"");
      // Tested before any member is read, so "[]" closes at once and ends as an empty class; "]"
      // is a member only when escaped.
      if (peek(&len) == ']') {
        i_ += len;
        break;
      }
      char32_t lo = 0;
      if (!classRune(&lo)) return fail("unclosed \"[\"");
      char32_t hi = lo;
      // For "[a-]", the "-" is read, "]" is seen behind it, and the position goes back to the "-".
      // The range a to a is stored, and the next round takes "-" as a member of its own.
      size_t save = i_;
      if (!atEnd() && peek(&len) == '-') {
        i_ += len;
        if (!atEnd() && peek(&len) != ']') {
          if (!classRune(&hi)) return fail("unclosed \"[\"");
          if (hi < lo) {
            std::string range;
            AppendRune(range, lo);
            range += '-';
            AppendRune(range, hi);
            return fail("invalid range " + Quote(range));
          }
        } else {
          i_ = save;  // "-" before "]" is a literal
        }
      }
      c.ranges.emplace_back(lo, hi);
    }
    if (c.ranges.empty()) return fail("empty character class");
    // The index stays valid later because Compile moves the whole vector into the program, order
    // unchanged.
    classes.push_back(std::move(c));
    *index = static_cast<int>(classes.size()) - 1;
    return true;
  }
};

}  // namespace

// Copies of a Glob share one program, which is const once compiled; Match keeps its working sets
// in locals.
struct Glob::Program {
  std::string pattern;
  std::vector<CharClass> classes;
  std::vector<State> states;
  int start = -1;

  // Growing the vector may move the states, so hold the returned index across calls, not a
  // reference.
  int add(State s) {
    states.push_back(std::move(s));
    return static_cast<int>(states.size()) - 1;
  }

  // Builds back to front so each state knows its successor.
  int compileSequence(const Sequence& seq, int next) {
    // For "ab", the state for b is added first, leading to next, then the state for a, leading to
    // b, whose index is returned. An empty sequence adds nothing and returns next.
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) next = compileNode(*it, next);
    return next;
  }

  int compileNode(const Node& n, int next) {
    switch (n.kind) {
      case Node::Literal:
        return add(State(State::Rune, n.rune, -1, next));
      case Node::One:
        return add(State(State::Any, 0, -1, next));
      case Node::Class:
        return add(State(State::Class, 0, n.cls, next));
      case Node::Star: {
        // The split comes first, without successors, because the Any state must loop back to it.
        // Its outs then offer one more character or leaving the star.
        int split = add(State(State::Split));
        int any = add(State(State::Any, 0, -1, split));
        states[split].outs = {any, next};
        return split;
      }
      case Node::Alternatives: {
        std::vector<int> outs;
        // All alternatives lead to the same next state. An empty one returns next itself, so
        // "{a,}z" can go straight to z.
        for (const auto& alt : n.alternatives) outs.push_back(compileSequence(alt, next));
        State s{State::Split};
        s.outs = std::move(outs);
        return add(std::move(s));
      }
    }
    return next;
  }

  // Adds `s` and everything reachable from it without reading a character.
  void addClosure(int s, std::vector<int>& list, std::vector<unsigned>& mark, unsigned gen) const {
    std::vector<int> stack{s};
    while (!stack.empty()) {
      int cur = stack.back();
      stack.pop_back();
      // A state marked with the current gen is already handled, so the list holds no duplicates
      // and never outgrows the program. Raising gen voids all marks without clearing them.
      if (mark[cur] == gen) continue;
      mark[cur] = gen;
      const State& st = states[cur];
      if (st.kind == State::Split) {
        for (auto it = st.outs.rbegin(); it != st.outs.rend(); ++it) stack.push_back(*it);
      } else {
        list.push_back(cur);
      }
    }
  }

  bool accepts(const State& st, char32_t r) const {
    switch (st.kind) {
      case State::Rune: return st.rune == r;
      case State::Any: return true;
      case State::Class: return classes[st.cls].Contains(r);
      // Match accepts no character, so a match reached before the end of the text drops out at the
      // next one; this ties the pattern to the whole text.
      default: return false;
    }
  }
};

Expected<Glob> Glob::Compile(std::string_view pattern) {
  Parser parser(pattern);
  Sequence seq;
  if (!parser.ParseAll(seq)) {
    return Error::New("invalid glob pattern " + Quote(pattern) + ": " + parser.reason);
  }
  auto program = std::make_shared<Program>();
  program->pattern = std::string(pattern);
  program->classes = std::move(parser.classes);
  // The final state is added first because compilation needs the successor's index.
  int match = program->add(State(State::Match));
  program->start = program->compileSequence(seq, match);
  Glob g;
  g.program_ = std::move(program);
  return g;
}

// Needs a Glob obtained from Compile, as a default one has no program. For "a*c" on "abbbc", the
// set after "a" is {Any, c}; each "b" keeps it through Any, and the last "c" adds Match.
bool Glob::Match(std::string_view text) const {
  const Program& p = *program_;
  std::vector<unsigned> mark(p.states.size(), 0);
  unsigned gen = 1;
  std::vector<int> current, next;
  p.addClosure(p.start, current, mark, gen);
  // An empty set can never fill again, so the rest of the text is skipped.
  for (size_t i = 0; i < text.size() && !current.empty();) {
    size_t len = 0;
    char32_t r = DecodeRune(text, i, &len);
    i += len;
    ++gen;
    next.clear();
    for (int s : current) {
      const State& st = p.states[s];
      if (p.accepts(st, r)) p.addClosure(st.out, next, mark, gen);
    }
    current.swap(next);
  }
  for (int s : current) {
    if (p.states[s].kind == State::Match) return true;
  }
  return false;
}

const std::string& Glob::String() const { return program_->pattern; }

Expected<Glob> CompileContains(std::string_view query) {
  // The query is not escaped, so its own wildcards work, and error texts quote the pattern with
  // the added stars. An empty query gives "**", which matches every text.
  std::string pattern = "*";
  pattern += query;
  pattern += "*";
  return Glob::Compile(pattern);
}

Expected<FoldedContains> FoldedContains::Compile(std::string_view query) {
  // The pattern is lower-cased before parsing, so class bounds fold too: "[A-C]x" becomes
  // "[a-c]x".
  auto g = CompileContains(ToLower(query));
  if (!g) return g.error();
  return FoldedContains(std::move(g.value()));
}

bool FoldedContains::Match(std::string_view text) const { return glob_.Match(ToLower(text)); }

}  // namespace support
