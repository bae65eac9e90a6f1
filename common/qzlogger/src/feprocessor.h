// FeProcessor: runs a compiled filter expression against one log item at a time. It owns its program, one
// value stack and one register set (the item's type, category and code), so one processor evaluates one item
// at a time; callers that share it serialise their calls.
//
//   FeProcessor processor;
//   processor.SetProgram(FeCompiler().Compile(u"@type#1=="));
//   bool isError = processor.Evaluate(item);   // throws FeProcessorException, or qz::ComError from GetInfo
#pragma once

#include "com/variant.h"
#include "feprogram.h"
#include "idl/qzcommon.h"

#include <memory>
#include <vector>

class FeProcessor {
 public:
  FeProcessor() = default;
  FeProcessor(const FeProcessor&) = delete;
  FeProcessor& operator=(const FeProcessor&) = delete;

  // Takes the program; the previous one is deleted.
  void SetProgram(std::unique_ptr<FeProgram> program) { program_ = std::move(program); }
  const FeProgram* GetProgram() const { return program_.get(); }

  // True when, after the program ran against the item, the top of the stack is the Boolean true. An empty
  // stack, a Number or String on top, Boolean false, and a processor without a program all give false.
  // Throws FeStackSizeException and FeTypeMismatchException from the program, and qz::ComError with the
  // item's HRESULT when its GetInfo fails. After an exception the processor stays usable.
  bool Evaluate(IQZLogItem* item);

  // ---- what the instructions use --------------------------------------------------------------------------
  void Push(qz::Variant value) { stack_.push_back(std::move(value)); }
  // Removes and returns the top value; the caller checks StackSize first.
  qz::Variant Pop();
  LONG StackSize() const { return static_cast<LONG>(stack_.size()); }
  LONG TypeRegister() const { return type_; }
  LONG CategoryRegister() const { return category_; }
  LONG CodeRegister() const { return code_; }
  // The value of the current item's parameter at index (empty text when it has none there).
  qz::Bstr ParamValue(LONG index) const;

 private:
  std::unique_ptr<FeProgram> program_;
  std::vector<qz::Variant> stack_;  // emptied at the start of every evaluation
  qz::ComPtr<IQZLogItem> item_;     // the item under evaluation
  LONG type_ = 0;
  LONG category_ = 0;
  LONG code_ = 0;
};
