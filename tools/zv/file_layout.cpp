// Sensing and reproducing a file's layout (file_layout.h).
#include "file_layout.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "zelqavalue.h"

namespace zv::tool {

namespace {

// The byte order mark U+FEFF in UTF-8. A UTF-16 file's mark takes this form too once decoded, so
// senseText needs to know only this one.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// XML's four white space characters, and no others: isspace would also take vertical tab and form
// feed, and depends on the locale.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The character at text[i] in *code, and its length; 0 when the bytes there
// are not well-formed UTF-8 (overlong forms and surrogates included).
std::size_t utf8At(std::string_view text, std::size_t i, std::uint32_t *code) {
    // Made unsigned because a plain char may be negative from 0x80 up, which would upset the
    // comparisons below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    // 0x80 to 0xBF can only continue a character, 0xC0 and 0xC1 would start overlong forms, and
    // 0xF5 and up would pass U+10FFFF.
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    // i must lie inside text, or the subtraction would wrap around. A character cut off by the end
    // counts as malformed.
    if (length == 0 || text.size() - i < length) {
        return 0;
    }
    // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes.
    // E2 82 AC gives 2, then 0x82, then 0x20AC.
    std::uint32_t c = length == 1 ? lead : lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (byte(k) & 0x3FU);
    }
    // Two-byte overlong forms need no test here, as the lead byte has already ruled them out.
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    *code = c;
    return length;
}

// Checks nothing itself: c must be a code point up to 0x10FFFF, and decode has turned surrogates
// away before calling.
void addUtf8(std::string &out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// unit must fit in 16 bits. 0x20AC becomes AC 20 when little, else 20 AC.
void addUnit(std::string &out, std::uint32_t unit, bool little) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    out += little ? low : high;
    out += little ? high : low;
}

// bytes (UTF-16, ISO-8859-1 or US-ASCII) as UTF-8; false when they do not decode.
bool decode(std::string_view bytes, Encoding encoding, std::string &out) {
    out.reserve(bytes.size());
    if (encoding == Encoding::latin1 || encoding == Encoding::ascii) {
        for (const char c : bytes) {
            // In both encodings the byte is the code point, so E9 comes out as C3 A9. Without the
            // cast a negative char would widen to a huge number.
            addUtf8(out, static_cast<unsigned char>(c));
        }
        return true;
    }
    const bool little = encoding == Encoding::utf16le;
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little ? std::uint32_t{a} | std::uint32_t{b} << 8 : std::uint32_t{a} << 8 | b;
    };
    // unit() reads two bytes, so an odd size has to be refused before the loop.
    if (bytes.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t c = unit(i);
        // The bound makes sure the second unit is there before it is read. D83D DE00 gives 0x10000
        // + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A high surrogate without its low one, or a low one on its own, stands for no
            // character.
            return false;
        }
        addUtf8(out, c);
    }
    return true;
}

// What a file not in UTF-16 is read as: its declaration, asked of the
// reader itself (an ISO-8859-1 byte after it becomes two bytes of UTF-8;
// US-ASCII refuses it; UTF-8 keeps it).
Encoding declaredEncoding(std::string_view bytes) {
    // Without a declaration at the very start, which includes a file opening with the UTF-8 mark,
    // there is nothing to ask about.
    if (bytes.substr(0, 5) != "<?xml") {
        return Encoding::utf8;
    }
    const std::size_t end = bytes.find("?>");
    if (end == std::string_view::npos) {
        return Encoding::utf8;
    }
    // Only the declaration is copied, followed by a tiny element holding the single byte E9, so
    // the cost does not grow with the file.
    std::string probe(bytes.substr(0, end + 2));
    probe += "<string encoding='p'>\xE9</string>";
    ZV_value *read = ZV_parseXmlStr(probe.data(), probe.size(), nullptr);
    if (read == nullptr) {
        return Encoding::ascii;
    }
    const auto *string = static_cast<const ZV_stringData *>(read->data);
    // A length of 2 means that E9 was converted to C3 A9; a length of 1 means that the byte was
    // kept as it stood.
    const Encoding encoding =
        read->type == ZV_STRING && string->len == 2 ? Encoding::latin1 : Encoding::utf8;
    ZVDestroy(read);
    return encoding;
}

