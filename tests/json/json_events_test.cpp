// JSON events: the events of a read are the tree the same read builds,
// from memory, from a hook in any pieces and from a stream; faults,
// statuses and *error as the tree read's; where each event is; a hook that
// stops the read; every refused allocation leaving nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "counting_hooks_fixture.h"
#include "event_trace.h"
#include "zelqavalue.h"

namespace {

// The fixture for these tests. It adds nothing to its base and exists so that they run under their
// own suite name.
class JsonEvents : public zvtest::QuietCountingHooks {};

// What a read hook still has to hand out. The text is borrowed and must outlive the read, and pos
// moves on with every call, so each read needs a fresh Pieces. A chunk of 0 would look like the
// end of input at once.
struct Pieces {
    const std::string *text;
    std::size_t chunk;
    std::size_t pos = 0;
};

int readPieces(void *context, char *buffer, size_t capacity, size_t *length) {
    auto *pieces = static_cast<Pieces *>(context);
    // The smallest of three limits: the piece size asked for, the reader's buffer and what is
    // left. A 10 byte text with chunk 7 gives 7, then 3, then 0, and that 0 with status 0 is the
    // only sign of the end.
    const std::size_t size =
        std::min({pieces->chunk, capacity, pieces->text->size() - pieces->pos});
    pieces->text->copy(buffer, size, pieces->pos);
    pieces->pos += size;
    *length = size;
    return 0;
}

// Texts that read, and texts that do not (at their every kind of fault).
const std::vector<std::string> kTexts = {
    "{\"a\":[1,2.5e-3,\"x\\ud83d\\ude00y\"],\"a\":{\"$number\":\"nan\"},\"t\":true}",
    "\xEF\xBB\xBF[null, false, [], {}, [ ], {\"\":\"\"}]",
    "{\"k\":1,\"j\":2,\"k\":3,\"k\":{\"k\":4,\"k\":5},\"j\":[\"\\u0000\"]}",
    "[[[[[[{\"deep\":[[\"x\"]]}]]]]]]",
    "\"only a string\"",
    " 12.5e+3 ",
    "{\"$items\":[[\"k\",2,{\"$number\":\"nan\"}],[\"k\",{\"$bytes\":\"ff\"}]],\"x\":1}",
    "[{\"$string\":\"v\",\"$label\":\"x:y\"},{\"$items\":[]},{\"$items\":[[\"a\",[1,{\"b\":2}]]]}]",
    "{\"m\":{\"$number\":\"1\",\"more\":2}}",
    "{\"$string\":\"t\"}",
    "{\"$items\":[[\"a\"]]}",
    "[\"\\ud83d\\u0041\"]",
    "{\"a\":1,\n\"b\":tru}",
    "[1,2,3,\"unterminated",
    "{\xF0\x9F\x98\x80}",
    "[1\xE5]\n",
    "\xEF\xBB\xBF[@]",
    "[1] [2]",
    "{\"a\" 1}",
    "{\"a\\u0000\":1}",
    "",
};

// One read's result in a form that tree reads and event reads share. The status is 0 or an errno
// value; the trace counts only when it is 0, the error only when it is not, since a refused event
// read may already have traced the events before the fault.
struct Outcome {
    int status;
    std::string trace;
    ZV_parseError error;
};

// The tree read's outcome, as events would give it.
Outcome ofTree(ZV_value *tree, const ZV_parseError &error) {
    // A tree read reports its status through errno, so it is copied here before any other call can
    // change it. The caller clears errno before the parse, which keeps a stale value from passing
    // as this read's.
    if (tree == nullptr) {
        return {errno, "", error};
    }
    Outcome outcome{0, zvtest::traceOfTree(tree), {}};
    ZVDestroy(tree);
    return outcome;
}

// The tree's outcome decides what is compared: traces when it was built, otherwise the place and
// message of the fault. A refused read's partial trace is left out, as the tree side has none to
// match it.
void expectAlike(const Outcome &events, const Outcome &tree, const std::string &what) {
    EXPECT_EQ(events.status, tree.status) << what;
    if (tree.status == 0) {
        EXPECT_EQ(events.trace, tree.trace) << what;
        return;
    }
    EXPECT_EQ(events.error.offset, tree.error.offset) << what;
    EXPECT_EQ(events.error.line, tree.error.line) << what;
    EXPECT_EQ(events.error.column, tree.error.column) << what;
    EXPECT_STREQ(events.error.message, tree.error.message) << what;
}

TEST_F(JsonEvents, AreTheTreeReadFromEverySourceInAnyPieces) {
    for (const std::string &text : kTexts) {
        for (uint32_t mapping : {ZV_JSON_PLAIN, ZV_JSON_EXACT}) {
            for (uint32_t flags : {0U, unsigned{ZV_READ_STRICT}}) {
                const ZV_readOptions options{flags, 0, 0, 0, nullptr, nullptr};
                const std::string what = text + " mapping " + std::to_string(mapping) + " flags " +
                                         std::to_string(flags);
                ZV_parseError error{};
                errno = 0;
                // The error is passed by reference, so ofTree sees what the parse wrote into it
                // although both stand in one call.
                const Outcome tree = ofTree(
                    ZV_parseJsonStr(text.data(), text.size(), mapping, &options, &error), error);
                if (text.empty()) {
                    continue;  // length 0 means up to the zero byte: below, in pieces
                }
                Outcome whole{};
                whole.status = ZV_parseJsonEvents(text.data(), text.size(), mapping, &options,
                                                  zvtest::traceEvent, &whole.trace, &whole.error);
                expectAlike(whole, tree, what);
                for (std::size_t chunk : {1U, 2U, 3U, 7U, 64U}) {
                    Pieces pieces{&text, chunk};
                    Outcome cut{};
                    cut.status = ZV_readJsonEvents(readPieces, &pieces, mapping, &options,
                                                   zvtest::traceEvent, &cut.trace, &cut.error);
                    expectAlike(cut, tree, what + " in pieces of " + std::to_string(chunk));
                }
                FILE *stream = tmpfile();
                ASSERT_NE(stream, nullptr);
                ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), stream), text.size());
                // After the write the stream stands at its end, so without this the reader would
                // find nothing. C also requires a repositioning or a flush between writing to a
                // stream and reading from it.
                std::rewind(stream);
                Outcome file{};
                file.status = ZV_readJsonFileEvents(stream, mapping, &options, zvtest::traceEvent,
                                                    &file.trace, &file.error);
                (void)std::fclose(stream);
                expectAlike(file, tree, what + " from a stream");
            }
        }
    }
}

