// zv: check, reformat, query and edit files in the XML text form, and carry
// them to and from JSON, from the shell. One file per command; this one
// dispatches to them.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "zelqavalue.h"

namespace {

using zv::tool::Command;

// Every command; adding one is a line here.
constexpr const Command *kCommands[] = {
    &zv::tool::kCheck,  &zv::tool::kFormat,   &zv::tool::kCompact, &zv::tool::kGet,
    &zv::tool::kMerge,  &zv::tool::kDiff,     &zv::tool::kSet,     &zv::tool::kDel,
    &zv::tool::kToJson, &zv::tool::kFromJson,
};

// Before the options' lines.
constexpr const char *kHelpStart =
    "usage: zv COMMAND [OPTIONS] [FILE...]\n"
    "\n"
    "Reads values in the XML text form, or JSON (FILE '-' or none: standard input).\n"
    "\n"
    "commands:\n"
    "  check [--verbose] [--lenient] [FILE...]\n"
    "                                    report each fault as FILE:LINE:COLUMN: error: MESSAGE\n"
    "  format [--indent N] [--checked] [FILE]\n"
    "                                    write the indented form (N spaces a level, 1-16,\n"
    "                                    default 2)\n"
    "  compact [--checked] [FILE]        write the compact form and a line end\n"
    "  get [--where] FILE PATH | FILE KEY KEY...\n"
    "                                    print the value at PATH (db/host, servers/#0/port)\n"
    "                                    or under the keys, from the root array\n"
    "  merge [--indent N] BASE OVERLAY...\n"
    "                                    lay each OVERLAY over BASE in turn and print it\n"
    "  diff A B                          one line per difference; exit 1 when they differ\n"
    "  set FILE PATH VALUE | FILE PATH --number N | FILE PATH --text T\n"
    "                                    put a value at PATH, replacing FILE under its lock\n"
    "  del FILE PATH                     remove the item at PATH, replacing FILE likewise\n"
    "  to-json [--exact] [--indent N] [--checked] [FILE]\n"
    "                                    write the value as JSON (for jq)\n"
    "  from-json [--exact] [--indent N] [--checked] [FILE]\n"
    "                                    read JSON, write the indented form\n"
    "\n"
    "options:\n";

// After the options' lines, which parseArguments' table gives.
constexpr const char *kHelpEnd =
    "  options take their value as --indent N or --indent=N; '--' ends the options\n"
    "  zv --help, zv --version, zv COMMAND --help\n"
    "\n"
    "exit status:\n"
    "  0  done\n"
    "  1  the answer is no: a file not valid (check), nothing at PATH (get, del),\n"
    "     files that differ (diff), no array to hold PATH (set)\n"
    "  2  a usage error, or trouble: a file that cannot be read, is not valid (all\n"
    "     but check) or cannot be written, a value the output cannot show (with\n"
    "     --checked, or plain JSON), a lock held too long, output that failed (a\n"
    "     full device; a closed pipe ends the output quietly)\n";

}  // namespace

int main(int argc, char **argv) {
    ZV_setNoticeHook(nullptr, nullptr);  // never a creation notice among the output
    // A closed pipe fails the write (EPIPE), which ends the output quietly
    // with status 2, as for any output that failed, rather than killing zv
    // (the shell's 141, which no table of zv's statuses lists).
    (void)std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        return zv::tool::usage("no command");
    }
    const std::string name = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (name == "--help" || name == "-h") {
        zv::tool::print(std::string(kHelpStart) + zv::tool::optionsHelp() + kHelpEnd);
        return zv::tool::finishOutput(zv::tool::kDone);
    }
    if (name == "--version") {
        zv::tool::print(std::string("zv ") + ZV_getVersion(nullptr, nullptr, nullptr) + "\n");
        return zv::tool::finishOutput(zv::tool::kDone);
    }
    for (const Command *command : kCommands) {
        if (name != command->name) {
            continue;
        }
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            zv::tool::print(command->help);
            return zv::tool::finishOutput(zv::tool::kDone);
        }
        return command->run(args);
    }
    return zv::tool::usage("unknown command " + zv::tool::quote(name));
}
