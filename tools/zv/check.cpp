// zv check: whether files are valid, read as events, nothing built.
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

// Reads file as events (the text form or JSON), building nothing: 0 when
// it is valid, else reported.
int checkFile(const std::string &file, const ZV_readOptions &options, Form form) {
    Source source;
    // openFile has already reported the failure and left no stream, so there is nothing to close
    // here.
    if (openSource(file, form, source) != 0) {
        return kTrouble;
    }
    const auto ignore = [](void *, const ZV_event *) { return 0; };
    ZV_parseError error{};
    int status = 0;
    if (source.form == Form::kXml) {
        // An empty head means no sensed bytes are held back, so the reader can take the stream
        // itself. A pipe cannot seek back after sensing, so its first bytes stay in head and
        // Source::read must serve them first.
        status = source.head.empty()
                     ? ZV_readXmlFileEvents(source.stream, &options, ignore, nullptr, &error)
                     : ZV_readXmlEvents(Source::read, &source, &options, ignore, nullptr, &error);
    } else {
        status = ZV_readJsonEvents(Source::read, &source, ZV_JSON_PLAIN, &options, ignore, nullptr,
                                   &error);
    }
    // Taken before closeSource, which clears the stream. It keeps a stream's own EINVAL from
    // passing for a fault in the text: reportRead then gives kTrouble, not kNo.
    const bool streamFailed = status != 0 && (source.failed || std::ferror(source.stream) != 0);
    closeSource(source);
    return status == 0 ? 0 : reportRead(file, status, streamFailed, error);
}

int check(const std::vector<std::string> &given) {
    Arguments args;
    // --checked is accepted and is what check does anyway.
    if (const int status = parseArguments(
            given, kTakesChecked | kTakesVerbose | kTakesLenient | kTakesForm, args)) {
        return status;
    }
    if (args.lenient && args.checked) {
        return usage("--lenient and --checked exclude each other");
    }
    if (args.operands.empty()) {
        // openFile takes "-" as standard input, which closeSource leaves open.
        args.operands.emplace_back("-");
    }
    const ZV_readOptions options = args.readOptions(!args.lenient);
    int worst = kDone;
    for (const std::string &file : args.operands) {
        const int status = checkFile(file, options, args.form());
        if (status == kDone && args.verbose) {
            print(shownName(file) + ": ok\n");
        }
        // A bad file does not stop the loop, so each operand gets its report. The codes rise with
        // severity: files ending in 1, 2 and 0 give 2.
        worst = status > worst ? status : worst;
    }
    // Flushes the ok lines; if writing them failed, the result is kTrouble even when every file is
    // valid.
    return finishOutput(worst);
}

}  // namespace

const Command kCheck{
    "check", check,
    "usage: zv check [--verbose] [--lenient | --checked] [--json | --xml] [LIMITS] [FILE...]\n"
    "Reads each file (none: standard input) strictly, without building it (JSON:\n"
    "its tree is built and let go): a byte\n"
    "that is not part of an XML character in UTF-8 is a fault (--lenient: bytes are\n"
    "read as they are; --checked: the default). Reports each fault on standard error\n"
    "as FILE:LINE:COLUMN: error: MESSAGE (columns count bytes). --verbose prints\n"
    "FILE: ok on standard output for each valid file. Exit 0 when all are valid,\n"
    "1 when one is not, 2 when one cannot be read. A file whose first byte that is\n"
    "not blank is not '<' is JSON (--json, --xml: every file is).\n"};

}  // namespace zv::tool
