// The reader's tables of documents, accepted and refused, shared by the
// suites that read them whole and through read hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

// Supplies rows of plain data for loops that feed each input to the reader. An accepted row pairs
// a document with the text its tree must be written back as, so one comparison covers both what
// was parsed and how it is written. A refused row pairs a document with the wording of the error
// and the place it is reported at. Nothing here calls the reader or keeps state: each call of
// either function builds a fresh vector for its caller. Rows are filled by position, so the order
// of the fields in both structs is part of every row.
struct Accepted {
    // Held as a std::string because some rows carry bytes that are not valid UTF-8, such as a lone
    // \x80, which must reach the reader unchanged.
    std::string input;
    // Often differs from the input, because the tree keeps values and not markup. Quotes around
    // encoding become double, a missing instance comes back as '0', key is put before instance,
    // and <array></array> shrinks to <array/>, while an empty string keeps its end tag. Numeric
    // text stays as spelled (007 remains 007), but an instance is a number, so
    // 00000000000000000042 comes back as 42.
    std::string written;  // the tree it gives, as ZV_toXmlStr writes it
};

// Inline because several suites include this header, and a plain definition in each would clash at
// link time. To add a row, work out the written form by hand from the rules the neighbouring rows
// show. A \x escape takes in every hex digit after it, so text that goes on with a digit or a
// letter from a to f needs the literal split there.
inline std::vector<Accepted> acceptedDocuments() {
    // Already in the writer's form, so it serves both as an input that must come back unchanged
    // and as the expected result for variants that differ only in markup: extra blanks, comments,
    // processing instructions, an XML declaration, a byte order mark or a left-out instance. A
    // change to this text changes what all those rows expect.
    const std::string item =
        "<array><item key='k' instance='0'><numeric>1</numeric></item></array>";
    // Some rows turn on when decoding happens. Literal line ends are normalised but references are
    // not: in text \r\n becomes \n while &#13; stays a carriage return and is written as &#13;
    // again. In an attribute a literal tab, \n, \r\n or \r each gives one space, yet &#10;
    // survives. In CDATA nothing is decoded and the first ]]> closes it, so <![CDATA[<a>&amp;]]]]>
    // holds <a>&amp;]] and its ampersand is escaped on writing, which gives &amp;amp;.
    return {
        // values
        {"<numeric>42</numeric>", "<numeric>42</numeric>"},
        {"<numeric>-1.500000</numeric>", "<numeric>-1.500000</numeric>"},
        {"<numeric>007</numeric>", "<numeric>007</numeric>"},
        {"<numeric>nan</numeric>", "<numeric>nan</numeric>"},
        {"<numeric>-nan</numeric>", "<numeric>-nan</numeric>"},
        {"<numeric>-inf</numeric>", "<numeric>-inf</numeric>"},
        {"<numeric>1&#48;</numeric>", "<numeric>10</numeric>"},
        {"<string encoding=\"en_EN:utf-8\">wotrel</string>",
         "<string encoding=\"en_EN:utf-8\">wotrel</string>"},
        {"<string encoding='no colon'/>", "<string encoding=\"no colon\"></string>"},
        {"<array/>", "<array/>"},
        {"<array></array>", "<array/>"},
        {item, item},
        {"<array><item key='a' instance='-2147483648'><array/></item>"
         "<item instance='2147483647' key='b'><string encoding='e'>t</string></item></array>",
         "<array><item key='a' instance='-2147483648'><array/></item>"
         "<item key='b' instance='2147483647'><string encoding=\"e\">t</string></item></array>"},
        {"<array><item key='z' instance='00000000000000000042'><array/></item>"
         "<item key='r' instance='-&#52;2'><array/></item></array>",
         "<array><item key='z' instance='42'><array/></item>"
         "<item key='r' instance='-42'><array/></item></array>"},
        // markup rules
        {"<array ><item key = \"k\"\n\tinstance\t=\r\n'0' ><numeric >1</numeric ></item "
         "></array\n>",
         item},
        {"<array><item key='k'><numeric>1</numeric></item></array>", item},
        {"<?xml version=\"1.0\"?>" + item, item},
        {"<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n" + item, item},
        {"\xEF\xBB\xBF" + item, item},
        {"<!-- a - comment -->\n<?pi data?>" + item + "<!---->\n<?end?>\n", item},
        {"<array> <!--c--> <item key='k' instance='0'> <?p?> "
         "<numeric>1</numeric>\n</item>\r\n</array>",
         item},
        // references, CDATA, line ends, attribute normalisation
        {"<string encoding='&amp;&lt;&gt;&quot;&apos;'>&amp;&lt;&gt;&quot;&apos;</string>",
         "<string encoding=\"&amp;&lt;&gt;&quot;'\">&amp;&lt;&gt;\"'</string>"},
        {"<string encoding='l'>&#65;&#x41;&#x20AC;&#128512;&#13;&#9;</string>",
         "<string encoding=\"l\">AA\xE2\x82\xAC\xF0\x9F\x98\x80&#13;\t</string>"},
        {"<string encoding='l'><![CDATA[<a>&amp;]]]]></string>",
         "<string encoding=\"l\">&lt;a&gt;&amp;amp;]]</string>"},
        {"<string encoding='l'>a\r\nb\rc\n<![CDATA[d\r\ne]]></string>",
         "<string encoding=\"l\">a\nb\nc\nd\ne</string>"},
        {"<string encoding='a\tb\nc\r\nd\re&#10;f'>x</string>",
         "<string encoding=\"a b c d e&#10;f\">x</string>"},
        {"<string encoding='l'>a<!-- x -->b<?p q?>c</string>",
         "<string encoding=\"l\">abc</string>"},
        {"<string encoding='l'>]>]]&gt;</string>", "<string encoding=\"l\">]&gt;]]&gt;</string>"},
        // bytes kept as they are
        {"<string encoding='\x01\xff'>\x02\x80\xc3</string>",
         "<string encoding=\"\x01\xff\">\x02\x80\xc3</string>"},
        // items almost in the writer's form: read by the general rules
        {"<array><item key='k' instance='0'><string encoding=\"l&amp;\">a&lt;]b<!--c--></string>"
         "</item></array>",
         "<array><item key='k' instance='0'><string encoding=\"l&amp;\">a&lt;]b</string>"
         "</item></array>"},
        {"<array><item key='k' instance='0'><numeric>1</numeric> </item></array>", item},
        {"<string encoding='l'>&#x20ac;&#xe9;&#x4A;</string>",
         "<string encoding=\"l\">\xE2\x82\xAC\xC3\xA9J</string>"},
        {"<array><item key='k' instance='0'><string encoding='l'>t</string></item></array>",
         "<array><item key='k' instance='0'><string encoding=\"l\">t</string></item></array>"},
        // text decoded to nothing
        {"<string encoding='l'><![CDATA[]]></string>", "<string encoding=\"l\"></string>"},
        {"<array><!--c--></array>", "<array/>"},
    };
}