// The end of the markup "<!--...-->", "<?...?>" or "<![CDATA[...]]>" at i.
std::size_t endOfMarkup(std::string_view text, std::size_t i) {
    const std::string_view close = text.substr(i, 9) == "<![CDATA[" ? "]]>"
                                   : text.substr(i, 4) == "<!--"    ? "-->"
                                   : text[i + 1] == '?'             ? "?>"
                                                                    : ">";
    // The search starts past the two opening characters, so the '?' of "<?" is not taken for the
    // start of "?>". Unclosed markup runs to the end of text, which also ends the callers' loops.
    const std::size_t end = text.find(close, i + 2);
    return end == std::string_view::npos ? text.size() : end + close.size();
}

// Expects UTF-8, whatever the file's encoding, and a layout holding its defaults: what is not
// found in the text is left as it was.
void senseText(std::string_view text, Layout &layout) {
    std::size_t i = text.substr(0, 3) == kUtf8Mark ? 3 : 0;
    // The blank tells the declaration from an instruction such as "<?xml-stylesheet", which must
    // count below as something an edit cannot keep.
    if (text.substr(i, 5) == "<?xml" && i + 5 < text.size() && isBlank(text[i + 5])) {
        i = endOfMarkup(text, i);
    }
    const std::size_t afterDeclaration = i;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    layout.prefix = text.substr(0, i);
    // The root: the first element after the markup before it.
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t root = text.find('<', afterDeclaration);
    // Markup is skipped whole, so a tag inside a leading comment is not mistaken for the root.
    while (root != kNone && root + 1 < text.size() &&
           (text[root + 1] == '!' || text[root + 1] == '?')) {
        root = text.find('<', endOfMarkup(text, root));
    }
    // What the tree cannot keep: "<!" or "<?" outside CDATA sections, found
    // through the rare '!' and '?' rather than at every '<'.
    std::size_t bang = text.find('!', afterDeclaration);
    std::size_t question = text.find('?', afterDeclaration);
    // Each position is searched for again only once it falls behind at, so a character that is
    // absent costs one pass. npos is the largest value, so the smaller of the two is the next one
    // found.
    for (std::size_t at = afterDeclaration; !layout.commented;) {
        bang = bang != kNone && bang < at ? text.find('!', at) : bang;
        question = question != kNone && question < at ? text.find('?', at) : question;
        const std::size_t mark = bang < question ? bang : question;
        if (mark == kNone) {
            break;
        }
        at = mark + 1;
        // The first test keeps mark - 1 from reaching before the start of text or into the
        // declaration.
        if (mark > afterDeclaration && text[mark - 1] == '<') {
            if (text.substr(mark - 1, 9) == "<![CDATA[") {
                // "<!--" inside a CDATA section is string content, which the tree keeps, so the
                // section is jumped over.
                at = endOfMarkup(text, mark - 1);
            } else {
                layout.commented = true;
            }
        }
    }
    const std::size_t lineEnd = text.find('\n');
    // The first line end speaks for the whole file; a file without any counts as LF.
    layout.crlf = lineEnd != std::string_view::npos && lineEnd > 0 && text[lineEnd - 1] == '\r';
    // The first line of the root's content that starts with spaces and a tag.
    for (std::size_t lf = root == kNone ? root : text.find('\n', root); lf != kNone;
         lf = text.find('\n', lf + 1)) {
        std::size_t spaces = 0;
        while (lf + 1 + spaces < text.size() && text[lf + 1 + spaces] == ' ') {
            ++spaces;
        }
        // The first indented tag after the root is one level deep, so its spaces are the step per
        // level. Lines indented with tabs do not match and leave indent as it was.
        if (spaces > 0 && lf + 1 + spaces < text.size() && text[lf + 1 + spaces] == '<') {
            constexpr std::size_t kMost = ZV_INDENT_MAX;
            layout.indent = static_cast<std::uint32_t>(spaces < kMost ? spaces : kMost);
            break;
        }
    }
    std::size_t end = text.size();
    // Stopping at i keeps blanks already in the prefix from being counted again in the suffix when
    // nothing else follows.
    while (end > i && isBlank(text[end - 1])) {
        --end;
    }
    layout.suffix = text.substr(end);
}

}  // namespace

