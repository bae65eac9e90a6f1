// The attributes of a connection string: names, values as meant, and parts that give the text back.
#include "base/connectionstring.h"
#include "base/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The parts as "name=value" for each assigned one (the value as meant) and "[text]" for each other one.
std::string Shown(std::u16string_view text) {
  std::string shown;
  for (const qz::ConnectionAttribute& a : qz::SplitConnectionString(text)) {
    if (!shown.empty()) shown += "|";
    shown += a.assigned ? qz::ToUtf8(a.name) + "=" + qz::ToUtf8(qz::ConnectionAttributeValue(a))
                        : "[" + qz::ToUtf8(a.text) + "]";
  }
  return shown;
}

TEST(ConnectionString, SplitsIntoAttributesThatGiveTheTextBack) {
  const struct {
    std::u16string text;
    std::string shown;
  } cases[] = {
      {u"DSN=Site;UID=u", "DSN=Site|UID=u"},
      {u" DSN = Site ;\tUID=\tu\t", "DSN=Site|UID=u"},                      // blanks around names and values
      {u"PWD={se;cr}}et;x};UID=u", "PWD=se;cr}et;x|UID=u"},                  // braces: ';' and '}}' inside
      {u"Pwd=\"a;\"\"b\";UID=u", "Pwd=a;\"b|UID=u"},                        // quotes, a doubled one
      {u"PWD={s} junk;UID=u", "PWD=s|UID=u"},                               // after the closing brace: nothing
      {u"PWD={unclosed;UID=u", "PWD=unclosed;UID=u"},                       // runs to the end
      {u"Extra=PWD=x", "Extra=PWD=x"},                                      // a '=' inside a value
      {u"Pwd=s\"x;D=d", "Pwd=s\"x|D=d"},                                    // a quote inside a plain value
      {u"=v;plain;;DSN=", "=v|[plain]|[]|DSN="},                            // no name, no '=', empty
      {u"DSN=Site;", "DSN=Site|[]"},
      {u"", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.text));
    EXPECT_EQ(c.shown, Shown(c.text));
    std::u16string joined;
    for (const qz::ConnectionAttribute& a : qz::SplitConnectionString(c.text)) {
      if (a.text.data() != c.text.data()) joined += u';';
      joined += a.text;
    }
    EXPECT_EQ(qz::ToUtf8(c.text), qz::ToUtf8(joined));
  }
}

}  // namespace
