// A JSON edit as a splice (json_splice.h).
#include "json_splice.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tool {

namespace {

// Line ends count as blank here, so scans that use this cross from one line to the next. They stop
// at Units::kEnd, which is none of the four.
bool isBlank(std::uint32_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end of the JSON string whose '"' is at offset.
std::size_t stringEnd(const Units &units, std::size_t offset) {
    // Gives the offset just past the closing quote, or the end of the input when the string is not
    // closed.
    for (std::size_t i = offset + 1;; ++i) {
        const std::uint32_t c = units[i];
        if (c == Units::kEnd || c == '"') {
            return c == Units::kEnd ? i : i + 1;
        }
        // A backslash takes the unit after it along, so an escaped quote does not end the string:
        // in "a\"b" at offset 0, the backslash at 2 skips the quote at 3, the quote at 5 closes,
        // and the result is 6.
        i += c == '\\' ? 1 : 0;
    }
}

// The end of the JSON value that begins at offset.
std::size_t valueEnd(const Units &units, std::size_t offset) {
    std::uint32_t c = units[offset];
    if (c == '"') {
        return stringEnd(units, offset);
    }
    std::size_t i = offset;
    // A number or a word such as true has no closing mark of its own: it ends before a blank, a
    // comma, a closing bracket or the end of the input.
    if (c != '{' && c != '[') {
        while ((c = units[i]) != Units::kEnd && !isBlank(c) && c != ',' && c != ']' && c != '}') {
            ++i;
        }
        return i;
    }
    // Braces and square brackets share one depth, as their pairing is not checked here. Strings
    // are skipped whole, so that brackets inside them do not count. For {"a":[1]} the depth goes
    // 1, 2, 1, 0 and the result is 9, one past the last brace.
    for (std::size_t depth = 0;;) {
        c = units[i];
        if (c == Units::kEnd) {
            return i;
        }
        if (c == '"') {
            i = stringEnd(units, i);
            continue;
        }
        depth += c == '{' || c == '[' ? 1 : 0;
        if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
}

// The writer's JSON of value: lined (one space a level, no last LF) or compact.
int jsonText(const ZV_value *value, bool lined, std::string &text, std::string &problem) {
    // One space a level lets laidOut read a line's level off as its count of leading spaces.
    const ZV_writeOptions options{lined ? 1U : 0U, 0};
    ZV_jsonFault fault{};
    char *written = ZV_toJsonStr(value, ZV_JSON_PLAIN, &options, &fault);
    if (written == nullptr) {
        // errno is taken before any other call can change it. The two statuses that mean the value
        // cannot be shown become EINVAL with a problem text; others pass through with none.
        const int status = errno;
        if (status == EINVAL || status == EILSEQ) {
            problem = std::string("JSON cannot show the value") +
                      (fault.message[0] != '\0' ? std::string(": ") + fault.message : "");
            return EINVAL;
        }
        return status;
    }
    text = written;
    ZV_releaseText(written);
    if (lined && !text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return 0;
}

// The writer's lines past the first each at base and a step per level past shift.
std::string laidOut(const std::string &written, const Line &line, const std::string &step,
                    std::size_t shift) {
    std::string out;
    for (std::size_t i = 0; i < written.size();) {
        std::size_t end = written.find('\n', i);
        end = end == std::string::npos ? written.size() : end;
        // The first line goes out as it stands, since it continues a line of the file. Later ones
        // trade their leading spaces for the file's own indent: with base "    ", a step of two
        // spaces and shift 0, a line at level 1 begins at column 6 and one at level 0 at column 4.
        if (i > 0) {
            std::size_t level = 0;
            while (i + level < end && written[i + level] == ' ') {
                ++level;
            }
            out += line.lineEnd + line.indent;
            for (std::size_t k = shift; k < level; ++k) {
                out += step;
            }
            i += level;
        }
        out.append(written, i, end - i);
        i = end + (end < written.size() ? 1 : 0);
    }
    return out;
}

// Where the value of the member whose name begins at offset begins.
std::size_t memberValue(const Units &units, std::size_t offset) {
    std::size_t i = stringEnd(units, offset);
    // Between a member's name and its value stand only blanks and one colon, so skipping both ends
    // on the value's first unit.
    while (isBlank(units[i]) || units[i] == ':') {
        ++i;
    }
    return i;
}

// The key of the last step of path (a KEY, as an insertion's is).
bool lastKey(const std::string &path, std::string &key) {
    // A '/' within a key is spelt ~1 in a path, so the last '/' does separate two steps.
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    ZV_pathSegment segment{};
    // Room for the step as spelt and a closing zero; the key read from it is no longer than its
    // spelling, and is cut to its length below.
    key.assign(last.size() + 1, '\0');
    if (ZV_readPathSegment(last.c_str(), &segment, key.data(), key.size()) != 0 ||
        segment.byPosition != 0 || segment.index != 0) {
        return false;
    }
    key.resize(segment.keyLength);
    return true;
}

}  // namespace

int JsonSplicer::splice(const SpliceFinder &finder, const std::string &path, const Bytes &bytes,
                        const ZV_value *value, Splice &out, std::string &problem) {
    const SpliceFinder::Places places = finder.places();
    std::string key;
    // An insertion needs a value, a holder whose end was seen, and a last step that is a plain
    // key. lastKey stands last in the test, so key is filled only when something is to be
    // inserted.
    if (!places.found && (value == nullptr || places.arrayEnd == kNowhere ||
                          places.arrays->empty() || !lastKey(path, key))) {
        return ENOENT;
    }
    // In UTF-8 a unit is one byte, so the offsets here are byte offsets and a unit copied from the
    // file fits a char.
    Units units(bytes, Encoding::utf8);
    const std::vector<std::size_t> &arrays = *places.arrays;
    out.text.clear();
    if (places.found && value == nullptr) {
        // The member with its comma: the one after it, else the one before.
        const std::size_t start = places.item;
        const std::size_t end = valueEnd(units, places.value);
        std::size_t next = end;
        while (isBlank(units[next])) {
            ++next;
        }
        const Line line = lineBefore(units, start);
        out.from = start;
        out.to = end;
        // With a comma after it, the member goes up to the next one. In {"a": 1, "b": 2}, removing
        // a cuts 1 to 9 and leaves {"b": 2}; a member on a line of its own takes the whole line
        // along.
        if (units[next] == ',') {
            out.to = next + 1;
            const std::size_t after = line.own ? lineAfter(units, out.to) : kNowhere;
            if (after != kNowhere) {
                out.from = line.start;
                out.to = after;
            } else {
                while (isSpace(units[out.to])) {
                    ++out.to;
                }
            }
            return 0;
        }
        // No comma follows, so this is the last member and the comma before it must go, or it
        // would be left trailing. In {"a": 1, "b": 2}, removing b cuts 7 to 15 and leaves {"a":
        // 1}. An only member has no comma to take.
        std::size_t before = start;
        while (before > 0 && isBlank(units[before - 1])) {
            --before;
        }
        if (before > 0 && units[before - 1] == ',') {
            out.from = before - 1;
        } else if (const std::size_t after = line.own ? lineAfter(units, end) : kNowhere;
                   after != kNowhere) {
            out.from = line.start;
            out.to = after;
        }
        return 0;
    }
    if (places.found) {
        // The value, in its place: lined as the member's line is.
        const Line line = lineBefore(units, places.item);
        const std::string step = stepOf(line.indent, lineOf(units, arrays.back()).indent);
        std::string written;
        if (const int status = jsonText(value, line.own, written, problem)) {
            return status;
        }
        out.from = places.value;
        out.to = valueEnd(units, out.from);
        out.text = laidOut(written, line, step, 0);
        return 0;
    }
    // A new member after the object's last, or in the empty object.
    const std::size_t start = arrays.back();
    const std::size_t last = places.lastItem;
    if (units[start] == '[') {
        problem = "a JSON array holds no keys";
        return EINVAL;
    }
    // The value is written inside an object of its own, so that the writer escapes the key and
    // lays out the member. It is a copy because the holder is destroyed afterwards, while value
    // stays the caller's.
    ZV_value *holder = ZV_createArray();
    ZV_value *copy = holder != nullptr ? ZV_copy(value) : nullptr;
    ZV_item *made = copy != nullptr ? ZV_arrayItem(key.c_str(), 0, copy) : nullptr;
    if (made == nullptr || ZV_addItem(holder, made) != 0) {
        // Once made, the item owns the copy, so the copy is destroyed by itself only when there is
        // no item.
        ZV_destroyItem(made);
        ZVDestroy(made == nullptr ? copy : nullptr);
        ZVDestroy(holder);
        return ENOMEM;
    }
    Line line = last != kNowhere ? lineBefore(units, last) : lineOf(units, start);
    const std::size_t objectEnd = valueEnd(units, start);
    bool contentLined = false;
    // Runs only for an object without members: a line end between its braces means that its
    // content is to be lined too.
    for (std::size_t i = start; last == kNowhere && i < objectEnd; ++i) {
        contentLined = contentLined || units[i] == '\n';
    }
    const bool lined = line.own || contentLined;
    std::string step;
    if (last != kNowhere) {
        step = stepOf(line.indent, lineOf(units, start).indent);
    } else {
        // An empty object has no member to show the step, so it is told from the object's line and
        // that of the array around it; at the root, two spaces are used.
        step = arrays.size() >= 2
                   ? stepOf(line.indent, lineOf(units, arrays[arrays.size() - 2]).indent)
                   : "  ";
    }
    std::string written;
    const int status = jsonText(holder, lined, written, problem);
    ZVDestroy(holder);
    if (status != 0) {
        return status;
    }
    // {"key":V} or {LF "key": V LF}: the member alone.
    const std::size_t from = written.find('"');
    written = written.substr(from, written.rfind('}') - from);
    while (!written.empty() && (written.back() == '\n' || written.back() == ' ')) {
        written.pop_back();
    }
    if (last != kNowhere) {
        const std::size_t lastValue = memberValue(units, last);
        // Spaced as the last member is: around its colon, and after the comma before it.
        std::string colon;
        for (std::size_t i = stringEnd(units, last); i < lastValue; ++i) {
            colon += static_cast<char>(units[i]);
        }
        std::size_t keyEnd = 1;  // past the key's string
        while (keyEnd < written.size() && written[keyEnd] != '"') {
            keyEnd += written[keyEnd] == '\\' ? 2U : 1U;
        }
        // Swaps the writer's separator for the file's: with " : " as colon, "k":1 has keyEnd 2 and
        // valueAt 4, and becomes "k" : 1.
        const std::size_t valueAt = written.find_first_not_of(": ", keyEnd + 1);
        written.replace(keyEnd + 1, valueAt - keyEnd - 1, colon);
        std::string space;
        std::size_t before = last;
        while (before > 0 && isSpace(units[before - 1])) {
            space.insert(space.begin(), static_cast<char>(units[--before]));
        }
        // The last member is also the first, so there is no comma to take the spacing from; a
        // space in its colon stands in for it, and {"a": 1} gets ", " before the new member.
        if (before == 0 || units[before - 1] != ',') {
            space = colon.find(' ') != std::string::npos ? " " : "";
        }
        out.from = out.to = valueEnd(units, lastValue);
        // Appended in place: GCC 12 at -O3 takes a concatenation that starts
        // with a literal for an overlapping copy (a false -Wrestrict).
        out.text = ",";
        out.text += lined ? line.lineEnd + line.indent : space;
        // Shift 1, because the member was written one level inside its holder while line.indent is
        // already a member's indent.
        out.text += laidOut(written, line, step, 1);
        return 0;
    }
    Line member = line;
    member.indent += step;
    out.from = out.to = start + 1;
    // With {} on one line and lined set, a line end and the object's indent are added so that the
    // closing brace gets its own line; when the braces already stood on separate lines, the file's
    // own line end serves.
    out.text = (lined ? line.lineEnd + member.indent : std::string()) +
               laidOut(written, member, step, 1) +
               (lined && !contentLined ? line.lineEnd + line.indent : std::string());
    return 0;
}

}  // namespace zv::tool
