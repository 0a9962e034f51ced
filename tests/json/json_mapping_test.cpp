// The JSON mapping's byte tests against plain models: what a JSON number is
// (a regular expression of RFC 8259's grammar) and which texts go into a
// JSON string as they are (a loop over the bytes), at every length the
// word-at-a-time code treats apart, each text in a block of its own size.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "json/json_mapping.h"

namespace {

const std::regex kJsonNumber("-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?");

bool plainByLoop(const std::string &text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// The text alone in a block of its length, so that a read past it is seen
// by the sanitizer.
std::unique_ptr<char[]> exactBlock(const std::string &text) {
    auto block = std::make_unique<char[]>(text.size());
    std::memcpy(block.get(), text.data(), text.size());
    return block;
}

// Every text of up to five bytes over digits and the bytes around them in
// the grammar, and longer ones of digits with such a byte put in at each place.
TEST(JsonMapping, NumbersAreWhatTheGrammarSays) {
    const std::string alphabet = "019-.eE+a";
    long checked = 0;
    const auto check = [&](const std::string &text) {
        const auto block = exactBlock(text);
        ASSERT_EQ(zv::json::isNumber(block.get(), text.size()), std::regex_match(text, kJsonNumber))
            << '"' << text << '"';
        ++checked;
    };
    std::string text;
    for (std::size_t length = 1; length <= 5; ++length) {
        std::size_t count = 1;
        for (std::size_t i = 0; i < length; ++i) {
            count *= alphabet.size();
        }
        for (std::size_t n = 0; n < count; ++n) {
            text.clear();
            for (std::size_t i = 0, rest = n; i < length; ++i, rest /= alphabet.size()) {
                text += alphabet[rest % alphabet.size()];
            }
            check(text);
        }
    }
    for (std::size_t length = 6; length <= 20; ++length) {
        for (const std::string &digits : {std::string(length, '7'), std::string(length, '0')}) {
            check(digits);
            for (std::size_t at = 0; at < length; ++at) {
                for (const char other : alphabet) {
                    text = digits;
                    text[at] = other;
                    check(text);
                    text[length - 1 - at / 2] = '.';
                    check(text);
                }
            }
        }
    }
    EXPECT_GT(checked, 60000);
}

TEST(JsonMapping, PlainTextsAndKeysAreWhatALoopSays) {
    for (std::size_t length = 0; length <= 20; ++length) {
        for (std::size_t at = 0; at < length + 1; ++at) {
            for (const int byte :
                 {int{'a'}, 0x1f, 0x20, int{'"'}, int{'\\'}, 0x7f, 0x80, 0xff, 0}) {
                std::string text(length, 'k');
                if (at < length) {
                    text[at] = static_cast<char>(byte);
                }
                const auto block = exactBlock(text);
                const bool plain = plainByLoop(text);
                EXPECT_EQ(zv::json::isPlainAscii(block.get(), length), plain) << length << at;
                EXPECT_EQ(zv::json::scanKey(block.get(), length).plain, plain) << length << at;
            }
        }
    }
}

// Equal keys hash alike; keys of one length up to eight bytes never share
// a hash, so a wide object of short keys is proven by hashes alone.
TEST(JsonMapping, KeyHashesAreEqualForEqualKeysOnly) {
    const std::string key = "name-of-a-key-longer-than-sixteen";
    for (std::size_t length = 0; length <= key.size(); ++length) {
        const auto a = exactBlock(key.substr(0, length));
        const auto b = exactBlock(key.substr(0, length));
        EXPECT_EQ(zv::json::scanKey(a.get(), length).hash, zv::json::scanKey(b.get(), length).hash);
    }
    for (std::size_t length = 1; length <= 8; ++length) {
        std::set<std::uint64_t> seen;
        std::string text(length, 'a');
        for (int n = 0; n < 4096; ++n) {
            for (std::size_t i = 0; i < length; ++i) {
                text[i] = static_cast<char>(' ' + (n >> (i * 3 % 12) & 63));
            }
            seen.insert(zv::json::scanKey(text.data(), length).hash);
        }
        std::set<std::string> texts;
        for (int n = 0; n < 4096; ++n) {
            for (std::size_t i = 0; i < length; ++i) {
                text[i] = static_cast<char>(' ' + (n >> (i * 3 % 12) & 63));
            }
            texts.insert(text);
        }
        EXPECT_EQ(seen.size(), texts.size()) << length;
    }
}

}  // namespace