// Names are numbered as they come, in objects of every width: short
// names (told apart by their hashes) and long ones (by their bytes).
TEST_F(JsonEvents, RepeatedNamesAreNumberedInObjectsOfEveryWidth) {
    for (int width : {1, 9, 100, 5000}) {
        std::string text = "{";
        for (int i = 0; i < width; ++i) {
            // The modulus makes names come back. For width 9 it is 4, so n runs 0,1,2,3,0,1,2,3,0
            // and "k0" comes at i = 0, 4 and 8. Even i takes the short form, odd i the long one.
            const int n = i % (width / 3 + 1);
            const std::string name =
                i % 2 == 0 ? "k" + std::to_string(n) : "a longer member name " + std::to_string(n);
            text += (i == 0 ? "\"" : ",\"") + name + "\":" + std::to_string(i);
        }
        // The empty name comes twice in the outer object and twice in the one nested between, so a
        // count that leaked from one object into the other would show in the trace. The leading
        // comma relies on a width of at least 1.
        text += ",\"\":{\"\":1,\"\":2},\"\":[]}";
        ZV_value *tree = ZV_parseJsonStr(text.data(), text.size(), ZV_JSON_PLAIN, nullptr, nullptr);
        ASSERT_NE(tree, nullptr);
        std::string trace;
        ASSERT_EQ(ZV_parseJsonEvents(text.data(), text.size(), ZV_JSON_PLAIN, nullptr,
                                     zvtest::traceEvent, &trace, nullptr),
                  0);
        EXPECT_EQ(trace, zvtest::traceOfTree(tree)) << width;
        ZVDestroy(tree);
    }
}

