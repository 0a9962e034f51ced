/*
 * Turns a workload name and a size into a flat event list. makeWorkload picks the shape, and the
 * shape's function appends events in document order, each open matched by a later close, and sets
 * leaves. Number events carry both the value and its finished text.
 */
#include "workload.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace bench {
namespace {

std::string fixedText(double d) {
    // Room for the longest double: sign, 309 integer digits, point and 6 decimals make 317
    // characters.
    char text[400];
    auto end = std::to_chars(text, text + sizeof text, d, std::chars_format::fixed, 6).ptr;
    return {text, end};
}

Event integerLeaf(std::string key, std::int32_t n) {
    return {Event::integer, std::move(key), std::to_string(n), n, 0};
}

Event textLeaf(std::string key, std::string value) {
    return {Event::text, std::move(key), std::move(value), 0, 0};
}

// One byte in ten needs escaping: a markup character after every nine bytes.
std::string markedUp(const std::string &plain) {
    static constexpr char kMarkup[] = "<&>'\"";
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        out += plain[i];
        if (i % 9 == 8) {
            // The - 1 leaves out the terminating NUL, so the five characters rotate: "item-key-0"
            // becomes "item-key-<0".
            out += kMarkup[next++ % (sizeof kMarkup - 1)];
        }
    }
    return out;
}

void flat(Workload &w, bool markup) {
    for (long i = 0; i < w.size; ++i) {
        const auto n = static_cast<std::int32_t>(i);
        std::string key =
            markup ? markedUp("item-key-" + std::to_string(i)) : "k" + std::to_string(i);
        if (i % 2 == 0) {
            w.events.push_back(integerLeaf(std::move(key), n));
        } else {
            std::string value = "value " + std::to_string(i);
            w.events.push_back(
                textLeaf(std::move(key), markup ? markedUp("text " + value) : value));
        }
    }
    w.leaves = w.size;
}

void nested(Workload &w, long fanOut, int level) {
    for (long i = 0; i < fanOut; ++i) {
        std::string key = "k" + std::to_string(i);
        if (level == 4) {
            // leaves doubles as the running index and must start at 0; values run 0.25, 1.25, 2.25
            // across the whole tree.
            const double d = static_cast<double>(w.leaves++) + 0.25;
            w.events.push_back({Event::real, std::move(key), fixedText(d), 0, d});
        } else {
            w.events.push_back({Event::open, std::move(key), {}, 0, 0});
            nested(w, fanOut, level + 1);
            w.events.push_back({Event::close, {}, {}, 0, 0});
        }
    }
}

void deep(Workload &w) {
    // Starts at 1 because the leaf is the last level: size 3 gives open, open, leaf, close, close.
    for (long i = 1; i < w.size; ++i) {
        w.events.push_back({Event::open, "d", {}, 0, 0});
    }
    w.events.push_back(integerLeaf("d", 7));
    for (long i = 1; i < w.size; ++i) {
        w.events.push_back({Event::close, {}, {}, 0, 0});
    }
    w.leaves = w.size;
}

}  // namespace

// For nested the fan-out is rounded, so leaves can differ from n: 10000 gives fan-out 10 and
// exactly 10000 leaves, 1000 gives 6 and 1296. An unknown name throws.
Workload makeWorkload(const std::string &name, long n) {
    Workload w{name, n, 0, {}};
    if (name == "flat" || name == "markup") {
        flat(w, name == "markup");
    } else if (name == "nested") {
        // Four levels of arrays below the root; fan-out f gives f^4 leaves.
        nested(w, std::lround(std::pow(static_cast<double>(n), 0.25)), 1);
    } else if (name == "deep") {
        deep(w);
    } else {
        throw std::invalid_argument("unknown workload " + name);
    }
    return w;
}

}  // namespace bench
