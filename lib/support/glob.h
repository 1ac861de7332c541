// Glob patterns without separator characters: compile once, match whole texts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/support/error.h"

namespace support {

// A compiled glob pattern. Syntax: "*" any run of characters (empty too),
// "?" one character, "[abc]" / "[a-z]" one character of a set, "[!abc]" one
// character outside it, "{alpha,beta}" any one alternative (each itself a
// pattern), "\x" the character x literally; everything else matches itself.
// Characters are Unicode code points; no character is a separator, so "*"
// and "?" also match "/" and ".". Matching is case-sensitive and always
// against the whole text. Matching runs in time linear in the text (a state
// set, no backtracking), so hostile patterns cannot stall a call.
class Glob {
 public:
  // Errors read `invalid glob pattern "<pattern>": <reason>`.
  static Expected<Glob> Compile(std::string_view pattern);

  bool Match(std::string_view text) const;
  // The pattern as compiled; the text form shown in logs.
  const std::string& String() const;

  struct Program;

 private:
  std::shared_ptr<const Program> program_;
};

// The search tools' containment test: the glob "*" + query + "*".
Expected<Glob> CompileContains(std::string_view query);

// The containment test without regard to letter case: the query and every
// tested text are lower-cased (Unicode lower-case mapping) before matching.
class FoldedContains {
 public:
  static Expected<FoldedContains> Compile(std::string_view query);
  bool Match(std::string_view text) const;
  const Glob& glob() const { return glob_; }

 private:
  explicit FoldedContains(Glob g) : glob_(std::move(g)) {}
  Glob glob_;
};

}  // namespace support
