// One JSON library on one file, in this process only: read (parse the text
// into the library's tree and release the tree) or write (the compact text
// of the tree read once before), the best of ROUNDS rounds in nanoseconds
// on standard output. bench/json_files.sh runs it in fresh processes,
// pinned to one core, for every library side by side.
//
// Usage: zv_json_files LIBRARY read|write FILE [ROUNDS]
//   LIBRARY: zelqa, rapidjson, simdjson, nlohmann, cjson
// Each library as its users call it: zelqa ZV_parseJsonStr (plain mapping,
// numbers kept as their text) and ZV_toJsonStr; RapidJSON's DOM
// (Document::Parse, its default allocator) and Writer over a StringBuffer;
// simdjson's DOM parser (one parser, reused as its documentation advises:
// its tree lives in the parser) and simdjson::minify of the element;
// nlohmann's parse and dump(); cJSON_ParseWithLength and
// cJSON_PrintUnformatted.
#include <cjson/cJSON.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "zelqavalue.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best of rounds runs of op, in nanoseconds; sink keeps each result
// observed so that no run is optimised away.
std::int64_t best(int rounds, const std::function<std::size_t()> &op) {
    std::int64_t fastest = INT64_MAX;
    std::size_t sink = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        sink += op();
        const auto took =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        fastest = took < fastest ? took : fastest;
    }
    if (sink == 0) {
        (void)std::fprintf(stderr, "nothing was made\n");
        std::exit(1);
    }
    return fastest;
}

std::int64_t zelqa(bool read, const std::string &text, int rounds) {
    ZV_setNoticeHook(nullptr, nullptr);
    if (read) {
        return best(rounds, [&] {
            ZV_parseError error{};
            ZV_value *tree =
                ZV_parseJsonStr(text.data(), text.size(), ZV_JSON_PLAIN, nullptr, &error);
            if (tree == nullptr) {
                (void)std::fprintf(stderr, "zelqa: %s\n", error.message);
                std::exit(1);
            }
            ZVDestroy(tree);
            return std::size_t{1};
        });
    }
    ZV_value *tree = ZV_parseJsonStr(text.data(), text.size(), ZV_JSON_PLAIN, nullptr, nullptr);
    const std::int64_t ns = best(rounds, [&] {
        char *out = ZV_toJsonStr(tree, ZV_JSON_PLAIN, nullptr, nullptr);
        const std::size_t length = out != nullptr ? std::char_traits<char>::length(out) : 0;
        ZV_releaseText(out);
        return length;
    });
    ZVDestroy(tree);
    return ns;
}

std::int64_t rapid(bool read, const std::string &text, int rounds) {
    if (read) {
        return best(rounds, [&] {
            rapidjson::Document document;
            document.Parse(text.data(), text.size());
            return document.HasParseError() ? std::size_t{0} : std::size_t{1};
        });
    }
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    return best(rounds, [&] {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        return buffer.GetSize();
    });
}

std::int64_t simd(bool read, const std::string &text, int rounds) {
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    if (read) {
        return best(rounds, [&] {
            simdjson::dom::element root;
            return parser.parse(padded).get(root) == simdjson::SUCCESS ? std::size_t{1}
                                                                       : std::size_t{0};
        });
    }
    simdjson::dom::element root = parser.parse(padded);
    return best(rounds, [&] { return simdjson::minify(root).size(); });
}

std::int64_t nlohmannJson(bool read, const std::string &text, int rounds) {
    if (read) {
        return best(rounds, [&] { return nlohmann::json::parse(text).size(); });
    }
    const nlohmann::json tree = nlohmann::json::parse(text);
    return best(rounds, [&] { return tree.dump().size(); });
}

std::int64_t cjson(bool read, const std::string &text, int rounds) {
    if (read) {
        return best(rounds, [&] {
            cJSON *tree = cJSON_ParseWithLength(text.data(), text.size());
            const std::size_t made = tree != nullptr ? 1 : 0;
            cJSON_Delete(tree);
            return made;
        });
    }
    cJSON *tree = cJSON_ParseWithLength(text.data(), text.size());
    const std::int64_t ns = best(rounds, [&] {
        char *out = cJSON_PrintUnformatted(tree);
        const std::size_t length = out != nullptr ? std::char_traits<char>::length(out) : 0;
        cJSON_free(out);
        return length;
    });
    cJSON_Delete(tree);
    return ns;
}

int run(int argc, char **argv) {
    if (argc < 4) {
        (void)std::fprintf(stderr, "usage: zv_json_files LIBRARY read|write FILE [ROUNDS]\n");
        return 2;
    }
    const std::string library = argv[1];
    const std::string op = argv[2];
    std::ifstream in(argv[3], std::ios::binary);
    if (!in || (op != "read" && op != "write")) {
        (void)std::fprintf(stderr, "zv_json_files: cannot read %s, or not read|write\n", argv[3]);
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int rounds = argc > 4 ? static_cast<int>(std::strtol(argv[4], nullptr, 10)) : 15;
    const bool read = op == "read";
    std::int64_t ns = 0;
    if (library == "zelqa") {
        ns = zelqa(read, text, rounds);
    } else if (library == "rapidjson") {
        ns = rapid(read, text, rounds);
    } else if (library == "simdjson") {
        ns = simd(read, text, rounds);
    } else if (library == "nlohmann") {
        ns = nlohmannJson(read, text, rounds);
    } else if (library == "cjson") {
        ns = cjson(read, text, rounds);
    } else {
        (void)std::fprintf(stderr, "zv_json_files: unknown library %s\n", library.c_str());
        return 2;
    }
    std::printf("%lld\n", static_cast<long long>(ns));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &failure) {  // a peer's parse of a file it refuses
        (void)std::fprintf(stderr, "zv_json_files: %s\n", failure.what());
        return 1;
    }
}
