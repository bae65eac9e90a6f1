// Golden element streams: markup texts and the elements the parser gives for them, with every tag of the
// library registered. Covers the character states (text, line feeds, declarations, comments, stray < and >),
// entities and character references, every tag with its attributes, and series expansion. Elements are
// written as parsertest.h describes them.
#include "parsertest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using parsertest::Parse;
using parsertest::ParserTest;

// Runs a table of markup texts through the parser and compares the complete element list of each
// row with the expected one. A row pairs the text with that list, the single test walks the rows
// in table order, and Parse supplies the actual list in the same string notation. Because whole
// lists are compared, a row pins down order and count as well as content, so an extra, missing or
// split element fails it. The rows are constants built before the test runs, and the long-value
// rows depend on two strings defined ahead of the table.
struct Golden {
  // The text handed to Parse. The rows stay within ASCII; characters beyond it come out of named
  // entities or numeric references, as when &#233; gives é. A literal converted to this string
  // ends at its first zero byte, so a raw zero in a row would cut the markup short; the row for
  // character zero therefore writes the reference &#0; instead.
  std::string markup;
  // Expected elements in the order the parser hands them out; an empty list demands that nothing
  // comes out at all. A tag left open shows as a missing Pop: "<b>x" ends after its text.
  // Attributes appear in the notation's order, not the markup's: align before src still reads src
  // first. FONT sizes 1 to 7 become twice the distance from 3, so 1 gives rel(-4), 4 gives rel(2)
  // and 7 gives rel(8). Colours put alpha first: #12345678 reads 78123456, and six digits get FF
  // in front.
  std::vector<std::string> elements;
};

// A face name of 63 characters. Its row appends "xyz", so 66 characters go in and the first 63
// must come back, which pins the cut. The parentheses matter: with braces the string would hold
// two characters, code 63 and 'f'. It must stay above the table, since objects of one source file
// that are initialised at run time are built in order of definition and the table's rows
// concatenate this one.
const std::string k63(63, 'f');
// The same kind of probe for the src of IMG, which has a longer limit: 127 characters followed by
// "tail" make 131, and the element must carry just the first 127. It too has to be defined before
// the table that uses it.
const std::string k127(127, 's');

