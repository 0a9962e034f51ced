// zv diff: one line per difference between two files.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"

namespace zv::tool {
namespace {

// What the differences are printed with: their count, and whether values
// are shown as JSON (both files were).
struct Differences {
    // Counted by printDifference, and what diff takes its exit status from: 0 gives kDone,
    // anything else kNo.
    std::size_t count = 0;
    bool json = false;
};

// The compact text of a value (JSON: the plain, else the exact mapping's),
// on one line of diff's output.
std::string compactText(const ZV_value *value, bool json) {
    // The plain mapping may refuse a value, which shows as NULL; only then is the exact mapping
    // tried. A value refused by both prints as "(no text form)" rather than ending the listing.
    char *text = !json ? ZV_toXmlStr(value) : ZV_toJsonStr(value, ZV_JSON_PLAIN, nullptr, nullptr);
    if (json && text == nullptr) {
        text = ZV_toJsonStr(value, ZV_JSON_EXACT, nullptr, nullptr);
    }
    std::string line = text != nullptr ? oneLine(text) : "(no text form)";
    // oneLine has returned a string of its own by now, so the library's text can be released
    // before the line is returned.
    ZV_releaseText(text);
    return line;
}

// The hook ZV_diff calls for a difference, with diff's Differences as context. Of before and
// after, it reads just the ones its kind has: after for an added item, before for a removed one,
// both for a changed one, neither for a reordering.
int printDifference(void *context, std::uint32_t kind, const char *path, const ZV_value *before,
                    const ZV_value *after) {
    auto &differences = *static_cast<Differences *>(context);
    ++differences.count;
    std::string line = kind == ZV_DIFF_ADDED       ? "+ "
                       : kind == ZV_DIFF_REMOVED   ? "- "
                       : kind == ZV_DIFF_REORDERED ? "^ "
                                                   : "~ ";
    // An empty path names the root, and would otherwise leave nothing before the colon.
    line += *path == '\0' ? "(root)" : oneLine(path);
    line += ": ";
    if (kind == ZV_DIFF_REORDERED) {
        line += "items in another order";  // the items themselves may be long
    } else {
        line += compactText(kind == ZV_DIFF_ADDED ? after : before, differences.json);
    }
    if (kind == ZV_DIFF_CHANGED) {
        line += " -> " + compactText(after, differences.json);
    }
    print(line + "\n");
    return 0;
}

int diff(const std::vector<std::string> &given) {
    Arguments args;
    if (const int status = parseArguments(given, kTakesChecked | kTakesForm, args)) {
        return status;
    }
    if (args.operands.size() != 2) {
        return usage("diff needs two FILEs");
    }
    std::vector<ZV_value *> trees;
    Differences differences;
    // json becomes true only when both files were JSON, so a mixed pair is shown in the text form.
    // The trees are destroyed on failure too, as one file may have been read before the other
    // failed.
    if (!readAll(args.operands, args.readOptions(args.checked), trees, args.form(),
                 &differences.json)) {
        destroyAll(trees);
        return kTrouble;
    }
    // This status tells of trouble in comparing, not of a difference found; that is what the count
    // is for.
    const int status = ZV_diff(trees[0], trees[1], printDifference, &differences);
    destroyAll(trees);
    if (status != 0) {
        (void)std::fprintf(stderr, "zv: diff: %s\n",
                           status == ENOMEM ? "out of memory" : std::strerror(status));
        return kTrouble;
    }
    // Output that did not all get out turns even an "equal" or "different" answer into kTrouble.
    return finishOutput(differences.count == 0 ? kDone : kNo);
}

}  // namespace

const Command kDiff{
    "diff", diff,
    "usage: zv diff [--checked] [--json | --xml] [LIMITS] A B\n"
    "Prints one line per difference, with its path and the values in their compact\n"
    "form: '+ PATH: NEW', '- PATH: OLD', '~ PATH: OLD -> NEW', and\n"
    "'^ PATH: items in another order' for an array whose shared items moved. Items\n"
    "match by key and occurrence (PATH's KEY#N). Paths and values are shown on one line each:\n"
    "LF, CR, TAB and \\ as \\n, \\r, \\t and \\\\, other control bytes and bytes outside\n"
    "UTF-8 as \\xHH; of two JSON files, values in JSON. Exit 0 when equal, 1 when\n"
    "they differ, 2 on a usage or read error.\n"};

}  // namespace zv::tool
