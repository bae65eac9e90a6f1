// FeProgram's listing; see feprogram.h.
#include "feprogram.h"

std::u16string FeProgram::Listing() const {
  std::u16string text;
  for (const auto& instruction : instructions_) {
    text += instruction->ToString();
    text += u'\n';
  }
  return text;
}