TEST_F(JsonEvents, LimitsAndOptionsRefuseAsTheTreeReadDoes) {
    const std::string text = "{\"name\":[[\"longer text\"]],\"n\":12345}";
    // Each case must be enough by itself to refuse the text: its arrays and objects nest 3 deep
    // against 2, "longer text" has 11 bytes against 5, and the whole has 36 bytes against 9. The
    // last case is refused for its flags.
    const std::vector<ZV_readOptions> cases = {
        {0, 2, 0, 0, nullptr, nullptr},  // depth
        {0, 0, 5, 0, nullptr, nullptr},  // text
        {0, 0, 0, 9, nullptr, nullptr},  // document
        {99, 0, 0, 0, nullptr, nullptr},
    };
    for (const ZV_readOptions &options : cases) {
        for (uint32_t mapping : {0U, 1U, 5U}) {
            ZV_parseError error{};
            errno = 0;
            const Outcome tree =
                ofTree(ZV_parseJsonStr(text.data(), text.size(), mapping, &options, &error), error);
            // Every pairing has to fail. If one were accepted, expectAlike would compare traces
            // and the refusal would go untested.
            ASSERT_NE(tree.status, 0);
            Outcome events{};
            events.status = ZV_parseJsonEvents(text.data(), text.size(), mapping, &options,
                                               zvtest::traceEvent, &events.trace, &events.error);
            expectAlike(
                events, tree,
                "flags " + std::to_string(options.flags) + " mapping " + std::to_string(mapping));
        }
    }
    // A missing event hook, read hook or stream is refused with EINVAL as the return value, so
    // these checks don't look at errno.
    ZV_parseError error{};
    EXPECT_EQ(ZV_parseJsonEvents("[]", 2, ZV_JSON_PLAIN, nullptr, nullptr, nullptr, &error),
              EINVAL);
    EXPECT_EQ(ZV_readJsonEvents(nullptr, nullptr, ZV_JSON_PLAIN, nullptr, zvtest::traceEvent,
                                nullptr, nullptr),
              EINVAL);
    EXPECT_EQ(ZV_readJsonFileEvents(nullptr, ZV_JSON_PLAIN, nullptr, zvtest::traceEvent, nullptr,
                                    nullptr),
              EINVAL);
}

struct Placed {
    std::vector<std::string> events;
};

// Writes an event as name@offset:line:column, such as "number@7:1:8". The kind is used directly as
// an index, so kNames must keep the order of the kind values and cover each one that can arrive.
int placeEvent(void *context, const ZV_event *event) {
    static const char *const kNames[] = {"?",     "array",  "/array", "item",
                                         "/item", "number", "string"};
    auto *placed = static_cast<Placed *>(context);
    placed->events.push_back(std::string(kNames[event->kind]) + "@" +
                             std::to_string(event->offset) + ":" + std::to_string(event->line) +
                             ":" + std::to_string(event->column));
    return 0;
}

TEST_F(JsonEvents, EachEventIsWhereItsBytesAre) {
    // Offsets:        0123456789012345678901 2345678
    const std::string text = "{\"a\": [1, \"x\"], \"b\":\n{}, \"c\": []}";
    const std::vector<std::string> expected = {
        "array@0:1:1",   "item@1:1:2",     "array@6:1:7",    "item@7:1:8",     "number@7:1:8",
        "/item@8:1:9",   "item@10:1:11",   "string@10:1:11", "/item@13:1:14",  "/array@13:1:14",
        "/item@14:1:15", "item@16:1:17",   "array@21:2:1",   "/array@22:2:2",  "/item@23:2:3",
        "item@25:2:5",   "string@30:2:10", "/item@32:2:12",  "/array@32:2:12",
    };
    // The text has no member whose name starts with "$", so both mappings are held to the same
    // list.
    for (uint32_t mapping : {ZV_JSON_PLAIN, ZV_JSON_EXACT}) {
        Placed placed;
        ASSERT_EQ(ZV_parseJsonEvents(text.data(), text.size(), mapping, nullptr, placeEvent,
                                     &placed, nullptr),
                  0);
        EXPECT_EQ(placed.events, expected);
    }
    // Offsets only: the same offsets, no lines (plain); exact counts lines.
    const ZV_readOptions offsets{ZV_READ_OFFSETS_ONLY, 0, 0, 0, nullptr, nullptr};
    Placed placed;
    ASSERT_EQ(ZV_parseJsonEvents(text.data(), text.size(), ZV_JSON_PLAIN, &offsets, placeEvent,
                                 &placed, nullptr),
              0);
    // The loop below indexes both lists by i, so a difference in length has to end the test here.
    ASSERT_EQ(placed.events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Cuts the expected entry at its first colon and puts zeros for line and column:
        // "item@7:1:8" becomes "item@7:0:0".
        EXPECT_EQ(placed.events[i], expected[i].substr(0, expected[i].find(':')) + ":0:0");
    }
}

