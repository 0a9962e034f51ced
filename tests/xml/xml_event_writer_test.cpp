// The text form written from events: for trees of every shape, the bytes
// written from the events of a read (of the text form, or of JSON) are the
// bytes the tree writer writes for the tree that read builds, in every
// layout, checked or not; events out of order and an unfinished value
// refused; every refused allocation leaving nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "counting_hooks_fixture.h"
#include "zelqavalue.h"

namespace {

// Compares two routes to the same text form: a tree handed to the tree writer, and the events of a
// parser handed one by one to an event writer. Both send their output to the same collecting
// callback, so status and bytes can be compared directly. The tree writer's result is the expected
// one, for failures as well as for text. The other tests send events in a wrong order, pass bad
// arguments and refuse allocations.
class XmlEventWriter : public zvtest::QuietCountingHooks {};

// The context is the string to append to. The output may come in several pieces, each with its
// length, and returning 0 reports success.
int collect(void *context, const char *bytes, size_t length) {
    static_cast<std::string *>(context)->append(bytes, length);
    return 0;
}

// The text holds whatever was collected, which may be a partial output when status is not 0.
struct Written {
    int status;
    std::string text;
};

Written ofTree(const ZV_value *tree, const ZV_writeOptions &options) {
    Written written{};
    written.status = ZV_writeXmlWith(tree, &options, collect, &written.text);
    return written;
}

// The events of text (JSON when json) through an event writer.
Written ofEvents(const std::string &text, bool json, const ZV_writeOptions &options) {
    Written written{};
    ZV_xmlEventWriter *writer = ZV_newXmlEventWriter(&options, collect, &written.text);
    // With no writer there is nothing to end, and the reason is taken from errno at once.
    if (writer == nullptr) {
        return {errno, ""};
    }
    // The parser calls ZV_writeXmlEvent with the writer as its context, so no tree is built on
    // this route.
    const int read = json ? ZV_parseJsonEvents(text.data(), text.size(), ZV_JSON_EXACT, nullptr,
                                               ZV_writeXmlEvent, writer, nullptr)
                          : ZV_parseXmlEvents(text.data(), text.size(), nullptr, ZV_writeXmlEvent,
                                              writer, nullptr);
    // Ended even after a failed read, as nothing else here gives up the writer.
    const int ended = ZV_endXmlEventWriter(writer);
    // The read's error comes first; the end's status counts when the read succeeded.
    written.status = read != 0 ? read : ended;
    return written;
}

// Objects and arrays alternate from the outside in: nested(3) is {"k":[{"k":"leaf"}]}.
std::string nested(int depth) {
    std::string json;
    for (int i = 0; i < depth; ++i) {
        json += i % 2 == 0 ? "{\"k\":" : "[";
    }
    json += "\"leaf\"";
    // Closes in reverse order, with the same even and odd rule as the opening loop.
    for (int i = depth - 1; i >= 0; --i) {
        json += i % 2 == 0 ? "}" : "]";
    }
    return json;
}

TEST_F(XmlEventWriter, WritesTheTreeWritersBytesForTheTreeTheEventsDescribe) {
    // Covers leaves as roots, empty arrays, repeated keys, characters that markup must escape, and
    // control characters in a text, a key and a label. XML 1.0 cannot hold U+0000 to U+0002, so
    // the expected status is taken from the tree writer and not assumed to be 0.
    const std::vector<std::string> jsons = {
        "5",
        "\"a <string> & 'quotes' \\\"\\r\\n\\t\"",
        "[]",
        "{}",
        "{\"a\":1,\"a\":[],\"b\":{},\"c\":[{},[],[[]]],\"d\":\"x\",\"e\":true}",
        "{\"$items\":[[\"k\",2,{\"$number\":\"nan\"}],[\"k'\\\"&<\",{\"$bytes\":\"ff\"}]]}",
        "{\"s\":{\"$string\":\"v\",\"$label\":\"x:\\\"y\"},\"t\":{\"$items\":[]}}",
        "{\"bad\":\"a\\u0000b\"}",
        "{\"bad\\u0001key\":1}",
        "\"\\u0001\"",
        "{\"bad label\":{\"$string\":\"v\",\"$label\":\"\\u0002\"}}",
        nested(3),
        nested(40),
    };
    for (const std::string &json : jsons) {
        ZV_value *tree = ZV_parseJsonStr(json.data(), json.size(), ZV_JSON_EXACT, nullptr, nullptr);
        ASSERT_NE(tree, nullptr) << json;
        char *xml = ZV_toXmlStr(tree);
        ASSERT_NE(xml, nullptr);
        // Copied so that the library's text can be released before the layouts are tried.
        const std::string text = xml;
        releaseText(xml);
        // The text form of a text holding U+0000 stops there: it is another tree.
        ZV_value *back = ZV_parseXmlStr(text.data(), text.size(), nullptr);
        const bool textHoldsIt = ZV_equals(back, tree) == 1;
        ZVDestroy(back);
        for (uint32_t indent : {0U, 1U, 2U, 7U}) {
            for (uint32_t flags : {0U, unsigned{ZV_WRITE_CHECKED}}) {
                const ZV_writeOptions options{indent, flags};
                // One expected result serves both sources of events in this layout.
                const Written expected = ofTree(tree, options);
                const std::string what =
                    json + " indent " + std::to_string(indent) + " flags " + std::to_string(flags);
                for (bool fromJson : {true, false}) {
                    // Events read from a text that lost something describe another tree, so such a
                    // case is compared from JSON alone.
                    if (!fromJson && !textHoldsIt) {
                        continue;
                    }
                    const Written got = ofEvents(fromJson ? json : text, fromJson, options);
                    EXPECT_EQ(got.status, expected.status) << what;
                    // After a failure the two routes may have written different amounts, so just
                    // the status is compared.
                    if (expected.status == 0) {
                        EXPECT_EQ(got.text, expected.text) << what;
                    }
                }
            }
        }
        ZVDestroy(tree);
    }
}

TEST_F(XmlEventWriter, RefusesEventsOutOfOrderAndAnUnfinishedValue) {
    // Every event carries a key and a text, so a refusal comes from the kind and its place, not
    // from a missing field.
    const auto event = [](uint32_t kind) {
        ZV_event made{};
        made.kind = kind;
        made.key = "k";
        made.keyLength = 1;
        made.text = "1";
        made.textLength = 1;
        return made;
    };
    // An item must stand in an array, hold a value and be ended before the array ends, and there
    // is one root value. Each case breaks one such rule with its last event or stops too early.
    const std::vector<std::vector<uint32_t>> cases = {
        {ZV_EVENT_ITEM},
        {ZV_EVENT_ARRAY_END},
        {ZV_EVENT_NUMBER, ZV_EVENT_NUMBER},
        {ZV_EVENT_ARRAY_START, ZV_EVENT_NUMBER},
        {ZV_EVENT_ARRAY_START, ZV_EVENT_ITEM, ZV_EVENT_ITEM_END},
        {ZV_EVENT_ARRAY_START, ZV_EVENT_ITEM, ZV_EVENT_NUMBER, ZV_EVENT_ARRAY_END},
        {ZV_EVENT_ARRAY_START, ZV_EVENT_ITEM, ZV_EVENT_NUMBER},  // unfinished
        {},                                                      // nothing
        {99},
    };
    for (const auto &kinds : cases) {
        std::string text;
        ZV_xmlEventWriter *writer = ZV_newXmlEventWriter(nullptr, collect, &text);
        ASSERT_NE(writer, nullptr);
        int status = 0;
        for (uint32_t kind : kinds) {
            const ZV_event made = event(kind);
            // Keeps the last event's status alone, so the event to be refused must come last in
            // its case.
            status = ZV_writeXmlEvent(writer, &made);
        }
        const int ended = ZV_endXmlEventWriter(writer);
        EXPECT_EQ(status != 0 ? status : ended, EINVAL) << kinds.size();
        // A refusal stays with the writer: after two numbers the first was a complete value, yet
        // ending still fails.
        EXPECT_EQ(ended, EINVAL);
    }
    // One past the largest indent allowed.
    const ZV_writeOptions tooDeep{ZV_INDENT_MAX + 1, 0};
    // Cleared so that the EINVAL below can be put down to this call.
    errno = 0;
    EXPECT_EQ(ZV_newXmlEventWriter(&tooDeep, collect, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // A writer needs a callback to write to; null options were accepted above.
    EXPECT_EQ(ZV_newXmlEventWriter(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ZV_endXmlEventWriter(nullptr), EINVAL);
    EXPECT_EQ(ZV_writeXmlEvent(nullptr, nullptr), EINVAL);
}

TEST_F(XmlEventWriter, EveryRefusedAllocationLeavesNothing) {
    std::string json = "{";
    // Thirty items with texts of 0 to 580 bytes, each in an array beside a number and an empty
    // object, so that the output grows well beyond a few short writes.
    for (int i = 0; i < 30; ++i) {
        json += std::string(i == 0 ? "" : ",") + "\"k" + std::to_string(i) + "\":[1,\"" +
                std::string(static_cast<std::size_t>(i) * 20, 'x') + "\",{}]";
    }
    json += "}";
    const ZV_writeOptions options{2, ZV_WRITE_CHECKED};
    ZV_value *tree = ZV_parseJsonStr(json.data(), json.size(), ZV_JSON_PLAIN, nullptr, nullptr);
    ASSERT_NE(tree, nullptr);
    const Written expected = ofTree(tree, options);
    // Destroyed before the sweep, which needs the expected text alone.
    ZVDestroy(tree);
    // Shared by the two functions below: the first stores an attempt's result, the second checks
    // it.
    Written got{};
    sweep(
        [&] {
            got = ofEvents(json, true, options);
            // A refused allocation must show as ENOMEM, not as another error or as a success with
            // text missing.
            EXPECT_TRUE(got.status == 0 || got.status == ENOMEM) << got.status;
            return got.status == 0;
        },
        [&](bool succeeded) {
            if (succeeded) {
                EXPECT_EQ(got.text, expected.text);
            }
        });
}

}  // namespace
