// CTextStore: the local media assistant's texts in the operator's language, from the tables
// lma_local_assistant_languages and lma_language_text of the database that InternationalDSN names (with
// InternationalUserID and InternationalPassword) under HKLM\SOFTWARE\Ventry Networks\Revud Oduze Vevororid.
// The language's texts are asked for through a procedure with the language id bound as a value.
//
// The language shown first is the one LanguageId (REG_DWORD, same key) names; when the list lacks it, the
// store falls back to "English (American)" and leaves LanguageId as it was: only the operator's own choice
// (SelectLanguage) writes it.
#pragma once

#include "base/hresult.h"
#include "qzlocalmediaassistant/mediasession.h"
#include "qzoperatorcore/errormanager.h"

#include <map>
#include <memory>
#include <string>

namespace qz::lma {

class CTextStore : public operatortools::CTextLookup {
 public:
  static constexpr char kFallbackLanguage[] = "English (American)";

  CTextStore();
  ~CTextStore() override;

  // Reads the login, opens the connection and loads the language list. A failure's text goes to *error.
  HRESULT Initialize(std::string* error);
  // Loads one language's texts; a failed load keeps the texts loaded before.
  HRESULT ChangeLanguage(long language_id, std::string* error);
  // The texts of the language LanguageId names, or of English (American) when the list lacks it.
  HRESULT SelectStartLanguage(std::string* error);
  // The operator chose a language: LanguageId is written and its texts loaded.
  HRESULT SelectLanguage(long language_id, std::string* error);
  // Closes the connection.
  HRESULT Destroy(std::string* error);

  // S_OK with the text, or S_FALSE (the text untouched) when the language has none for the id.
  HRESULT GetText(long expression_id, std::string* text) override;
  const std::map<long, std::string>& Languages() const { return languages_; }
  long CurrentLanguage() const { return current_; }

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  DatabaseLogin login_;
  std::map<long, std::string> languages_;
  std::map<long, std::string> texts_;
  long current_ = -1;
};

}  // namespace qz::lma
