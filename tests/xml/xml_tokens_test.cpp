// The token layer on its own: a table of inputs, accepted and refused, each
// read whole, through a window of two bytes that grows by one byte, fed one
// byte per call (so that every token is cut at each of its bytes and scanned
// again), and cut short at every offset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "counting_hooks_fixture.h"
#include "io/input_window.h"
#include "xml/xml_tokens.h"

namespace {

using zv::InputWindow;
using zv::xml::Content;
using zv::xml::Token;
using zv::xml::Tokenizer;
using zv::xml::TokenKind;

// What a tokenizer made of an input: its tokens, one per line with their
// offsets, then "END" or the fault as "error@OFFSET:LINE:COLUMN: message".
// A start tag that came closed is shown as the tokens it stands for (it
// comes so only when its text and end tag are whole in the window). Unread
// text ends the list: it is the reader's to refuse.
std::string render(Tokenizer &tokens) {
    std::string out;
    Token token;
    bool open = false;  // after a start tag whose content is still to come
    for (;;) {
        if (!tokens.next(token, open ? Content::kept : Content::blanks)) {
            return out;  // the fault is added by renderError
        }
        open = false;
        switch (token.kind) {
            case TokenKind::startTag: {
                out += "<" + std::string(token.name, token.nameLength);
                for (std::size_t i = 0; i < tokens.attributeCount(); ++i) {
                    const auto &attribute = tokens.attributes()[i];
                    out += " " + std::string(attribute.name, attribute.nameLength) + "=[" +
                           std::string(attribute.value, attribute.valueLength) + "]";
                }
                if (token.empty) {
                    out += "/>";
                } else if (token.closed) {
                    out += "> @" + std::to_string(tokens.offsetOf(token.at)) + "\n";
                    if (token.textLength > 0) {
                        out += "text [" + std::string(token.text, token.textLength) + "] @" +
                               std::to_string(tokens.offsetOf(token.contentAt)) + "\n";
                    }
                    out += "</" + std::string(token.name, token.nameLength) + "> @" +
                           std::to_string(tokens.offsetOf(token.closeAt)) + "\n";
                    continue;
                } else {
                    out += ">";
                    open = true;
                }
                break;
            }
            case TokenKind::endTag:
                out += "</" + std::string(token.name, token.nameLength) + ">";
                break;
            case TokenKind::text:
                if (token.unread) {
                    return out + (token.cdata ? "unread CDATA @" : "unread text @") +
                           std::to_string(tokens.offsetOf(token.at));
                }
                out += "text [" + std::string(token.text, token.textLength) + "]";
                break;
            case TokenKind::end:
                return out + "END";
        }
        out += " @" + std::to_string(tokens.offsetOf(token.at)) + "\n";
    }
}

std::string renderError(const std::string &tokens, int status, const ZV_parseError &error) {
    if (status == 0) {
        return tokens;
    }
    if (status != EINVAL) {
        return tokens + "status " + std::to_string(status);
    }
    return tokens + " error@" + std::to_string(error.offset) + ":" + std::to_string(error.line) +
           ":" + std::to_string(error.column) + ": " + error.message;
}

std::string whole(const std::string &input) {
    InputWindow window(input.data(), input.size());
    ZV_parseError error{};
    Tokenizer tokens(window, &error);
    const std::string out = render(tokens);
    return renderError(out, tokens.status(), error);
}

struct Bytes {
    const std::string *input;
    std::size_t at = 0;
};

int oneByte(void *context, char *buffer, std::size_t capacity, std::size_t *length) {
    auto *bytes = static_cast<Bytes *>(context);
    *length = 0;
    if (bytes->at < bytes->input->size() && capacity > 0) {
        buffer[0] = (*bytes->input)[bytes->at++];
        *length = 1;
    }
    return 0;
}

// Offsets in the rendering are absolute, so the same whatever the window.
std::string byteByByte(const std::string &input) {
    Bytes bytes{&input};
    InputWindow window(oneByte, &bytes, 2, InputWindow::Growth::byteByByte);
    ZV_parseError error{};
    Tokenizer tokens(window, &error);
    const std::string out = render(tokens);
    return renderError(out, tokens.status(), error);
}

struct Case {
    std::string input;
    std::string tokens;
};

std::vector<Case> cases() {
    return {
        // accepted
        {"<a/>", "<a/> @0\nEND"},
        {"<a x='1' y=\"&lt;&#65;&#x42;\"/>", "<a x=[1] y=[<AB]/> @0\nEND"},
        {"<a>text</a>", "<a> @0\ntext [text] @3\n</a> @7\nEND"},
        // a target whose last character the window may cut
        {"<a>x<?t\xC3\xA9 y?><?\xE2\x82\xAC?></a>", "<a> @0\ntext [x] @3\n</a> @20\nEND"},
        {"<a>t&amp;<![CDATA[<x>]]]]><!--c--><?p q?>\r\nz\r</a>",
         "<a> @0\ntext [t&<x>]]\nz\n] @3\n</a> @45\nEND"},
        {"<a><b/></a>", "<a> @0\n<b/> @3\n</a> @7\nEND"},
        {"<a> <b/> </a >", "<a> @0\ntext [ ] @3\n<b/> @4\n</a> @9\nEND"},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?><!--c--><?p?>\n<a/> <!--d-->\n",
         "<a/> @55\nEND"},
        {"<a k='x\ty\r\nz\rw\nv'/>", "<a k=[x y z w v]/> @0\nEND"},
        {"<a\n b = 'c'\t/>", "<a b=[c]/> @0\nEND"},
        {"<a>a]]b]</a>", "<a> @0\ntext [a]]b]] @3\n</a> @8\nEND"},
        {"<a>x</b>", "<a> @0\ntext [x] @3\n</b> @4\nEND"},
        {"<a></a>", "<a> @0\n</a> @3\nEND"},
        {"<a>&#xe9;&#128512;</a>", "<a> @0\ntext [\xC3\xA9\xF0\x9F\x98\x80] @3\n</a> @18\nEND"},
        {"x", "unread text @0"},
        {"<a/><![CDATA[x]]>", "<a/> @0\nunread CDATA @4"},
        {"<a><![CDATA[x]]></a>", "<a> @0\ntext [x] @3\n</a> @16\nEND"},
        // refused, where and why
        {"<a><!-- x -- y --></a>", "<a> @0\n error@10:1:11: '--' inside a comment"},
        {"<!DOCTYPE a><a/>", " error@0:1:1: document type declarations are not read"},
        {"<a x=1/>", " error@5:1:6: expected a quoted value for 'x'"},
        {"<a x='<'/>", " error@6:1:7: '<' in an attribute value"},
        {"<a>&bogus;</a>", "<a> @0\n error@3:1:4: unknown entity '&bogus;'"},
        {"<a>]]></a>", "<a> @0\n error@3:1:4: ']]>' in text"},
        {std::string("<a>\0</a>", 8), "<a> @0\n error@3:1:4: zero byte in the input"},
        {"<?xml version='2.0'?><a/>", " error@15:1:16: unsupported XML version '2.0'"},
        {"<a b='1'c='2'/>", " error@8:1:9: expected blank before an attribute"},
        {"<a 1='2'/>", " error@3:1:4: malformed attribute"},
        {"<a></a x>", "<a> @0\n error@7:1:8: expected '>' to close the end tag"},
        {"<a/><?xml version='1.0'?>",
         "<a/> @0\n error@4:1:5: XML declaration not at the start of the input"},
        {"<a>&#0;</a>",
         "<a> @0\n error@3:1:4: character reference to a code point XML does not allow"},
        {"<a>\n<!x></a>", "<a> @0\n error@4:2:1: malformed markup after '<!'"},
        {"< a/>", " error@0:1:1: malformed start tag"},
        {"<a/ >", " error@2:1:3: malformed start tag"},
        {"<?xml encoding='UTF-8'?><a/>", " error@5:1:6: XML declaration without a version"},
        {"<?xml version'1.0'?><a/>", " error@13:1:14: expected '=' after version"},
        {"<?xml version=1.0?><a/>", " error@14:1:15: expected a quoted version"},
        {"<?xml version='1.0<'?><a/>",
         " error@18:1:19: unterminated version in the XML declaration"},
        {"<?xml version='1.0' standalone='maybe'?><a/>",
         " error@32:1:33: standalone must be 'yes' or 'no'"},
        {"<?xml version='1.0' x?><a/>", " error@20:1:21: malformed XML declaration"},
        {std::string("<!-- a\0 --><a/>", 15), " error@6:1:7: zero byte in the input"},
        {"<?p\x01?><a/>", " error@3:1:4: malformed processing instruction"},
        {std::string("<?p \0?><a/>", 11), " error@4:1:5: zero byte in the input"},
        {std::string("<a><![CDATA[\0]]></a>", 20),
         "<a> @0\n error@12:1:13: zero byte in the input"},
        {"<a b='1' c/>", " error@10:1:11: expected '=' after attribute 'c'"},
        {std::string("<a b='\0'/>", 10), " error@6:1:7: zero byte in the input"},
        // cut short at the end of the input
        {"<a", " error@2:1:3: unexpected end of input in a start tag"},
        {"<a x='1", " error@7:1:8: unexpected end of input in an attribute value"},
        {"<a>t", "<a> @0\ntext [t] @3\nEND"},
        {"<a>&am", "<a> @0\n error@6:1:7: unexpected end of input in a reference"},
        {"<!-- x", " error@6:1:7: unexpected end of input in a comment"},
        {"<a><![CDATA[x]]", "<a> @0\n error@15:1:16: unexpected end of input in a CDATA section"},
        {"<?p x", " error@5:1:6: unexpected end of input in a processing instruction"},
        {"<?xml version='1.0'", " error@19:1:20: unexpected end of input in the XML declaration"},
        {"<a></a", "<a> @0\n error@6:1:7: unexpected end of input in an end tag"},
        {"<", " error@1:1:2: unexpected end of input in a tag"},
        {"<a><!-", "<a> @0\n error@6:1:7: unexpected end of input in markup"},
    };
}