// One document the reader must turn down, with the single fault expected for it. The three numbers
// stand side by side and convert to one another, so a row with two of them swapped still compiles
// and only shows up as a failing test.
struct Refused {
    // May hold a zero byte, so it has to be passed on with its size and not as a C string. The row
    // for that case gives the length 21 to the constructor (9 for the start tag, 1 digit, the
    // zero, 10 for the end tag); without it the string would end after the digit.
    std::string input;
    // The whole text, including any input it quotes. Quoted bytes are made printable: a newline
    // shows as \n, a backslash is doubled, and a stray byte shows as \xFF, while the valid pair
    // \xC3\xA9 stays as it is. A long name is cut, so 60 letters x appear as 48 followed by "...".
    std::string message;
    // Counted in bytes from 0, with a byte order mark included. It may equal the length of the
    // input when the fault is that the input ended: <array> alone gives 7.
    std::size_t offset;
    std::uint32_t line;
    // Counted from 1 and started again after each line end. On the first line without a mark it is
    // the offset plus 1; with a mark it is the offset minus 2, as in the row with offset 10 and
    // column 8.
    std::uint32_t column;
};

// When adding a row, count the offset over the bytes the compiler produces and not over the source
// spelling: \n is one byte and \xEF is one byte, but &#48; is five. Then derive line and column
// from the last line end before that offset.
inline std::vector<Refused> refusedDocuments() {
    // Where a fault is placed depends on its kind. A missing attribute points at the start of the
    // tag, an unknown or repeated one at its name, and a bad value at the first byte inside the
    // quotes: for instance='2147483648' that is 7 + 6 + 8 + 10 = 31. An unclosed element points at
    // the end of the input. An item closed without a value points at its end tag, but a
    // self-closed one at its start, with a different message. Bad numeric text points at its raw
    // start, even when the wrong character came from a reference.
    return {
        {"", "no value in the input", 0, 1, 1},
        {"  <!-- only -->\n", "no value in the input", 16, 2, 1},
        {"<number>1</number>", "unknown element <number>", 0, 1, 1},
        {"<array><item key='k' instance='0'><numeric>1</numeric></array>",
         "expected </item>, found </array>", 54, 1, 55},
        {"<array>\n<numeric>1</numeric></array>", "expected <item> or </array>, found <numeric>", 8,
         2, 1},
        {"<item key='k'><numeric>1</numeric></item>",
         "expected <numeric>, <string> or <array>, found <item>", 0, 1, 1},
        {"</array>", "end tag </array> without its start tag", 0, 1, 1},
        {"<array>", "unclosed <array> at the end of the input", 7, 1, 8},
        {"<array><item key='k'>", "unclosed <item> at the end of the input", 21, 1, 22},
        {"<numeric>1", "unclosed <numeric> at the end of the input", 10, 1, 11},
        {"<numeric>1</numeric><numeric>2</numeric>", "content after the root value", 20, 1, 21},
        {"<numeric>1</numeric>x", "text after the root value", 20, 1, 21},
        {"x<numeric>1</numeric>", "text before the root value", 0, 1, 1},
        {"<array>x<item key='k'><array/></item></array>", "text between elements", 7, 1, 8},
        {"<array>&#9;</array>", "text between elements", 7, 1, 8},  // only literal blanks
        {"<array><item key='k'><array/><array/></item></array>", "second value in one <item>", 29,
         1, 30},
        {"<array><item key='k'></item></array>", "item 'k' holds no value", 21, 1, 22},
        {"<array><item key='obj' instance='0'/></array>",
         "item 'obj' has no value (an object cannot be read back)", 7, 1, 8},
        {"<numeric>1.</numeric>", "numeric text '1.' is not a number", 9, 1, 10},
        {"<array><item key='k' instance='0'><numeric>1e</numeric></item></array>",
         "numeric text '1e' is not a number", 43, 1, 44},
        {"<array><item key='k' instance='0'><numeric>1</numeric></array>",
         "expected </item>, found </array>", 54, 1, 55},
        {"<array><item key='k' instance='0'><string encoding=\"l\">a]]>b</string></item></array>",
         "']]>' in text", 56, 1, 57},
        {"<array><item key='k' instance='0'><string encoding=\"l\">t</string>",
         "unclosed <item> at the end of the input", 65, 1, 66},
        {"<numeric> 1</numeric>", "numeric text ' 1' is not a number", 9, 1, 10},
        {"<numeric>1e+</numeric>", "numeric text '1e+' is not a number", 9, 1, 10},
        {"<numeric/>", "numeric text '' is not a number", 10, 1, 11},
        {"<numeric x='1'>1</numeric>", "unknown attribute 'x' on <numeric>", 9, 1, 10},
        {"<string>t</string>", "missing attribute 'encoding' on <string>", 0, 1, 1},
        {"<string encoding='a' encoding='b'/>", "duplicate attribute 'encoding' on <string>", 21, 1,
         22},
        {"<array><item instance='1'><array/></item></array>", "missing attribute 'key' on <item>",
         7, 1, 8},
        {"<array><item key='k' instance='2147483648'><array/></item></array>",
         "instance out of the 32-bit range", 31, 1, 32},
        {"<array><item key='k' instance='-99999999999999999999'><array/></item></array>",
         "instance out of the 32-bit range", 31, 1, 32},
        {"<array><item key='k' instance='1&#48;000000000'><array/></item></array>",
         "instance out of the 32-bit range", 31, 1, 32},
        {"<array><item key='k' instance='+1'><array/></item></array>",
         "instance is not a 32-bit decimal number", 31, 1, 32},
        {"<array><item key='k'instance='1'><array/></item></array>",
         "expected blank before an attribute", 20, 1, 21},
        {"<string encoding='a<b'/>", "'<' in an attribute value", 19, 1, 20},
        {"<string encoding='l'>&nbsp;</string>", "unknown entity '&nbsp;'", 21, 1, 22},
        {"<string encoding='l'>&amp</string>", "malformed reference", 21, 1, 22},
        {"<string encoding='l'>&#0;</string>",
         "character reference to a code point XML does not allow", 21, 1, 22},
        {"<string encoding='l'>&#xD800;</string>",
         "character reference to a code point XML does not allow", 21, 1, 22},
        {"<string encoding='l'>&#x110000;</string>",
         "character reference to a code point XML does not allow", 21, 1, 22},
        {"<string encoding='l'>&#x;</string>", "malformed character reference", 21, 1, 22},
        {"<string encoding='l'>a]]>b</string>", "']]>' in text", 22, 1, 23},
        {"<string encoding='l'><b/></string>", "element <b> inside <string>", 21, 1, 22},
        {"<!-- a -- b --><array/>", "'--' inside a comment", 7, 1, 8},
        {"<!-- a ---><array/>", "'--' inside a comment", 7, 1, 8},
        {"<!DOCTYPE array [<!ENTITY e 'x'>]><array/>", "document type declarations are not read", 0,
         1, 1},
        {"<array/><?xml version='1.0'?>", "XML declaration not at the start of the input", 8, 1, 9},
        {"<?xml version='1.0' encoding='shift_jis'?><array/>",
         "encoding 'shift_jis' is not read; convert the file to UTF-8", 30, 1, 31},
        {"<array></array >x", "text after the root value", 16, 1, 17},
        {"<array></arr>", "expected </array>, found </arr>", 7, 1, 8},
        {"<array/", "unexpected end of input in a start tag", 7, 1, 8},
        {"<string encoding='l'>a<?\xf1?>b</string>", "processing instruction without a target", 24,
         1, 25},
        {"<?0i x?><array/>", "processing instruction without a target", 2, 1, 3},
        {"<array/><?XmL x?>", "XML declaration not at the start of the input", 8, 1, 9},
        {std::string("<numeric>1\0</numeric>", 21), "zero byte in the input", 10, 1, 11},
        // offsets count the byte order mark's three bytes; columns begin after it
        {"\xEF\xBB\xBF<array>x</array>", "text between elements", 10, 1, 8},
        {"\xEF\xBB\xBF<array/>x", "text after the root value", 11, 1, 9},
        {"\xEF\xBB\xBF<array>\n <item key='k'/></array>",
         "item 'k' has no value (an object cannot be read back)", 12, 2, 2},
        {"\xEF\xBB\xBF<numeric>1</numeric>\r\n<x/>", "content after the root value", 25, 2, 1},
        // one mark only: a second is text, however the input is cut
        {"\xEF\xBB\xBF\xEF\xBB\xBF<array/>", "text before the root value", 3, 1, 1},
        // a name cannot start with '.', '-' or a digit: the fault is that byte
        {"<array ./>", "malformed attribute", 7, 1, 8},
        {"<array -a='1'/>", "malformed attribute", 7, 1, 8},
        {"<array 1a='1'/>", "malformed attribute", 7, 1, 8},
        // an item that has its value wants its end tag
        {"<array><item key=\"a\"><numeric>1</numeric><item key=\"b\">",
         "expected </item>, found <item>", 41, 1, 42},
        {"<string encoding='l'>&#X41;</string>", "malformed character reference", 21, 1, 22},
        {"<string encoding='l' x='1'/>", "unknown attribute 'x' on <string>", 21, 1, 22},
        {"<array/></x>", "content after the root value", 8, 1, 9},
        {"<array><item key='k'> <!--c--> </item></array>", "item 'k' holds no value", 31, 1, 32},
        // decoded to nothing: not blanks between elements
        {"<array><![CDATA[]]></array>", "CDATA section between elements", 7, 1, 8},
        // a decoded leaf's fault is where its raw text is
        {"<numeric>\n&#49;e</numeric>", "numeric text '\\n1e' is not a number", 9, 1, 10},
        // quoted input stays on one line and is text, cut with "..."
        {"<a\xFF\xC3\xA9/>", "unknown element <a\\xFF\xC3\xA9>", 0, 1, 1},
        {"<numeric>\t1\x01\\</numeric>", "numeric text '\\t1\\x01\\\\' is not a number", 9, 1, 10},
        {"<" + std::string(60, 'x') + "/>", "unknown element <" + std::string(48, 'x') + "...>", 0,
         1, 1},
        {"<string encoding='l'>&b\xC3\xA9\x80;</string>", "unknown entity '&b\xC3\xA9\\x80;'", 21,
         1, 22},
        {"<string encoding='l'>\n&#0;</string>",
         "character reference to a code point XML does not allow", 22, 2, 1},
    };
}

}  // namespace zvtest
