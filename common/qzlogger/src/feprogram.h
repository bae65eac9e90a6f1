// FeProgram: a compiled filter expression, its instructions in execution order. The program owns its
// instructions; it passes from the compiler to its caller and from there to a processor.
#pragma once

#include "feinstruction.h"

#include <memory>
#include <string>
#include <vector>

class FeProgram {
 public:
  FeProgram() = default;
  virtual ~FeProgram() = default;
  FeProgram(const FeProgram&) = delete;
  FeProgram& operator=(const FeProgram&) = delete;

  void Append(std::unique_ptr<FeInstruction> instruction) { instructions_.push_back(std::move(instruction)); }
  const std::vector<std::unique_ptr<FeInstruction>>& Instructions() const { return instructions_; }
  bool Empty() const { return instructions_.empty(); }

  // The listing: each instruction's text followed by a newline, in execution order.
  std::u16string Listing() const;

 private:
  std::vector<std::unique_ptr<FeInstruction>> instructions_;
};
