// zv merge: overlays laid over a base in turn.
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

int merge(const std::vector<std::string> &given) {
    Arguments args;
    if (const int status = parseArguments(given, Accepts{true, false, true, false, false}, args)) {
        return status;
    }
    if (args.operands.size() < 2) {
        return usage("merge needs BASE and at least one OVERLAY");
    }
    std::vector<ZV_value *> trees;
    int status = 0;
    if (!readAll(args.operands, args.readOptions(args.checked), trees, &status)) {
        destroyAll(trees);
        return status;
    }
    for (std::size_t i = 1; i < trees.size() && status == 0; ++i) {
        const int merged = ZV_merge(trees[0], trees[i]);
        if (merged != 0) {
            (void)std::fprintf(
                stderr, "zv: %s: %s\n", shownName(args.operands[i]).c_str(),
                merged == ENOMEM ? "out of memory" : "the root of base and overlay must be arrays");
            status = kInvalid;
        }
    }
    if (status == 0) {
        const ZV_writeOptions options{args.indentGiven ? args.indent : 0U,
                                      args.checked ? std::uint32_t{ZV_WRITE_CHECKED} : 0U};
        status = writeOut(args.operands[0], trees[0], options);
    }
    destroyAll(trees);
    return status;
}

}  // namespace

const Command kMerge{
    "merge", merge,
    "usage: zv merge [--indent N] [--checked] BASE OVERLAY...\n"
    "Reads BASE and lays each OVERLAY over it, left to right: an item whose key BASE\n"
    "has replaces it (arrays merge level by level), new keys are appended in order,\n"
    "and an item with instance -2147483648 deletes its key. Prints the result\n"
    "(compact, or indented with --indent). A file that does not read prints nothing.\n"};

}  // namespace zv::tool
