// nlohmann-json's forms of the seven C++ tasks in README.md ("From C++"),
// written as its users would, so that the two can be set side by side:
// bench/idiom_lines.sh counts the lines of each. Built with the benches
// (never run); cppcheck is told where a variable is set only to show it.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::literals::operator""_json_pointer;

namespace {

// 1. Read a configuration with defaults.
[[maybe_unused]] void readConfiguration(std::istream &, const nlohmann::json &) {
    std::ifstream file("config.json");
    nlohmann::json cfg = nlohmann::json::parse(file);
    // cppcheck-suppress unreadVariable ; set to show the result, as in the README
    std::string host = cfg.value("/db/host"_json_pointer, "localhost");
    // cppcheck-suppress unreadVariable ; set to show the result, as in the README
    int port = cfg.value("/db/port"_json_pointer, 5432);
    // cppcheck-suppress unreadVariable ; set to show the result, as in the README
    bool debug = cfg.value("debug", false);
    // cppcheck-suppress unreadVariable ; set to show the result, as in the README
    std::vector<std::string> tags = cfg.value("tags", std::vector<std::string>{});
    std::optional<double> timeout;
    if (cfg.contains("/db/timeout"_json_pointer)) {
        timeout = cfg.at("/db/timeout"_json_pointer).get<double>();
    }
}

// 2. Filter and sum records.
[[maybe_unused]] void sumPaidOrders(std::istream &in, const nlohmann::json &) {
    nlohmann::json orders = nlohmann::json::parse(in);
    // cppcheck-suppress unreadVariable ; set to show the result, as in the README
    double total = 0;
    for (const nlohmann::json &order : orders["orders"]) {
        if (order.at("status") == "paid") {
            // cppcheck-suppress unreadVariable ; set to show the result, as in the README
            total += order.at("amount").get<double>();
        }
    }
}

// 3. Edit and write back.
[[maybe_unused]] void editAndWriteBack(std::istream &, const nlohmann::json &) {
    std::ifstream in("config.json");
    nlohmann::json cfg = nlohmann::json::parse(in);
    in.close();
    cfg["db"]["port"] = 6000;
    cfg["db"]["host"] = "db2";
    cfg.erase("debug");
    cfg["servers"].push_back("s3");
    std::ofstream("config.json") << cfg.dump(2);
}

// 4. Build and serialise a nested value.
[[maybe_unused]] void buildAndSerialise(std::istream &, const nlohmann::json &) {
    nlohmann::json order = {
        {"id", 7},
        {"customer", {{"name", "Ada"}, {"vip", true}}},
        {"items", {"book", "pen"}},
        {"note", nullptr},
    };
    order["items"].push_back("ink");
    std::cout << order.dump() << '\n';
}

// 5. Round-trip JSON (through CBOR, nlohmann's other form).
[[maybe_unused]] void roundTrip(std::istream &in, const nlohmann::json &) {
    nlohmann::json doc = nlohmann::json::parse(in);
    std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(doc);
    nlohmann::json back = nlohmann::json::from_cbor(bytes);
    std::cout << back.dump(2) << '\n';
    // cppcheck-suppress unreadVariable ; set to show the result, as in the README
    bool same = back == doc;
}

// 6. Handle errors.
[[maybe_unused]] void handleErrors(std::istream &, const nlohmann::json &) {
    try {
        std::ifstream in("config.json");
        nlohmann::json cfg = nlohmann::json::parse(in);
        std::uint16_t port = cfg.at("db").at("port").get<std::uint16_t>();
        std::cout << port << '\n';
    } catch (const nlohmann::json::parse_error &e) {
        std::cerr << "config.json: byte " << e.byte << ": " << e.what() << '\n';
    } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
    }
}

// 7. Modern idioms.
[[maybe_unused]] void modernIdioms(std::istream &, const nlohmann::json &defaults) {
    for (const auto &[key, value] : defaults.items()) {
        std::cout << key << ": " << value.type_name() << '\n';
    }
    if (auto db = defaults.find("db"); db != defaults.end()) {
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): a copy, as the README's
        nlohmann::json copy = *db;
    }
    const std::string &host = defaults.at("db").at("host").get_ref<const std::string &>();
    // cppcheck-suppress unreadVariable ; set to show the result, as in the README
    std::vector<int> ports = defaults.value("ports", std::vector<int>{80});
}

}  // namespace