const char *encodingName(Encoding encoding) {
    switch (encoding) {
        case Encoding::utf16le:
            return "UTF-16LE";
        case Encoding::utf16be:
            return "UTF-16BE";
        case Encoding::latin1:
            return "ISO-8859-1";
        case Encoding::ascii:
            return "US-ASCII";
        case Encoding::utf8:
            break;
    }
    return "UTF-8";
}

// Sniffing comes first, and the declaration is asked only when that says UTF-8, so for UTF-16 the
// declaration plays no part.
bool senseLayout(std::string_view bytes, Layout &layout) {
    layout = Layout{};
    layout.encoding =
        sniffEncoding(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    if (layout.encoding == Encoding::utf8) {
        layout.encoding = declaredEncoding(bytes);
    }
    if (layout.encoding == Encoding::utf8) {
        senseText(bytes, layout);
        return true;
    }
    std::string text;
    // encoding is already set at this point, and edit's message names it after a failure.
    if (!decode(bytes, layout.encoding, text)) {
        return false;
    }
    senseText(text, layout);
    return true;
}

bool layOut(const Layout &layout, std::string_view written, std::string &out,
            std::string &problem) {
    // The writer ends indented text with a LF; the file's own end follows instead.
    if (layout.indent > 0 && !written.empty() && written.back() == '\n') {
        written.remove_suffix(1);
    }
    std::string text;
    if (layout.crlf) {
        text.reserve(written.size() + written.size() / 16);
        // Only the writer's text is converted; the prefix and suffix still have the line ends they
        // had in the file.
        for (const char c : written) {
            if (c == '\n') {
                text += '\r';
            }
            text += c;
        }
        // written now views text, which is declared outside this block so that it lives long
        // enough.
        written = text;
    }
    if (layout.encoding == Encoding::utf8) {
        out.reserve(layout.prefix.size() + written.size() + layout.suffix.size());
        out = layout.prefix;
        out.append(written);
        out += layout.suffix;
        return true;
    }
    // The prefix and suffix were kept as UTF-8, so they are encoded along with the rest, a UTF-16
    // byte order mark included.
    const std::string whole = layout.prefix + std::string(written) + layout.suffix;
    out.clear();
    out.reserve(
        whole.size() *
        (layout.encoding == Encoding::utf16le || layout.encoding == Encoding::utf16be ? 2 : 1));
    // The largest code point the encoding holds. As UTF-8 has returned above, 0x10FFFF also marks
    // UTF-16 in the loop.
    const std::uint32_t most = layout.encoding == Encoding::ascii    ? 0x7F
                               : layout.encoding == Encoding::latin1 ? 0xFF
                                                                     : 0x10FFFF;
    for (std::size_t i = 0; i < whole.size();) {
        std::uint32_t c = 0;
        const std::size_t length = utf8At(whole, i, &c);
        char what[80];
        if (length == 0) {
            (void)std::snprintf(what, sizeof what, "byte 0x%02X (not UTF-8)",
                                static_cast<unsigned>(static_cast<unsigned char>(whole[i])));
        } else if (c > most) {
            (void)std::snprintf(what, sizeof what, "U+%04X", static_cast<unsigned>(c));
        }
        if (length == 0 || c > most) {
            // out may already hold the text up to this character, so it is of use only when the
            // result is true.
            problem = std::string(what) + " cannot be written in " + encodingName(layout.encoding) +
                      ", the file's encoding";
            return false;
        }
        i += length;
        if (most == 0x10FFFF) {
            const bool little = layout.encoding == Encoding::utf16le;
            if (c >= 0x10000) {
                // The reverse of decode's sum: 0x1F600 leaves 0xF600, whose upper bits give D83D
                // and lower ten DE00.
                addUnit(out, 0xD800 + ((c - 0x10000) >> 10), little);
                addUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), little);
            } else {
                addUnit(out, c, little);
            }
        } else {
            // c is at most 0xFF here, so it fits in the one byte.
            out += static_cast<char>(c);
        }
    }
    return true;
}

}  // namespace zv::tool
