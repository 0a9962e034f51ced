// zv to-json and zv from-json: the bridge between files in the XML text
// form and JSON, for jq and the web.
#pragma once

#include <string>
#include <vector>

namespace zv::tool {

// zv to-json [--exact] [--indent N] [--checked] [--max-depth N]
// [--max-bytes N] [FILE]; the arguments after the command. Exit status as
// the other commands: 0, 1 (not valid, refused, output failed), 2 (usage,
// unreadable).
int toJson(const std::vector<std::string> &given);

// zv from-json [--exact] [--indent N] [--checked] [--max-depth N]
// [--max-bytes N] [FILE]
int fromJson(const std::vector<std::string> &given);

// Their --help texts.
extern const char *const kToJsonHelp;
extern const char *const kFromJsonHelp;

}  // namespace zv::tool
