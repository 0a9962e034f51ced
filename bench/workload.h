// The trees every library builds, described as a flat list of events that
// the builders replay: leaves, and the opening and closing of nested arrays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Event {
    enum Kind : std::uint8_t { integer, real, text, open, close };
    Kind kind;
    std::string key;    // all but close
    std::string value;  // text: the string; integer/real: the "%d"/"%f" text
    std::int32_t integerValue = 0;
    double realValue = 0;
};

struct Workload {
    std::string name;
    long size = 0;    // the n asked for
    long leaves = 0;  // what the shape gives
    std::vector<Event> events;
};

// flat, nested, deep or markup, at about n leaves (deep: n levels).
Workload makeWorkload(const std::string &name, long n);

// Language and encoding of every string, as the library's defaults.
inline constexpr const char *kLang = "en_EN";
inline constexpr const char *kEncoding = "utf-8";
inline constexpr const char *kLabel = "en_EN:utf-8";

}  // namespace bench