// The series rows are the least obvious. MAX is exclusive: begin=2 max=10 step=3 gives rows 2, 5
// and 8, because 11 is past the end, and begin=5 max=5 gives none. In each copy the row number
// replaces a FIELD's own index and its req is dropped, while a CASE keeps its index. The first end
// tag closes the outer series, so a nested series start is copied like other content and not
// expanded itself. The row with max=1001 relies on kMaxSeriesRows being below 1001; raising that
// bound to 1001 or more changes its result.
const Golden kGolden[] = {
    // ---- text, blanks and line feeds ------------------------------------------------------------------
    {"", {}},
    {"plain text", {"T:plain text"}},
    {"a  b   c", {"T:a b c"}},
    {"a\tb", {"T:a\tb"}},
    {"one\ntwo", {"T:one two"}},
    {"one\n\ntwo", {"T:one two"}},
    {"one \n two", {"T:one two"}},
    {"\ntwo", {"T:two"}},
    {"one\n", {"T:one"}},
    {"one\n<b>x", {"T:one", "Font:weight=700", "T:x"}},
    {"a\r\nb", {"T:a\r b"}},
    {"3 > 2", {"T:3 > 2"}},
    {"3 < 2 > 1", {"T:3  1"}},
    {"x<b>y", {"T:x", "Font:weight=700", "T:y"}},
    // ---- declarations and comments ---------------------------------------------------------------------
    {"a<!-- b - c -->d", {"T:a d"}},
    {"x<!-- c -->y", {"T:x y"}},
    {"a<!-- x --->still-->b", {"T:a b"}},
    {"a<!-- x -- y -->b", {"T:a b"}},
    {"<!DOCTYPE x 'y>z'>t", {"T:t"}},
    {"<!x \"a>b\">t", {"T:t"}},
    {"keep<!-- open comment", {"T:keep"}},
    // ---- named entities ----------------------------------------------------------------------------------
    {"a &amp; b", {"T:a & b"}},
    {"x&amp;y", {"T:x&y"}},
    {"&AmP;&Lt;&gT;", {"T:&<>"}},
    {"&nbsp;&copr;&trade;&reg;&deg;&quot;&shy;", {"T:\u00A0©™®°\"-"}},
    {"&foo;", {"T:foo"}},
    {"ab&foo;cd", {"T:ab foocd"}},
    {"&;x", {"T:x"}},
    {"&foo bar", {"T:&foo bar"}},
    {"&a&b;", {"T:&a&b;"}},
    {"& x", {"T:& x"}},
    {"x&", {"T:x"}},
    {"x&ab", {"T:x&ab"}},
    {"&name<b>x</b>", {"T:&name b>x"}},
    {"&name\nx", {"T:&namex"}},
    // ---- character references ------------------------------------------------------------------------------
    {"&#65;BC", {"T:ABC"}},
    {"&#65 BC", {"T:ABC"}},
    {"&#65<b>", {"T:Ab>"}},
    {"&#x41;", {"T:&#0;"}},
    {"&#;", {"T:&#0;"}},
    {"&#abc;", {"T:&#0;"}},
    {"&#233;t&#233;", {"T:ét é"}},
    {"&#128512;!", {"T:😀!"}},
    {"&#65536;x", {"T:\U00010000x"}},
    {"&#1114111;", {"T:\U0010FFFF"}},
    {"a&#0;b", {"T:a\uFFFDb"}},
    {"&#55296;&#57343;", {"T:\uFFFD\uFFFD"}},
    {"&#1114112;", {"T:\uFFFD"}},
    {"&#99999999999999999999;", {"T:\uFFFD"}},
    // ---- tags, end tags and nesting ------------------------------------------------------------------------
    {"<b>x</b>", {"Font:weight=700", "T:x", "Pop"}},
    {"<B>x</B>", {"Font:weight=700", "T:x", "Pop"}},
    {"<b><i>x</b>y</i>", {"Font:weight=700", "Font:italic", "T:x", "Pop", "Pop", "T:y"}},
    {"</b>", {}},
    {"<b>x", {"Font:weight=700", "T:x"}},
    {"x<b>y<b/>z", {"T:x", "Font:weight=700", "T:y", "Pop", "T:z"}},
    {"</>x</ >y", {"T:x y"}},
    {"<foo a=1>x</foo>", {"T:x"}},
    {"<br>a<br>b</p>", {"BR", "T:a", "BR", "T:b"}},
    {"<b x=1 y='2'>t</b >", {"Font:weight=700", "T:t", "Pop"}},
    {"ab<font face='x", {"T:ab"}},
    {"<html><head>T</head><body>x<br></body></html>", {"T:T x", "BR"}},
    // ---- font style, size and position tags ------------------------------------------------------------------
    {"<i>x</i>", {"Font:italic", "T:x", "Pop"}},
    {"<u>x</u>", {"Font:underline", "T:x", "Pop"}},
    {"<s>x</s>", {"Font:strike", "T:x", "Pop"}},
    {"<big>x</big>", {"Font:size=cur(1)", "T:x", "Pop"}},
    {"<small>x</small>", {"Font:size=cur(-1)", "T:x", "Pop"}},
    {"<sub>x</sub>", {"Font:format=sub", "T:x", "Pop"}},
    {"<sup>x</sup>", {"Font:format=sup", "T:x", "Pop"}},
    {"<big><big>x</big></big>", {"Font:size=cur(1)", "Font:size=cur(1)", "T:x", "Pop", "Pop"}},
    {"<sub><sup>x</sup></sub>", {"Font:format=sub", "Font:format=sup", "T:x", "Pop", "Pop"}},
    // ---- line break -----------------------------------------------------------------------------------------------
    {"<br>", {"BR"}},
    {"<BR FoRcE>", {"BR:soft"}},
    {"<br force=''>", {"BR:soft"}},
    {"<br force=No>", {"BR:soft"}},
    {"<br force=FALSE>", {"BR:soft"}},
    {"<br force=0>", {"BR:soft"}},
    {"<br force=yes>", {"BR"}},
    {"<br force=1>", {"BR"}},
    {"<br/>", {}},
    {"<br clear=all>x</br>", {"BR", "T:x"}},
    // ---- FONT ---------------------------------------------------------------------------------------------------------
    {"<font face=Arial size=4 color=#FF0000>x</font>",
     {"Font:face=Arial size=rel(2)", "Color:FFFF0000", "T:x", "Pop", "Pop"}},
    {"<font size=12pt>x</font>", {"Font:size=pt(12)", "T:x", "Pop"}},
    {"<font size=12PT>", {"Font:size=pt(12)"}},
    {"<font size=7>", {"Font:size=rel(8)"}},
    {"<font size=1>", {"Font:size=rel(-4)"}},
    {"<font size=03>", {"Font:size=rel(0)"}},
    {"<font face=a size=0pt>", {"Font:face=a"}},
    {"<font face=a size='12 pt'>", {"Font:face=a"}},
    {"<font face=a size=3.5>", {"Font:face=a"}},
    {"<font face=a size=0>", {"Font:face=a"}},
    {"<font face=a size=8>", {"Font:face=a"}},
    {"<font face=a size=+1>", {"Font:face=a"}},
    {"<font face=a size=-1>", {"Font:face=a"}},
    {"<font color=#00FF0080>x</font>", {"Color:8000FF00", "T:x", "Pop"}},
    {"<font color=#12345678>", {"Color:78123456"}},
    {"<font color=#GGGGGG>", {"Color:FF000000"}},
    {"<font face=a color=red>", {"Font:face=a"}},
    {"<font face=a color=#FFF>", {"Font:face=a"}},
    {"<font face=a color=FF0000>", {"Font:face=a"}},
    {"<font face=''>", {"Font:face="}},
    {"<FONT Face=Arial>", {"Font:face=Arial"}},
    {"<font face=a face=b>", {"Font:face=b"}},
    {"<font face=a size=3 face=b>", {"Font:face=b size=rel(0)"}},
    {"<font face=a =b>", {"Font:face=b"}},
    // a later tag of a name starts with nothing of an earlier one's: no attributes, no begin elements
    {"<font face=a>x</font><font>y</font>", {"Font:face=a", "T:x", "Pop", "T:y"}},
    {"<font face=a>x</font><font size=2>y</font>", {"Font:face=a", "T:x", "Pop", "Font:size=rel(-2)", "T:y", "Pop"}},
    {"<font face=" + k63 + "xyz>", {"Font:face=" + k63}},
    // ---- FIELD, IMG, RATING -------------------------------------------------------------------------------------------
    {"<field name=Title>", {"Field:Title@0"}},
    {"<field name=Title></field>x", {"Field:Title@0", "T:x"}},
    {"<field name=Title index=2 fm=throw req=YES>", {"Field:Title@2 fm=0 req"}},
    {"<field name=T fm=Log>", {"Field:T@0 fm=2"}},
    {"<field name=T fm=alt>", {"Field:T@0 fm=15"}},
    {"<field name=T fm=abc>", {"Field:T@0"}},
    {"<field name=T index=abc>", {"Field:T@0"}},
    {"<field name=T index=-1>", {"Field:T@-1"}},
    {"<field name=T index=3x>", {"Field:T@3"}},
    {"<field name=T req=no>", {"Field:T@0"}},
    {"<field name=T req=0>", {"Field:T@0"}},
    {"<field name=T req=''>", {"Field:T@0"}},
    {"<field name=''>", {"Field:@0"}},
    {"<field name=Start default='TBA' type=date format='%H:%M' skip=0>",
     {"Field:Start@0 default=TBA type=date format=%H:%M skip=0"}},
    {"<img src=logo.png>", {"Img:src=logo.png"}},
    {"<img src=logo.png></img>", {"Img:src=logo.png"}},
    {"<img width=50% height=20>", {"Img:w=50% h=20"}},
    {"<img width=10px>", {"Img:w=10"}},
    {"<img width=0 alt=a>", {"Img:alt=a"}},
    {"<img width=-5 alt=a>", {"Img:alt=a"}},
    {"<img width=px10 alt=a>", {"Img:alt=a"}},
    {"<img align=Middle>", {"Img:align=middle"}},
    {"<img align=BOTTOM src=''>", {"Img:src= align=bottom"}},
    {"<img align=center src=a>", {"Img:src=a"}},
    {"<img src=" + k127 + "tail>", {"Img:src=" + k127}},
    {"<rating imgspace=4 format=IMG>x</rating>", {"Rating:IMG/4", "T:x", "/Rating"}},
    {"<rating>", {"Rating:%s/0"}},
    {"<rating format=''>", {"Rating:/0"}},
    {"<rating imgspace=abc>", {"Rating:%s/0"}},
    // ---- lists ----------------------------------------------------------------------------------------------------
    {"<list>a</list>", {"List:sep= term= req=Any", "T:a", "/List"}},
    {"<list sep=', ' term=. req=none>", {"List:sep=,  term=. req=None"}},
    {"<list req=aLL>", {"List:sep= term= req=All"}},
    {"<list req=''>", {"List:sep= term= req=Any"}},
    {"<list req=' ALL'>", {"List:sep= term= req=Any"}},
    {"<li>x</li>", {"LI:AnyField", "T:x", "/LI"}},
    {"<li req=''>", {"LI:All"}},
    {"<li req=firstfield>", {"LI:FirstField"}},
    {"<li req=bogus sep=x>", {"LI:AnyField"}},
    {"<altlist>x</altlist>", {"AltList:Any", "T:x", "/AltList"}},
    {"<altlist req=NoNe>", {"AltList:None"}},
    {"<altlist req=all>", {"AltList:Any"}},
    {"<list sep=,><li>a</li><li>b</li></list>", {"List:sep=, term= req=Any", "LI:AnyField", "T:a", "/LI", "LI:AnyField",
                                                   "T:b", "/LI", "/List"}},
    // ---- cases ----------------------------------------------------------------------------------------------------
    {"<case name=Genre index=2><ci value=Movie>A</ci><ci value=Sports>B</ci></case>",
     {"Case:Genre@2", "CI:Movie", "T:A", "/CI", "CI:Sports", "T:B", "/CI", "/Case"}},
    {"<case name=G>", {"Case:G@0"}},
    {"<case name=G index=abc>", {"Case:G@0"}},
    {"<case name=G index=-1>", {"Case:G@-1"}},
    {"<case name=G index=3x>", {"Case:G@3"}},
    {"<case name=''>", {"Case:@0"}},
    {"<ci>x</ci>", {"CI:", "T:x", "/CI"}},
    {"<ci value=''>", {"CI:"}},
    // ---- series ---------------------------------------------------------------------------------------------------
    {"<series>A<field name=Title>B</series>", {"Series:0,1,1", "T:A", "Field:Title@0", "T:B", "/Series"}},
    {"<series max=3>A<field name=T>B</series>",
     {"Series:0,3,1", "T:A", "Field:T@0", "T:B", "T:A", "Field:T@1", "T:B", "T:A", "Field:T@2", "T:B", "/Series"}},
    {"<series begin=1 max=4><field name=T></series>", {"Series:1,4,1", "Field:T@1", "Field:T@2", "Field:T@3", "/Series"}},
    {"<series begin=2 max=10 step=3><field name=T></series>",
     {"Series:2,10,3", "Field:T@2", "Field:T@5", "Field:T@8", "/Series"}},
    {"<series begin=5 max=5>a<field name=T></series>", {"Series:5,5,1", "/Series"}},
    {"<series max=0>a</series>", {"Series:0,0,1", "/Series"}},
    {"<series max=abc>a</series>", {"Series:0,0,1", "/Series"}},
    {"<series begin=''>a</series>", {"Series:1,1,1", "/Series"}},
    {"<series begin='' max=3><field name=T></series>", {"Series:1,3,1", "Field:T@1", "Field:T@2", "/Series"}},
    {"<series begin=5 max=3 step=-1>a</series>", {"Series:5,3,-1", "/Series"}},
    {"<series max=2><field name=T index=7 req=yes fm=log></series>",
     {"Series:0,2,1", "Field:T@0 fm=2", "Field:T@1 fm=2", "/Series"}},
    {"<series max=2><case name=G index=4>x</case></series>",
     {"Series:0,2,1", "Case:G@4", "T:x", "/Case", "Case:G@4", "T:x", "/Case", "/Series"}},
    {"<series max=2>x<br></series>", {"Series:0,2,1", "T:x", "BR", "T:x", "BR", "/Series"}},
    {"<series max=2>a<series max=3>b</series>c</series>",
     {"Series:0,2,1", "T:a", "Series:0,3,1", "T:b", "T:a", "Series:0,3,1", "T:b", "/Series", "T:c", "/Series"}},
    {"<series max=2>a</series><series begin=1 max=2>b</series>",
     {"Series:0,2,1", "T:a", "T:a", "/Series", "Series:1,2,1", "T:b", "/Series"}},
    {"<series max=5></series>", {"Series:0,5,1", "/Series"}},
    {"<series init=( sep=, term=) max=2>x</series>", {"Series:0,2,1 init=( sep=, term=)", "T:x", "T:x", "/Series"}},
    {"<series max=2>a<field name=F>", {"Series:0,2,1", "T:a", "Field:F@0", "T:a", "Field:F@1"}},
    {"<series max=2 step=0>a</series>b", {"Series:0,2,0", "/Series", "T:b"}},
    {"<series max=1001>a</series>", {"Series:0,1001,1", "/Series"}},
};

// One test covers the whole table, so a mismatch in any row fails it under this one name. Only the
// elements are checked here: several rows leave out a tag or refuse a series, and the log items
// that go with such markup are the business of the warnings tests. A change to what the parser
// logs will not show up in this test.
TEST_F(ParserTest, GoldenElementStreams) {
  // The array takes its size from its initialisers, so a new row is picked up here with no count
  // to update. Binding by reference avoids copying the markup and the vector of strings on each
  // pass.
  for (const Golden& g : kGolden) {
    // The failure message of the comparison shows the two lists but not the text they came from,
    // and rows can share an expected list, as "<list req=''>" and "<list req=' ALL'>" do. The
    // trace names the row. It has to come before the comparison and ends with the loop body, so it
    // never labels a later row. The prefix keeps the first row, whose markup is empty,
    // recognisable.
    SCOPED_TRACE("markup: " + g.markup);
    // Vector equality needs the same length and equal strings at each position, so "T:a b" does
    // not match "T:a" followed by "T:b". A non-fatal check is used so that a mismatch does not end
    // the loop: the remaining rows still run, and one run reports the mismatches of the whole
    // table.
    EXPECT_EQ(g.elements, Parse(g.markup));
  }
}

}  // namespace
