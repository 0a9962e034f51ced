// zv's edits write a file back as it was laid out (tools/zv/file_layout.h).
// The input's first byte chooses a form (encoding, line ends, declaration,
// byte order mark) the rest is put in; whatever the reader reads as a tree,
// the layout must be sensed, and the file laid out again from the writer's
// text must read back as the same tree (the reader is the oracle) and show
// the same encoding, line ends, prefix and suffix.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../utf16_text.h"
#include "file_layout.h"
#include "fuzz_check.h"
#include "zelqavalue.h"

namespace {

// The text in the form the first byte names; false when it has none.
bool inForm(unsigned form, std::string &text) {
    if ((form & 4U) != 0) {
        std::string lines;
        for (const char c : text) {
            lines += c == '\n' ? "\r\n" : std::string(1, c);
        }
        text = lines;
    }
    const std::string declaration = (form & 8U) != 0 ? "<?xml version=\"1.0\"?>\n" : "";
    switch (form & 3U) {
        case 0:
            text = ((form & 16U) != 0 ? "\xEF\xBB\xBF" : "") + declaration + text;
            return true;
        case 1:
        case 2:
            if (ZV_checkXmlText(text.data(), text.size(), nullptr) != 0) {
                return false;  // UTF-16 is made from well-formed UTF-8
            }
            text = zvtest::utf16(declaration + text, (form & 3U) == 1, true);
            return true;
        default:
            text = ((form & 16U) != 0 ? "<?xml version='1.0' encoding='US-ASCII'?>"
                                      : "<?xml version='1.0' encoding='ISO-8859-1'?>") +
                   text;
            return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (!inForm(data[0], text)) {
        return 0;
    }
    ZV_value *tree = ZV_parseXmlStr(text.data(), text.size(), nullptr);
    if (tree == nullptr) {
        return 0;
    }
    zv::tool::Layout layout;
    zvfuzz::check(zv::tool::senseLayout(text, layout), "a file the reader reads is sensed");
    const ZV_writeOptions options{layout.indent, 0};
    char *written = ZV_toXmlStrWith(tree, &options);
    std::string out;
    std::string problem;
    if (written != nullptr && zv::tool::layOut(layout, written, out, problem)) {
        ZV_value *back = ZV_parseXmlStr(out.data(), out.size(), nullptr);
        zvfuzz::check(back != nullptr && ZV_equals(tree, back) == 1,
                      "the file laid out again reads back as the tree");
        ZVDestroy(back);
        zv::tool::Layout again;
        zvfuzz::check(zv::tool::senseLayout(out, again), "the file laid out again is sensed");
        zvfuzz::check(again.encoding == layout.encoding && again.prefix == layout.prefix &&
                          again.suffix == layout.suffix,
                      "the file laid out again keeps its encoding, prefix and suffix");
        // The line ends the body was given are the file's: the first line
        // end of the file laid out again is the body's when the prefix has none.
        const std::string body(written, std::string(written).size() - (layout.indent > 0 ? 1 : 0));
        if (body.find('\n') != std::string::npos && layout.prefix.find('\n') == std::string::npos) {
            zvfuzz::check(again.crlf == layout.crlf, "the file laid out again keeps its line ends");
        }
    } else if (written != nullptr) {
        zvfuzz::check(!problem.empty(), "a refusal says why");
    }
    ZV_releaseText(written);
    ZVDestroy(tree);
    return 0;
}