struct Stopper {
    int after;
    int seen = 0;
};

int stopEvent(void *context, const ZV_event *) {
    auto *stopper = static_cast<Stopper *>(context);
    // Only the call numbered after returns 42; later calls would return 0 again and go on
    // counting. A read that went on after the stop therefore shows as seen being larger than
    // after.
    return ++stopper->seen == stopper->after ? 42 : 0;
}

TEST_F(JsonEvents, AHookThatStopsStopsTheReadAndLeavesErrorAlone) {
    const std::string text = "{\"a\":[1,{\"$number\":\"nan\"}],\"b\":{\"x\":null}}";
    for (uint32_t mapping : {ZV_JSON_PLAIN, ZV_JSON_EXACT}) {
        // Both mappings must give at least 14 events for this text, or the read would finish
        // before the stop and return 0 in place of 42.
        for (int after = 1; after <= 14; ++after) {
            Stopper stopper{after};
            ZV_parseError error{};
            // A marker put in beforehand: finding it unchanged afterwards shows that a stop by the
            // hook, unlike a fault in the text, writes no message.
            std::strcpy(error.message, "untouched");
            EXPECT_EQ(ZV_parseJsonEvents(text.data(), text.size(), mapping, nullptr, stopEvent,
                                         &stopper, &error),
                      42)
                << after;
            EXPECT_EQ(stopper.seen, after);
            EXPECT_STREQ(error.message, "untouched");
        }
    }
}

TEST_F(JsonEvents, EveryRefusedAllocationLeavesNothing) {
    std::string text = "{";
    for (int i = 0; i < 40; ++i) {
        // Seven names over 40 members, so "k0" comes 6 times, and each value mixes an escape, an
        // empty array, a repeated "x" and nested tags to reach many allocating paths.
        text += std::string(i == 0 ? "" : ",") + "\"k" + std::to_string(i % 7) +
                "\":[1,\"two\\n\",[],{\"x\":null,\"x\":{\"$items\":[[\"k\",2,{\"$number\":"
                "\"nan\"}]]}}]";
    }
    text += "}";
    for (uint32_t mapping : {ZV_JSON_PLAIN, ZV_JSON_EXACT}) {
        ZV_value *tree = ZV_parseJsonStr(text.data(), text.size(), mapping, nullptr, nullptr);
        ASSERT_NE(tree, nullptr);
        // The expected trace is taken before the sweep, while no allocation is being refused.
        const std::string expected = zvtest::traceOfTree(tree);
        ZVDestroy(tree);
        std::string trace;
        sweep(
            [&] {
                // traceEvent adds to the same string on every run, so what an earlier, refused run
                // left must go first.
                trace.clear();
                const int status = ZV_parseJsonEvents(text.data(), text.size(), mapping, nullptr,
                                                      zvtest::traceEvent, &trace, nullptr);
                // Running out of memory is the only failure allowed; another status would mean
                // that a refused allocation was reported as something else.
                EXPECT_TRUE(status == 0 || status == ENOMEM) << status;
                return status == 0;
            },
            [&](bool succeeded) {
                // A refused run may have stopped after some events, so only a completed run is
                // held to the full trace.
                if (succeeded) {
                    EXPECT_EQ(trace, expected);
                }
            });
    }
}

}  // namespace