using TokenLayer = zvtest::CountingHooks;

TEST_F(TokenLayer, EachCaseGivesItsTokensOrItsFault) {
    for (const Case &c : cases()) {
        EXPECT_EQ(whole(c.input), c.tokens) << "input: " << c.input;
    }
}

// One byte at a time through a window that grows by one byte: each token is
// cut at each of its bytes and scanned again, and must come out as when read
// whole.
TEST_F(TokenLayer, FedOneByteAtATimeEachCaseGivesTheSame) {
    for (const Case &c : cases()) {
        EXPECT_EQ(byteByByte(c.input), c.tokens) << "input: " << c.input;
    }
}

// Cut short at every offset, read whole and byte by byte: the same tokens
// or fault either way, and a fault always within the bytes there are.
TEST_F(TokenLayer, CutAtEveryOffsetReadsTheSameWhateverThePieces) {
    for (const Case &c : cases()) {
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            const std::string prefix = c.input.substr(0, cut);
            const std::string read = whole(prefix);
            EXPECT_EQ(byteByByte(prefix), read) << "input: " << prefix;
            const std::size_t at = read.rfind(" error@");
            if (at != std::string::npos) {
                EXPECT_LE(std::stoul(read.substr(at + 7)), cut) << "input: " << prefix;
            } else {
                const bool ended = read.size() >= 3 && read.compare(read.size() - 3, 3, "END") == 0;
                EXPECT_TRUE(ended || read.find("unread ") != std::string::npos)
                    << "input: " << prefix << " gave " << read;
            }
        }
    }
}

// A refused block ends the read with ENOMEM (a refused shrink of the window
// only keeps it larger), and leaks nothing either way.
TEST_F(TokenLayer, RefusedBlocksStopTheReadAndLeakNothing) {
    const std::string input = "<a k='&amp;x'>t&lt;<![CDATA[c]]></a>";
    const std::string tokens = "<a k=[&x]> @0\ntext [t<c] @14\n</a> @32\nEND";
    long stopped = 0;
    std::string read;
    (void)sweep([&] { return (read = byteByByte(input)) == tokens; },
                [&](bool succeeded) {
                    EXPECT_TRUE(log().live.empty()) << "a block left behind";
                    if (!succeeded) {
                        EXPECT_EQ(read.substr(read.size() - 9), "status 12") << read;
                        ++stopped;
                    }
                });
    EXPECT_GE(stopped, 5);
}

}  // namespace
