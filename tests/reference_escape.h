// The tests' own escaping of keys, labels and texts, written as a plain
// switch apart from the library's tables: quote is \' for keys, " for
// labels and 0 for texts. Stops at the first zero byte, as the writer does.
#pragma once

#include <string>

namespace zvtest {

inline std::string escape(const std::string &raw, char quote) {
    std::string out;
    for (char c : raw) {
        if (c == '\0') {
            break;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
                out += quote != 0 ? "&#9;" : "\t";
                break;
            case '\n':
                out += quote != 0 ? "&#10;" : "\n";
                break;
            case '"':
                out += quote == '"' ? "&quot;" : "\"";
                break;
            case '\'':
                out += quote == '\'' ? "&apos;" : "'";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace zvtest
