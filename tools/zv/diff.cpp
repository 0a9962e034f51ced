// zv diff: one line per difference between two files.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "common.h"

namespace zv::tool {
namespace {

// The compact text of a value, for one line of diff's output.
std::string compactText(const ZV_value *value) {
    char *text = ZV_toXmlStr(value);
    std::string copy = text != nullptr ? text : "(no text form)";
    ZV_releaseText(text);
    return copy;
}

int printDifference(void *context, std::uint32_t kind, const char *path, const ZV_value *before,
                    const ZV_value *after) {
    auto *count = static_cast<std::size_t *>(context);
    ++*count;
    const std::string where = *path == '\0' ? "(root)" : path;
    int written = 0;
    if (kind == ZV_DIFF_ADDED) {
        written = std::printf("+ %s: %s\n", where.c_str(), compactText(after).c_str());
    } else if (kind == ZV_DIFF_REMOVED) {
        written = std::printf("- %s: %s\n", where.c_str(), compactText(before).c_str());
    } else {
        written = std::printf("~ %s: %s -> %s\n", where.c_str(), compactText(before).c_str(),
                              compactText(after).c_str());
    }
    return written < 0 ? EIO : 0;
}

// Exit 0 when equal, 1 when they differ, 2 on a usage or read error.
int diff(const std::vector<std::string> &given) {
    Arguments args;
    if (const int status = parseArguments(given, Accepts{true, false, false, false, false}, args)) {
        return status;
    }
    if (args.operands.size() != 2) {
        return usage("diff needs two FILEs");
    }
    std::vector<ZV_value *> trees;
    int status = 0;
    if (!readAll(args.operands, args.readOptions(args.checked), trees, &status)) {
        destroyAll(trees);
        return kUsage;
    }
    std::size_t differences = 0;
    status = ZV_diff(trees[0], trees[1], printDifference, &differences);
    destroyAll(trees);
    if (status != 0 || std::fflush(stdout) != 0) {
        (void)std::fprintf(stderr, "zv: diff: %s\n", std::strerror(status != 0 ? status : EIO));
        return kUsage;
    }
    return differences == 0 ? 0 : kInvalid;
}

}  // namespace

const Command kDiff{
    "diff", diff,
    "usage: zv diff [--checked] A B\n"
    "Prints one line per difference, with its path and the values in their compact\n"
    "form: '+ PATH: NEW', '- PATH: OLD', '~ PATH: OLD -> NEW'. Items match by key\n"
    "and occurrence (PATH's KEY#N). Exit 0 when equal, 1 when they differ, 2 on a\n"
    "usage or read error.\n"};

}  // namespace zv::tool
