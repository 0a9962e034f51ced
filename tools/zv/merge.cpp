// zv merge: overlays laid over a base in turn.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"

namespace zv::tool {
namespace {

// The first tree is both the base and the result: each overlay is merged into it in place, so with
// BASE A B, B is laid over what A left and wins where both have a key.
int merge(const std::vector<std::string> &given) {
    Arguments args;
    if (const int status = parseArguments(given, kTakesChecked | kTakesIndent | kTakesForm, args)) {
        return status;
    }
    if (args.operands.size() < 2) {
        return usage("merge needs BASE and at least one OVERLAY");
    }
    std::vector<ZV_value *> trees;
    bool json = false;
    if (!readAll(args.operands, args.readOptions(args.checked), trees, args.form(), &json)) {
        destroyAll(trees);
        return kTrouble;
    }
    int status = kDone;
    for (std::size_t i = 1; i < trees.size() && status == kDone; ++i) {
        const int merged = ZV_merge(trees[0], trees[i]);
        // The base is tested first, so it is the one named when neither root is an array. When its
        // root is an array, the overlay of this round is named, also for running out of memory.
        if (merged != 0) {
            // The file to blame: the one whose root is not an array.
            const std::size_t blamed = trees[0]->type != ZV_ARRAY ? 0 : i;
            (void)std::fprintf(stderr, "zv: %s: %s\n", shownName(args.operands[blamed]).c_str(),
                               merged == ENOMEM                  ? "out of memory"
                               : trees[blamed]->type != ZV_ARRAY ? "the root is not an array"
                                                                 : std::strerror(merged));
            status = kTrouble;
        }
    }
    // Reached with kDone only after the last overlay is merged, so a failure halfway prints no
    // partial result. Without --indent the indentation is 0, the compact form.
    if (status == kDone) {
        // JSON files merge into JSON.
        const ZV_writeOptions options = args.writeOptions(args.indentGiven ? args.indent : 0U);
        status = json ? writeJsonOut(args.operands[0], trees[0], ZV_JSON_PLAIN, options)
                      : writeOut(args.operands[0], trees[0], options);
    }
    // Freed after a failed merge as well as a finished one, and only after writing, since the
    // first tree is what is printed.
    destroyAll(trees);
    return status;
}

}  // namespace

const Command kMerge{
    "merge", merge,
    "usage: zv merge [--indent N] [--checked] [--json | --xml] [LIMITS] BASE OVERLAY...\n"
    "Reads BASE and lays each OVERLAY over it, left to right: an item whose key BASE\n"
    "has replaces it (arrays merge level by level), new keys are appended in order,\n"
    "and an item with instance -2147483648 deletes its key. Prints the result\n"
    "(compact, or indented with --indent; JSON when every file is JSON). A file that\n"
    "does not read, or whose root\n"
    "is not an array, is named and nothing is printed (exit 2).\n"};

}  // namespace zv::tool
