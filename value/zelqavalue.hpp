// zelqavalue for C++: value semantics and exceptions over the C interface.
//
//   zv::Value order = zv::Value::object({{"id", 7}, {"tags", zv::list{"new"}}});
//   order.set("who", "Ada & co");                       // numbers, bool, nullptr, text
//   std::string xml = order.to_xml();
//   zv::Value again = zv::parse(xml, zv::read_options{}.strict());  // zv::parse_error
//   int id = again.get<int>("id");                       // errors name the path
//   int port = again.get_or("db/port", 5432);            // the default where nothing is
//   for (auto [key, value] : again.items()) { value.text(); }
//   for (const zv::Difference &d : zv::diff(order, again)) { std::cout << d << '\n'; }
//
// Header-only, C++17 or later. zv::Value owns one tree and is move-only;
// views (ValueView, Item) look at a tree and handles (ValueRef, ArrayRef)
// change it; both borrow from the tree and stay valid while it does (and
// while the value they show is not replaced or removed). An owner is a view
// of its own tree: it goes wherever a view is taken, as it stands. A
// changeable owner hands out handles, a const owner and a view only views,
// and an owner that is about to vanish nothing that borrows from it
// (lookups on a temporary owner do not compile). Allocation failure throws
// std::bad_alloc, a wrong kind zv::type_error; no exception leaves anything
// allocated behind. The thread rules are the C interface's.
#pragma once

#if __cplusplus < 201703L
#error "zelqavalue.hpp needs C++17"
#else

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <istream>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zelqavalue.h"

namespace zv {

enum class Type : std::uint32_t {
    numeric = ZV_NUMERIC,
    string = ZV_STRING,
    array = ZV_ARRAY,
    object = ZV_OBJECT,
};

// A value of another kind than the operation needs.
class type_error : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Text that is not the XML text form: where and why reading stopped.
// what() is "LINE:COLUMN: MESSAGE"; message() the message alone.
class parse_error : public std::runtime_error {
public:
    explicit parse_error(const ZV_parseError &error)
        : std::runtime_error(std::to_string(error.line) + ":" + std::to_string(error.column) +
                             ": " + error.message),
          line_(error.line),
          column_(error.column),
          offset_(error.offset),
          messageStart_(std::to_string(error.line).size() + std::to_string(error.column).size() +
                        3) {}

    [[nodiscard]] std::uint32_t line() const noexcept { return line_; }
    [[nodiscard]] std::uint32_t column() const noexcept { return column_; }
    [[nodiscard]] std::size_t offset() const noexcept { return offset_; }
    [[nodiscard]] const char *message() const noexcept { return what() + messageStart_; }

private:
    std::uint32_t line_;
    std::uint32_t column_;
    std::size_t offset_;
    std::size_t messageStart_;
};

// Named setters over ZV_writeOptions: write_options().indent(2).checked().
class write_options {
public:
    write_options &indent(std::uint32_t spaces) noexcept {
        options_.indent = spaces;
        return *this;
    }
    write_options &checked(bool on = true) noexcept {
        options_.flags = on ? options_.flags | ZV_WRITE_CHECKED
                            : options_.flags & ~static_cast<std::uint32_t>(ZV_WRITE_CHECKED);
        return *this;
    }
    // NOLINTNEXTLINE(google-explicit-constructor): used where the C options are
    operator const ZV_writeOptions &() const noexcept { return options_; }

private:
    ZV_writeOptions options_{0, 0};
};

// Named setters over ZV_readOptions, the one way every reader here takes
// them (by value; the default reads leniently, without limits):
// zv::read_options{}.strict().max_depth(64).
class read_options {
public:
    read_options() noexcept = default;
    // The C options as they are (their flags are checked where they are used).
    explicit read_options(const ZV_readOptions &options) noexcept : options_(options) {}

    // Only XML characters in UTF-8 (ZV_READ_STRICT).
    read_options &strict(bool on = true) noexcept {
        options_.flags = on ? options_.flags | ZV_READ_STRICT
                            : options_.flags & ~static_cast<std::uint32_t>(ZV_READ_STRICT);
        return *this;
    }
    // Events carry their offsets only, line and column 0 (ZV_READ_OFFSETS_ONLY).
    read_options &offsets_only(bool on = true) noexcept {
        options_.flags = on ? options_.flags | ZV_READ_OFFSETS_ONLY
                            : options_.flags & ~static_cast<std::uint32_t>(ZV_READ_OFFSETS_ONLY);
        return *this;
    }
    // Most arrays open at once, the root's included; 0: no limit.
    read_options &max_depth(std::uint32_t arrays) noexcept {
        options_.maxDepth = arrays;
        return *this;
    }
    // Longest text, key or label, once decoded; 0: no limit.
    read_options &max_text_bytes(std::size_t bytes) noexcept {
        options_.maxTextBytes = bytes;
        return *this;
    }
    // Most bytes of input, as given; 0: no limit.
    read_options &max_document_bytes(std::size_t bytes) noexcept {
        options_.maxDocumentBytes = bytes;
        return *this;
    }
    // NOLINTNEXTLINE(google-explicit-constructor): used where the C options are
    operator const ZV_readOptions &() const noexcept { return options_; }

private:
    ZV_readOptions options_{};
};

// The kind's name as the text form spells it ("numeric", "string", ...).
inline std::ostream &operator<<(std::ostream &out, Type type) {
    switch (type) {
        case Type::numeric:
            return out << "numeric";
        case Type::string:
            return out << "string";
        case Type::array:
            return out << "array";
        case Type::object:
            return out << "object";
    }
    return out << "type " << static_cast<std::uint32_t>(type);
}

class ValueView;
class ValueRef;
class ArrayRef;
class Items;
class Item;
class Value;
class Array;

namespace detail {

template <typename T>
T *checked(T *made) {
    if (made == nullptr) {
        throw std::bad_alloc();
    }
    return made;
}

// The JSON literal a value stands for: true, false, null or [] (a string
// labelled ZV_JSON_LITERAL_LABEL holding one of them), else nullopt.
inline std::optional<std::string_view> literalText(const ZV_value *value) noexcept {
    if (value->type != ZV_STRING) {
        return std::nullopt;
    }
    const auto *string = static_cast<const ZV_stringData *>(value->data);
    if (std::string_view(string->label) != ZV_JSON_LITERAL_LABEL) {
        return std::nullopt;
    }
    const std::string_view text(string->text, static_cast<std::size_t>(string->len));
    if (text == "true" || text == "false" || text == "null" || text == "[]") {
        return text;
    }
    return std::nullopt;
}

// The empty JSON list, as the JSON reader makes it: the literal [].
inline bool isEmptyList(const ZV_value *value) noexcept {
    return literalText(value) == std::string_view("[]");
}

// What a value is, as errors name it.
inline std::string kindOf(const ZV_value *value) {
    switch (value->type) {
        case ZV_NUMERIC:
            return "a number";
        case ZV_STRING: {
            const std::optional<std::string_view> literal = literalText(value);
            if (!literal) {
                return "a string";
            }
            return *literal == "[]" ? "an empty list" : std::string(*literal);
        }
        case ZV_ARRAY:
            return "an array";
        case ZV_OBJECT:
            return "an object";
        default:
            return "a value of type " + std::to_string(value->type);
    }
}

// "at 'PATH': " for an item of root (its path, as ZV_pathOf writes it);
// "" for the root of a view, which has no path.
inline std::string placeOf(const ZV_value *root, const ZV_item *item) {
    if (item == nullptr) {
        return "";
    }
    char *path = ZV_pathOf(root, item);
    if (path == nullptr) {  // a refused block: the message says less
        return "";
    }
    std::string place = std::string("at '") + path + "': ";
    ZV_releaseText(path);
    return place;
}

// A key or path as the C interface takes it, zero-terminated; one holding a
// zero byte would be cut there, so it is refused.
inline void expectNoZeroByte(std::string_view text, const char *what) {
    if (text.find('\0') != std::string_view::npos) {
        throw std::invalid_argument(std::string("zv: ") + what +
                                    " holds a zero byte (the C interface would end it there)");
    }
}
inline std::string terminated(std::string_view text, const char *what) {
    expectNoZeroByte(text, what);
    return std::string(text);
}

// A key as a path segment (zelqavalue.h: "Paths"): ~ / # escaped, "" as ~e.
inline std::string keySegment(std::string_view key) {
    const std::size_t special = key.find_first_of(std::string_view("~/#\0", 4));
    if (special == std::string_view::npos) {
        return key.empty() ? std::string("~e") : std::string(key);
    }
    const std::string given = terminated(key, "a key");
    std::string segment(given, 0, special);
    segment.reserve(given.size() + 4);
    for (const char c : std::string_view(given).substr(special)) {
        if (c == '~') {
            segment += "~0";
        } else if (c == '/') {
            segment += "~1";
        } else if (c == '#') {
            segment += "~2";
        } else {
            segment += c;
        }
    }
    return segment;
}

// The arithmetic types a number is made from and read as (bool is neither).
template <typename T>
inline constexpr bool isArithmetic =
    std::is_arithmetic_v<T> && !std::is_same_v<std::remove_cv_t<T>, bool>;
template <typename T>
using IfArithmetic = std::enable_if_t<isArithmetic<T>, int>;

// What the building calls take besides a Value: a number, bool (true,
// false), nullptr (null) or text (a string).
template <typename T>
inline constexpr bool isScalar =
    isArithmetic<std::decay_t<T> > || std::is_same_v<std::decay_t<T>, bool> ||
    std::is_same_v<std::decay_t<T>, std::nullptr_t> ||
    std::is_convertible_v<const T &, std::string_view>;
template <typename T>
using IfScalar = std::enable_if_t<isScalar<T>, int>;

// The name of T in a range error.
template <typename T>
std::string typeName() {
    if constexpr (std::is_same_v<T, float>) {
        return "float";
    } else if constexpr (std::is_same_v<T, double>) {
        return "double";
    } else if constexpr (std::is_same_v<T, long double>) {
        return "long double";
    } else {
        return std::string(sizeof(T) == 1 ? "an " : "a ") + std::to_string(sizeof(T) * 8) +
               "-bit " + (std::is_signed_v<T> ? "signed" : "unsigned") + " integer";
    }
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A> > : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T> > : std::true_type {};

// Whether a T that get<T> returns borrows from the tree (a string_view).
template <typename T>
inline constexpr bool borrows = std::is_same_v<std::remove_cv_t<T>, std::string_view>;
template <typename T, typename A>
inline constexpr bool borrows<std::vector<T, A> > = borrows<T>;
template <typename T>
inline constexpr bool borrows<std::optional<T> > = borrows<T>;

template <typename T>
inline constexpr bool alwaysFalse = false;

// Collects ZV_writeXml's (or ZV_writeJson's) pieces; an exception stops
// the writing and is rethrown once the C code has cleaned up.
template <typename Sink>
struct Writer {
    explicit Writer(Sink into) : sink(std::move(into)) {}

    Sink sink;
    std::exception_ptr failure;

    static int write(void *context, const char *bytes, std::size_t length) {
        auto *self = static_cast<Writer *>(context);
        try {
            return self->sink(bytes, length) ? 0 : EIO;
        } catch (...) {
            self->failure = std::current_exception();
            return ECANCELED;
        }
    }

    // Writes value; throws what the sink threw, bad_alloc for ENOMEM,
    // invalid_argument for a checked text that is no XML (EILSEQ) or bad
    // options, type_error for a value without text form; returns any other
    // status.
    int run(const ZV_value *value, const ZV_writeOptions *options = nullptr) {
        if (options != nullptr && (options->indent > ZV_INDENT_MAX ||
                                   (options->flags & ~std::uint32_t{ZV_WRITE_KNOWN_FLAGS}) != 0)) {
            throw std::invalid_argument("zv: write options out of range");
        }
        const int status = ZV_writeXmlWith(value, options, write, this);
        rethrow(status);
        if (status == EILSEQ) {
            throw std::invalid_argument("zv: a key, label or text is not XML characters in UTF-8");
        }
        if (status == EINVAL) {
            throw type_error("zv: an object has no XML text form");
        }
        return status;
    }

    // What the sink threw, or bad_alloc for ENOMEM.
    void rethrow(int status) const {
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (status == ENOMEM) {
            throw std::bad_alloc();
        }
    }
};

class ItemIterator;

}  // namespace detail

// A borrowed look at a value in some tree. It knows the root of the tree
// and the item holding the value (when it was found from a root), so that
// errors can name the value's path.
class ValueView {
public:
    explicit ValueView(const ZV_value *value) noexcept : value_(value), root_(value) {}
    // A value of root's tree, held by item (nullptr: value is that root).
    ValueView(const ZV_value *value, const ZV_value *root, const ZV_item *item) noexcept
        : value_(value), root_(root), item_(item) {}
    // A view kept of an owner that is about to go would dangle at once.
    ValueView(const Value &&) = delete;

    [[nodiscard]] Type type() const noexcept { return static_cast<Type>(value_->type); }
    [[nodiscard]] bool is_number() const noexcept { return value_->type == ZV_NUMERIC; }
    [[nodiscard]] bool is_string() const noexcept { return value_->type == ZV_STRING; }
    [[nodiscard]] bool is_array() const noexcept { return value_->type == ZV_ARRAY; }
    // The JSON literals (strings labelled ZV_JSON_LITERAL_LABEL).
    [[nodiscard]] bool is_null() const noexcept {
        return detail::literalText(value_) == std::string_view("null");
    }
    [[nodiscard]] bool is_bool() const noexcept {
        const std::optional<std::string_view> literal = detail::literalText(value_);
        return literal == std::string_view("true") || literal == std::string_view("false");
    }

    // The text of a number ("%d" / "%f") or of a string (all its bytes),
    // JSON literals included (get<std::string>() takes strings only).
    [[nodiscard]] std::string_view text() const {
        if (value_->type == ZV_NUMERIC) {
            return static_cast<const char *>(value_->data);
        }
        if (value_->type != ZV_STRING) {
            refuse("a number or a string");
        }
        const auto *string = static_cast<const ZV_stringData *>(value_->data);
        return {string->text, static_cast<std::size_t>(string->len)};
    }

    // A string's label, "<lang>:<encoding>".
    [[nodiscard]] std::string_view label() const {
        if (value_->type != ZV_STRING) {
            refuse("a string");
        }
        return static_cast<const ZV_stringData *>(value_->data)->label;
    }

    // The text form, compact, or laid out and checked as options say
    // (ZV_toXmlStrWith; zv::write_options names them).
    [[nodiscard]] std::string to_xml(const ZV_writeOptions &options = {}) const {
        std::string xml;
        detail::Writer writer{[&xml](const char *bytes, std::size_t length) {
            xml.append(bytes, length);
            return true;
        }};
        (void)writer.run(value_, &options);
        return xml;
    }

    // Streams the text form; the stream's state tells whether it was written.
    void write(std::ostream &out, const ZV_writeOptions &options = {}) const {
        detail::Writer writer{[&out](const char *bytes, std::size_t length) {
            out.write(bytes, static_cast<std::streamsize>(length));
            return static_cast<bool>(out);
        }};
        (void)writer.run(value_, &options);
    }

    // Writes the text form to a file, created or truncated, as options say.
    // A plain write, not atomic: when it fails part way (std::system_error
    // with the errno, or what write throws) the file holds what was written.
    void write_file(const std::filesystem::path &path, const ZV_writeOptions &options = {}) const;

    // A number as an int64_t or a double, exactly (ZV_getInt64, ZV_getDouble):
    // type_error for another kind, std::range_error when it does not fit.
    [[nodiscard]] std::int64_t as_int64() const { return number<std::int64_t>(); }
    [[nodiscard]] double as_double() const { return number<double>(); }

    // A number as any arithmetic T: get<T>().
    template <typename T, detail::IfArithmetic<T> = 0>
    [[nodiscard]] T as() const {
        return number<T>();
    }

    // The value as T, refusing what would change it:
    //   arithmetic T  a number: whole numbers for integer types (1.5 and
    //                 70000 as std::uint16_t are range errors), the
    //                 nearest double for floating types (1e400 as double,
    //                 1e40 as float, 1e-50 as float are range errors);
    //   bool          the JSON literals true and false;
    //   std::string, std::string_view  a string's bytes (not a number's
    //                 text, not a JSON literal);
    //   std::vector<U>  the values of an array's items, in order, each as U
    //                 (the empty list [] too);
    //   std::optional<U>  nullopt for the JSON null, else as U.
    // zv::type_error for another kind and std::range_error, each naming the
    // value's path (when it was found from a root) and what it is.
    template <typename T>
    [[nodiscard]] T get() const;
    // The value at path as T (at_path(path).get<T>()).
    template <typename T>
    [[nodiscard]] T get(std::string_view path) const {
        return at_path(path).get<T>();
    }
    // The value at path as T, or fallback when nothing is there; a value of
    // another kind is an error, as for get<T>().
    template <typename T>
    [[nodiscard]] T get_or(std::string_view path, T fallback) const {
        const std::optional<ValueView> found = find_path(path);
        return found ? found->get<T>() : std::move(fallback);
    }
    [[nodiscard]] std::string get_or(std::string_view path, const char *fallback) const {
        return get_or<std::string>(path, fallback);
    }
    // The value at path as T, or nullopt when nothing is there.
    template <typename T>
    [[nodiscard]] std::optional<T> find_as(std::string_view path) const {
        const std::optional<ValueView> found = find_path(path);
        return found ? std::optional<T>(found->get<T>()) : std::nullopt;
    }

    // The items of an array, none for the empty list [] (type_error for
    // other kinds).
    [[nodiscard]] Items items() const;

    // The value of the first item with that key, if any (ZV_getItem's
    // lookup). type_error when this is not an array, std::invalid_argument
    // for a key holding a zero byte (as every key taken here).
    [[nodiscard]] std::optional<ValueView> find(std::string_view key) const {
        const ZV_item *item = itemWith(key);
        return item != nullptr ? std::optional<ValueView>(child(item)) : std::nullopt;
    }

    // The value of the first item with that key, for chained lookups
    // (cfg["server"]["port"].as_int64()): std::out_of_range when there is
    // none, type_error when this is not an array.
    [[nodiscard]] ValueView operator[](std::string_view key) const {
        return child(existingItemWith(key));
    }
    [[nodiscard]] ValueView at(std::string_view key) const { return (*this)[key]; }
    // The array held by the first item with that key, if any and an array.
    [[nodiscard]] std::optional<ValueView> find_array(std::string_view key) const {
        const ZV_item *item = itemWith(key);
        if (item == nullptr || item->value->type != ZV_ARRAY) {
            return std::nullopt;
        }
        return child(item);
    }
    // The value at a path (zelqavalue.h: "Paths"; "" is this value), or
    // nullopt when there is none; std::invalid_argument for a malformed path.
    [[nodiscard]] std::optional<ValueView> find_path(std::string_view path) const {
        return placeAt(path);
    }
    // The same, std::out_of_range when there is none.
    [[nodiscard]] ValueView at_path(std::string_view path) const {
        const std::optional<ValueView> found = placeAt(path);
        if (!found) {
            throw std::out_of_range("zv: " + place() + "nothing at path '" + std::string(path) +
                                    "'");
        }
        return *found;
    }

    // The number of items of an array: a walk of its items, O(n) (arrays
    // keep no count).
    [[nodiscard]] std::size_t size() const;

    // A copy of the whole tree (ZV_copy): type_error when it holds an object.
    [[nodiscard]] Value clone() const;

    // Equal trees (ZV_equals).
    friend bool operator==(const ValueView &a, const ValueView &b) {
        return ZV_equals(a.value_, b.value_) == 1;
    }
    friend bool operator!=(const ValueView &a, const ValueView &b) { return !(a == b); }

    [[nodiscard]] const ZV_value *get() const noexcept { return value_; }

protected:
    // The owner and the handles hold trees they may change.
    [[nodiscard]] ZV_value *mutableGet() const noexcept {
        return const_cast<ZV_value *>(value_);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    }
    // An owner taking another tree: its own root.
    void rebind(const ZV_value *value) noexcept {
        value_ = value;
        root_ = value;
        item_ = nullptr;
    }
    [[nodiscard]] const ZV_value *treeRoot() const noexcept { return root_; }
    [[nodiscard]] const ZV_item *heldBy() const noexcept { return item_; }
    // The same of another view (for the handles made from one).
    static const ZV_value *treeRootOf(const ValueView &view) noexcept { return view.root_; }
    static const ZV_item *heldByOf(const ValueView &view) noexcept { return view.item_; }
    void replaceValue(const ZV_value *value) noexcept { value_ = value; }

    // "at 'PATH': ", or "" at the root of a view.
    [[nodiscard]] std::string place() const { return detail::placeOf(root_, item_); }

    // type_error: what was expected, and what this is.
    [[noreturn]] void refuse(const std::string &expected) const {
        throw type_error("zv: " + place() + "expected " + expected + ", found " +
                         detail::kindOf(value_));
    }

    // The first item with key, or nullptr; refusals as find says.
    // The first 24 items are scanned here, as ZV_getItem scans an array
    // that narrow (quicker than reading a path); past them the library
    // looks the key up, through the key index it gives a wide array.
    [[nodiscard]] const ZV_item *itemWith(std::string_view key) const {
        detail::expectNoZeroByte(key, "a key");
        if (detail::isEmptyList(value_)) {
            return nullptr;
        }
        if (value_->type != ZV_ARRAY) {
            refuse("an array");
        }
        const auto *item = static_cast<const ZV_item *>(value_->data);
        for (int passed = 0; item != nullptr && passed < 24; item = item->next, ++passed) {
            if (key == item->key) {
                return item;
            }
        }
        return item == nullptr ? nullptr
                               : ZV_getPathItem(value_, detail::keySegment(key).c_str(), nullptr);
    }
    [[nodiscard]] const ZV_item *existingItemWith(std::string_view key) const {
        const ZV_item *item = itemWith(key);
        if (item == nullptr) {
            throw std::out_of_range("zv: " + place() + "no item with key '" + std::string(key) +
                                    "'");
        }
        return item;
    }

    // What path names below this value: nullopt for nothing.
    [[nodiscard]] std::optional<ValueView> placeAt(std::string_view path) const {
        const std::string given = detail::terminated(path, "a path");
        if (given.empty()) {
            return *this;
        }
        errno = 0;
        const ZV_item *item = ZV_getPathItem(value_, given.c_str(), nullptr);
        if (item == nullptr) {
            if (errno == EINVAL) {
                throw std::invalid_argument("zv: malformed path '" + given + "'");
            }
            return std::nullopt;
        }
        return child(item);
    }

    [[nodiscard]] ValueView child(const ZV_item *item) const noexcept {
        return {item->value, root_, item};
    }

private:
    template <typename T>
    [[nodiscard]] T number() const;

    // A string's bytes (no literal).
    [[nodiscard]] std::string_view stringText() const {
        if (value_->type != ZV_STRING || detail::literalText(value_)) {
            refuse("a string");
        }
        return text();
    }

    [[noreturn]] void outOfRange(const std::string &type) const {
        std::string digits = static_cast<const char *>(value_->data);
        if (digits.size() > 40) {
            digits.resize(40);
            digits += "...";
        }
        throw std::range_error("zv: " + place() + digits + " does not fit " + type);
    }

    // An unsigned T above INT64_MAX, read digit by digit from a whole text.
    template <typename T>
    [[nodiscard]] T unsignedBeyondInt64() const {
        const std::string_view digits = static_cast<const char *>(value_->data);
        T whole = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9' ||
                whole > (std::numeric_limits<T>::max() - static_cast<T>(c - '0')) / 10) {
                outOfRange(detail::typeName<T>());
            }
            whole = static_cast<T>(whole * 10 + static_cast<T>(c - '0'));
        }
        return whole;
    }

    const ZV_value *value_;
    const ZV_value *root_;
    const ZV_item *item_ = nullptr;
};

template <typename T>
T ValueView::number() const {
    if (value_->type != ZV_NUMERIC) {
        refuse("a number");
    }
    const auto refused = [this](int status) {
        if (status == ERANGE) {
            outOfRange(detail::typeName<T>());
        }
        throw type_error("zv: " + place() + "the numeric text '" +
                         static_cast<const char *>(value_->data) + "' is not a number");
    };
    if constexpr (std::is_floating_point_v<T>) {
        double out = 0;
        const int status = ZV_getDouble(value_, &out);
        if (status != 0) {
            refused(status);
        }
        if constexpr (!std::is_same_v<T, double> && !std::is_same_v<T, long double>) {
            // finite beyond T's range, or not zero but zero as T
            const T narrowed = static_cast<T>(out);
            if ((std::isinf(narrowed) && !std::isinf(out)) || (narrowed == 0 && out != 0)) {
                outOfRange(detail::typeName<T>());
            }
            return narrowed;
        } else {
            return static_cast<T>(out);
        }
    } else {
        std::int64_t whole = 0;
        const int status = ZV_getInt64(value_, &whole);
        if constexpr (std::is_unsigned_v<T>) {
            if (status == ERANGE) {
                return unsignedBeyondInt64<T>();
            }
        }
        if (status != 0) {
            refused(status);
        }
        if constexpr (std::is_unsigned_v<T>) {
            if (whole < 0 || static_cast<std::uint64_t>(whole) > std::numeric_limits<T>::max()) {
                outOfRange(detail::typeName<T>());
            }
        } else {
            if (whole < std::numeric_limits<T>::min() || whole > std::numeric_limits<T>::max()) {
                outOfRange(detail::typeName<T>());
            }
        }
        return static_cast<T>(whole);
    }
}

// Writes the text form of a value (see ValueView::write).
inline std::ostream &operator<<(std::ostream &out, const ValueView &value) {
    value.write(out);
    return out;
}

// One keyed element of an array; auto [key, value] = item takes it apart.
class Item {
public:
    explicit Item(const ZV_item *item) noexcept : item_(item), root_(nullptr) {}
    // An item of root's tree.
    Item(const ZV_item *item, const ZV_value *root) noexcept : item_(item), root_(root) {}
    [[nodiscard]] std::string_view key() const noexcept { return item_->key; }
    [[nodiscard]] std::int32_t instance() const noexcept { return item_->instance; }
    [[nodiscard]] ValueView value() const noexcept {
        return root_ != nullptr ? ValueView(item_->value, root_, item_) : ValueView(item_->value);
    }
    [[nodiscard]] const ZV_item *get() const noexcept { return item_; }
    // For structured bindings: the key, then the value.
    template <std::size_t I>
    [[nodiscard]] auto get() const noexcept {
        static_assert(I < 2, "zv::Item: a key and a value");
        if constexpr (I == 0) {
            return key();
        } else {
            return value();
        }
    }

private:
    const ZV_item *item_;
    const ZV_value *root_;
};

}  // namespace zv

// NOLINTBEGIN(cert-dcl58-cpp): the tuple protocol is specialised for the user's type
namespace std {
template <>
struct tuple_size<zv::Item> : integral_constant<size_t, 2> {};
template <>
struct tuple_element<0, zv::Item> {
    using type = string_view;
};
template <>
struct tuple_element<1, zv::Item> {
    using type = zv::ValueView;
};
}  // namespace std
// NOLINTEND(cert-dcl58-cpp)

namespace zv {
namespace detail {

class ItemIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;

    ItemIterator() noexcept = default;
    explicit ItemIterator(const ZV_item *item, const ZV_value *root = nullptr) noexcept
        : item_(item), root_(root) {}
    Item operator*() const noexcept { return {item_, root_}; }

    // For it->key(): the item, held by a proxy that lives for the expression.
    struct Arrow {
        Item item;
        const Item *operator->() const noexcept { return &item; }
    };
    Arrow operator->() const noexcept { return Arrow{Item(item_, root_)}; }

    ItemIterator &operator++() noexcept {
        item_ = item_->next;
        return *this;
    }
    // NOLINTNEXTLINE(cert-dcl21-cpp): the standard iterator form
    ItemIterator operator++(int) noexcept {
        ItemIterator before = *this;
        item_ = item_->next;
        return before;
    }
    bool operator==(const ItemIterator &other) const noexcept { return item_ == other.item_; }
    bool operator!=(const ItemIterator &other) const noexcept { return item_ != other.item_; }

private:
    const ZV_item *item_ = nullptr;
    const ZV_value *root_ = nullptr;
};

}  // namespace detail

// The items of one array, in order; for range-for.
class Items {
public:
    explicit Items(const ZV_value *array) noexcept
        : first_(static_cast<const ZV_item *>(array->data)), root_(array) {}
    // The items of array, of root's tree (an empty list has none).
    Items(const ZV_value *array, const ZV_value *root) noexcept
        : first_(array->type == ZV_ARRAY ? static_cast<const ZV_item *>(array->data) : nullptr),
          root_(root) {}
    [[nodiscard]] detail::ItemIterator begin() const noexcept {
        return detail::ItemIterator(first_, root_);
    }
    [[nodiscard]] detail::ItemIterator end() const noexcept { return {}; }
    [[nodiscard]] bool empty() const noexcept { return first_ == nullptr; }
    // Counts the items: O(n).
    [[nodiscard]] std::size_t size() const noexcept {
        return static_cast<std::size_t>(std::distance(begin(), end()));
    }

private:
    const ZV_item *first_;
    const ZV_value *root_;
};

inline Items ValueView::items() const {
    if (value_->type != ZV_ARRAY && !detail::isEmptyList(value_)) {
        refuse("an array");
    }
    return {value_, root_};
}

inline std::size_t ValueView::size() const {
    return items().size();
}

template <typename T>
T ValueView::get() const {
    using U = std::remove_cv_t<T>;
    if constexpr (detail::isArithmetic<U>) {
        return number<U>();
    } else if constexpr (std::is_same_v<U, bool>) {
        const std::optional<std::string_view> literal = detail::literalText(value_);
        if (literal != std::string_view("true") && literal != std::string_view("false")) {
            refuse("true or false");
        }
        return *literal == "true";
    } else if constexpr (std::is_same_v<U, std::string>) {
        return std::string(stringText());
    } else if constexpr (std::is_same_v<U, std::string_view>) {
        return stringText();
    } else if constexpr (detail::IsOptional<U>::value) {
        if (is_null()) {
            return std::nullopt;
        }
        return U(get<typename U::value_type>());
    } else if constexpr (detail::IsVector<U>::value) {
        if (value_->type != ZV_ARRAY && !detail::isEmptyList(value_)) {
            refuse("an array");
        }
        U values;
        for (const Item item : items()) {
            values.push_back(item.value().get<typename U::value_type>());
        }
        return values;
    } else {
        static_assert(detail::alwaysFalse<U>,
                      "zv::get<T>: T is an arithmetic type, bool, std::string, std::string_view, "
                      "or a std::vector or std::optional of one");
    }
}

// The path of item within root (the inverse of find_path); out_of_range
// when it is not in root.
inline std::string path_of(const ValueView &root, const Item &item) {
    errno = 0;
    char *path = ZV_pathOf(root.get(), item.get());
    if (path == nullptr) {
        if (errno == ENOMEM) {
            throw std::bad_alloc();
        }
        throw std::out_of_range("zv: the item is not in the tree");
    }
    std::string copy = path;
    ZV_releaseText(path);
    return copy;
}

// A borrowed handle on a value in some tree, which it can change; a view of
// that value besides (every member of ValueView). Its lookups hand out
// handles too (as a pointer's do: the handle's own constness is not the
// tree's). The array operations need an array (type_error, naming the path,
// for another kind); push_back takes the empty list [] too.
class ValueRef : public ValueView {
public:
    explicit ValueRef(ZV_value *value) noexcept : ValueView(value) {}
    ValueRef(ZV_value *value, const ZV_value *root, const ZV_item *item) noexcept
        : ValueView(value, root, item) {}

    [[nodiscard]] std::optional<ValueRef> find(std::string_view key) const {
        const ZV_item *item = itemWith(key);
        return item != nullptr ? std::optional<ValueRef>(handle(item)) : std::nullopt;
    }
    [[nodiscard]] ValueRef operator[](std::string_view key) const {
        return handle(existingItemWith(key));
    }
    [[nodiscard]] ValueRef at(std::string_view key) const { return (*this)[key]; }
    [[nodiscard]] std::optional<ArrayRef> find_array(std::string_view key) const;
    [[nodiscard]] std::optional<ValueRef> find_path(std::string_view path) const {
        const std::optional<ValueView> found = placeAt(path);
        return found ? std::optional<ValueRef>(handle(*found)) : std::nullopt;
    }
    [[nodiscard]] ValueRef at_path(std::string_view path) const {
        return handle(ValueView::at_path(path));
    }

    // Appends value under key (instance 0, as ZV_arrayItem makes it); the
    // array takes it over. Strong guarantee: on bad_alloc the array is
    // unchanged and value still owns its tree. Keys given zero-terminated
    // are handed to the C interface as they are; others holding a zero byte
    // are refused (std::invalid_argument).
    void append(const char *key, Value &&value);
    void append(const std::string &key, Value &&value) {
        append(std::string_view(key), std::move(value));
    }
    void append(std::string_view key, Value &&value) {
        append(detail::terminated(key, "a key").c_str(), std::move(value));
    }
    // The same for a number, bool (a JSON literal), nullptr (null) or text.
    template <typename T, detail::IfScalar<T> = 0>
    void append(std::string_view key, T &&value);

    // Appends value as a JSON list's element (the empty key, instance
    // ZV_JSON_ELEMENT). The empty list [] of an item becomes an array
    // holding it (the [] itself is released: handles on it, but this one,
    // dangle, as after set); a handle on the root of a tree has no item to
    // change (type_error): push_back through its owner.
    void push_back(Value &&value);
    template <typename T, detail::IfScalar<T> = 0>
    void push_back(T &&value);

    // Sets the value under key (ZV_setItem): the first item with that key
    // gets value (its old one is released), or a new item is appended.
    // Strong guarantee: on bad_alloc nothing changes and value keeps its tree.
    void set(std::string_view key, Value &&value);
    template <typename T, detail::IfScalar<T> = 0>
    void set(std::string_view key, T &&value);

    // Removes and releases the first item with that key; whether there was one.
    bool remove(std::string_view key) {
        const std::string copy = detail::terminated(key, "a key");
        return ZV_delItem(array(), copy.c_str()) == 0;
    }

    // Puts value at path (ZV_setPath): it replaces the value there, or goes
    // into a new item when the path's last segment is a KEY missing from an
    // array that is there. Strong guarantee: on any exception nothing
    // changed and value keeps its tree. std::invalid_argument for a malformed
    // path or "" (the root is not replaced), std::out_of_range when the path
    // names no item and no place for one.
    void set_path(std::string_view path, Value &&value);
    template <typename T, detail::IfScalar<T> = 0>
    void set_path(std::string_view path, T &&value);

    // Removes and releases the item at path (ZV_delPath); whether there was
    // one. std::invalid_argument for a malformed path or "".
    bool erase_path(std::string_view path);

    // Gives the item at path (not "") the instance number: repeated JSON
    // names counted 1, 2, ... as the JSON reader numbers them, or
    // ZV_MERGE_DELETE. std::out_of_range when there is no item there.
    void set_instance(std::string_view path, std::int32_t instance) {
        const std::string given = detail::terminated(path, "a path");
        if (given.empty()) {
            throw std::invalid_argument("zv: the root is no item to number");
        }
        errno = 0;
        ZV_item *found = ZV_getPathItem(changeable(), given.c_str(), nullptr);
        if (found == nullptr) {
            if (errno == EINVAL) {
                throw std::invalid_argument("zv: malformed path '" + given + "'");
            }
            throw std::out_of_range("zv: " + place() + "no item at path '" + given + "'");
        }
        found->instance = instance;
    }

    // Lays overlay (an array) over this array (ZV_merge): all or nothing;
    // bad_alloc, or invalid_argument when overlay is not an array, holds an
    // object where a copy is needed, or is this very array.
    void merge(const ValueView &overlay) {
        const int status = ZV_merge(array(), overlay.get());
        if (status == ENOMEM) {
            throw std::bad_alloc();
        }
        if (status != 0) {
            throw std::invalid_argument(
                !overlay.is_array()                 ? "zv: the overlay of a merge is not an array"
                : overlay.get() == ValueView::get() ? "zv: an array cannot be merged into itself"
                                                    : "zv: the overlay holds an object to copy");
        }
    }

    [[nodiscard]] ValueView view() const noexcept { return *this; }
    using ValueView::get;
    [[nodiscard]] ZV_value *get() const noexcept { return mutableGet(); }

protected:
    // This value, for the operations that change it (none on a const handle).
    ZV_value *changeable() noexcept { return mutableGet(); }
    // The same, which must be an array.
    ZV_value *array() {
        if (!is_array()) {
            refuse("an array");
        }
        return mutableGet();
    }

private:
    [[nodiscard]] ValueRef handle(const ZV_item *item) const noexcept {
        return {item->value, treeRoot(), item};
    }
    [[nodiscard]] static ValueRef handle(const ValueView &found);
};

// A borrowed handle on an array in some tree (a ValueRef that is sure to be
// an array).
class ArrayRef : public ValueRef {
public:
    explicit ArrayRef(ZV_value *array) : ValueRef(array) { check(); }
    ArrayRef(ZV_value *array, const ZV_value *root, const ZV_item *item)
        : ValueRef(array, root, item) {
        check();
    }

private:
    void check() const {
        if (!is_array()) {
            refuse("an array");
        }
    }
};

inline std::optional<ArrayRef> ValueRef::find_array(std::string_view key) const {
    const ZV_item *item = itemWith(key);
    if (item == nullptr || item->value->type != ZV_ARRAY) {
        return std::nullopt;
    }
    return ArrayRef(item->value, treeRoot(), item);
}

namespace detail {
struct Member;
class Element;
}  // namespace detail

// Owns one tree, and is a view of it (every member of ValueView). Move-only;
// destroying it releases the tree. An owner hands out handles that change
// its tree (ValueRef, ArrayRef) only when it is neither const (then it
// hands out views) nor about to go: lookups on a temporary owner, which
// would dangle at once, do not compile.
class Value : public ValueView {
public:
    // Takes over a tree from the C interface (NULL: bad_alloc).
    explicit Value(ZV_value *owned) : ValueView(detail::checked(owned)) {}
    Value(Value &&other) noexcept : ValueView(other.release()) {}
    Value &operator=(Value &&other) noexcept {
        if (this != &other) {
            reset();
            rebind(other.release());
        }
        return *this;
    }
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    ~Value() { reset(); }

    // A number that keeps its value: integers in full (ZV_createNumber_int64,
    // unsigned ones beyond INT64_MAX as their text), float and double as the
    // shortest text that reads back exactly (ZV_createNumber_dblExact).
    template <typename T, detail::IfArithmetic<T> = 0>
    [[nodiscard]] static Value number(T n) {
        if constexpr (std::is_floating_point_v<T>) {
            return Value(ZV_createNumber_dblExact(static_cast<double>(n)));
        } else if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (n > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
                const std::string decimal = std::to_string(n);
                return Value(ZV_createNumber_text(decimal.c_str(), 0));
            }
            return Value(ZV_createNumber_int64(static_cast<std::int64_t>(n)));
        } else {
            return Value(ZV_createNumber_int64(static_cast<std::int64_t>(n)));
        }
    }

    // The "%f" form of d: six decimals, so 1e-7 is "0.000000".
    [[nodiscard]] static Value number_fixed(double d) { return Value(ZV_createNumber_dbl(d)); }

    // A number given as text (ZV_createNumber_text's grammar):
    // std::invalid_argument when it is not one.
    [[nodiscard]] static Value number_text(std::string_view text) {
        if (text.empty() ||
            text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw std::invalid_argument("zv: not a number: '" + std::string(text) + "'");
        }
        ZV_value *made = ZV_createNumber_text(text.data(), static_cast<std::int32_t>(text.size()));
        if (made == nullptr && errno == EINVAL) {
            throw std::invalid_argument("zv: not a number: '" + std::string(text) + "'");
        }
        return Value(made);
    }

    // A string of text's bytes (zero bytes included) labelled
    // "<lang>:<encoding>"; either left out means the library's default.
    [[nodiscard]] static Value string(std::string_view text,
                                      std::optional<std::string_view> lang = std::nullopt,
                                      std::optional<std::string_view> encoding = std::nullopt) {
        if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw std::length_error("zv: string longer than 2^31 - 1 bytes");
        }
        const std::string langCopy(lang.value_or(""));
        const std::string encodingCopy(encoding.value_or(""));
        // len 0 measures the text, so an empty text is handed over as "".
        return Value(ZV_createString(
            lang ? langCopy.c_str() : nullptr, encoding ? encodingCopy.c_str() : nullptr,
            text.empty() ? "" : text.data(), static_cast<std::int32_t>(text.size())));
    }

    // The JSON literals, as the JSON reader makes them: strings labelled
    // ZV_JSON_LITERAL_LABEL holding true or false, null, and [] (the empty
    // list, which push_back turns into an array of elements).
    [[nodiscard]] static Value boolean(bool b) { return literal(b ? "true" : "false"); }
    [[nodiscard]] static Value null() { return literal("null"); }
    [[nodiscard]] static Value list() { return literal("[]"); }

    [[nodiscard]] static Array array();
    // A JSON object: an array of the members in order, each an item of
    // instance 0 (Value::object({{"port", 5432}, {"tags", zv::list{"a"}}})).
    [[nodiscard]] static Array object(std::initializer_list<detail::Member> members);

    // ---- Lookups: handles from a changeable owner, views from a const
    // one, nothing from a temporary one.
    [[nodiscard]] std::string_view text() const & { return ValueView::text(); }
    std::string_view text() const && = delete;
    [[nodiscard]] std::string_view label() const & { return ValueView::label(); }
    std::string_view label() const && = delete;
    [[nodiscard]] Items items() const & { return ValueView::items(); }
    Items items() const && = delete;
    [[nodiscard]] std::optional<ValueRef> find(std::string_view key) & { return ref().find(key); }
    [[nodiscard]] std::optional<ValueView> find(std::string_view key) const & {
        return ValueView::find(key);
    }
    std::optional<ValueView> find(std::string_view key) const && = delete;
    [[nodiscard]] ValueRef operator[](std::string_view key) & { return ref()[key]; }
    [[nodiscard]] ValueView operator[](std::string_view key) const & {
        return ValueView::operator[](key);
    }
    ValueView operator[](std::string_view key) const && = delete;
    [[nodiscard]] ValueRef at(std::string_view key) & { return ref()[key]; }
    [[nodiscard]] ValueView at(std::string_view key) const & { return ValueView::at(key); }
    ValueView at(std::string_view key) const && = delete;
    [[nodiscard]] std::optional<ArrayRef> find_array(std::string_view key) & {
        return ref().find_array(key);
    }
    [[nodiscard]] std::optional<ValueView> find_array(std::string_view key) const & {
        return ValueView::find_array(key);
    }
    std::optional<ValueView> find_array(std::string_view key) const && = delete;
    [[nodiscard]] std::optional<ValueRef> find_path(std::string_view path) & {
        return ref().find_path(path);
    }
    [[nodiscard]] std::optional<ValueView> find_path(std::string_view path) const & {
        return ValueView::find_path(path);
    }
    std::optional<ValueView> find_path(std::string_view path) const && = delete;
    [[nodiscard]] ValueRef at_path(std::string_view path) & { return ref().at_path(path); }
    [[nodiscard]] ValueView at_path(std::string_view path) const & {
        return ValueView::at_path(path);
    }
    ValueView at_path(std::string_view path) const && = delete;
    // This value as an array (type_error for other kinds); a const value
    // gives a view that can only be looked at.
    [[nodiscard]] ArrayRef as_array() & { return ArrayRef(get()); }
    [[nodiscard]] ValueView as_array() const & {
        if (!is_array()) {
            refuse("an array");
        }
        return *this;
    }
    ValueView as_array() const && = delete;
    // get<T> as ValueView's; a string_view from a temporary does not compile.
    template <typename T>
    [[nodiscard]] T get() const & {
        return ValueView::get<T>();
    }
    template <typename T>
    [[nodiscard]] T get() const && {
        static_assert(!detail::borrows<T>, "zv: a string_view of a temporary owner would dangle");
        return ValueView::get<T>();
    }
    template <typename T>
    [[nodiscard]] T get(std::string_view path) const & {
        return ValueView::get<T>(path);
    }
    template <typename T>
    [[nodiscard]] T get(std::string_view path) const && {
        static_assert(!detail::borrows<T>, "zv: a string_view of a temporary owner would dangle");
        return ValueView::get<T>(path);
    }
    template <typename T>
    [[nodiscard]] T get_or(std::string_view path, T fallback) const & {
        return ValueView::get_or<T>(path, std::move(fallback));
    }
    template <typename T>
    [[nodiscard]] T get_or(std::string_view path, T fallback) const && {
        static_assert(!detail::borrows<T>, "zv: a string_view of a temporary owner would dangle");
        return ValueView::get_or<T>(path, std::move(fallback));
    }
    [[nodiscard]] std::string get_or(std::string_view path, const char *fallback) const {
        return ValueView::get_or(path, fallback);
    }
    template <typename T>
    [[nodiscard]] std::optional<T> find_as(std::string_view path) const & {
        return ValueView::find_as<T>(path);
    }
    template <typename T>
    [[nodiscard]] std::optional<T> find_as(std::string_view path) const && {
        static_assert(!detail::borrows<T>, "zv: a string_view of a temporary owner would dangle");
        return ValueView::find_as<T>(path);
    }
    [[nodiscard]] ValueView view() const &noexcept { return *this; }
    ValueView view() const && = delete;

    // ---- Changes (ValueRef's), on this tree.
    void append(const char *key, Value &&value) { ref().append(key, std::move(value)); }
    void append(const std::string &key, Value &&value) { ref().append(key, std::move(value)); }
    void append(std::string_view key, Value &&value) { ref().append(key, std::move(value)); }
    template <typename T, detail::IfScalar<T> = 0>
    void append(std::string_view key, T &&value) {
        ref().append(key, std::forward<T>(value));
    }
    // push_back onto the empty list [] makes this owner an array (its views
    // of the [] dangle, as after an assignment).
    void push_back(Value &&value);
    template <typename T, detail::IfScalar<T> = 0>
    void push_back(T &&value);
    void set(std::string_view key, Value &&value) { ref().set(key, std::move(value)); }
    template <typename T, detail::IfScalar<T> = 0>
    void set(std::string_view key, T &&value) {
        ref().set(key, std::forward<T>(value));
    }
    bool remove(std::string_view key) { return ref().remove(key); }
    // A path below a number or string names nothing (std::out_of_range, false).
    void set_path(std::string_view path, Value &&value) { ref().set_path(path, std::move(value)); }
    template <typename T, detail::IfScalar<T> = 0>
    void set_path(std::string_view path, T &&value) {
        ref().set_path(path, std::forward<T>(value));
    }
    bool erase_path(std::string_view path) { return ref().erase_path(path); }
    void set_instance(std::string_view path, std::int32_t instance) {
        ref().set_instance(path, instance);
    }
    // ValueRef::merge into this value (type_error when it is not an array).
    void merge(const ValueView &overlay) { as_array().merge(overlay); }

    [[nodiscard]] const ZV_value *get() const noexcept { return ValueView::get(); }
    [[nodiscard]] ZV_value *get() noexcept { return mutableGet(); }
    // Hands the tree back to the caller, who destroys it with ZVDestroy.
    [[nodiscard]] ZV_value *release() noexcept {
        ZV_value *owned = mutableGet();
        rebind(nullptr);
        return owned;
    }

private:
    ValueRef ref() noexcept { return ValueRef(get()); }

    static Value literal(const char *text) {
        static_assert(std::string_view(ZV_JSON_LITERAL_LABEL) == "json:literal");
        return Value(ZV_createString("json", "literal", text, 0));
    }

    void reset() noexcept {
        if (ZV_value *owned = release()) {
            ZVDestroy(owned);
        }
    }
};

// An owned array: a Value that is sure to be an array.
class Array : public Value {
public:
    Array() : Value(ZV_createArray()) {}
    // Takes over a value that holds an array (type_error for other kinds,
    // and then value keeps its tree).
    // cppcheck-suppress noExplicitConstructor ; a Value holding an array converts
    Array(Value &&value)
        : Value(checkedArray(std::move(value))) {}  // NOLINT(google-explicit-constructor)

private:
    static Value checkedArray(Value &&value) {
        if (!value.is_array()) {
            throw type_error("zv: expected an array, found " + detail::kindOf(value.get()));
        }
        return std::move(value);
    }
};

inline Array Value::array() {
    return Array();
}

inline Value ValueView::clone() const {
    ZV_value *copy = ZV_copy(value_);
    if (copy == nullptr && errno == EINVAL) {
        throw type_error("zv: " + place() + "a tree holding an object cannot be copied");
    }
    return Value(copy);
}

namespace detail {

// A Value for what the building calls take.
template <typename T>
Value made(T &&value) {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return Value::boolean(value);
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return Value::null();
    } else if constexpr (isArithmetic<U>) {
        return Value::number(value);
    } else {
        return Value::string(std::string_view(value));
    }
}

// One value of an initializer list, made as it is written (a failure
// releases those made before it).
class Element {
public:
    template <typename T, IfScalar<T> = 0>
    // cppcheck-suppress noExplicitConstructor ; written in initializer lists
    Element(T &&value)
        : value_(made(std::forward<T>(value))) {}  // NOLINT(google-explicit-constructor)
    // cppcheck-suppress noExplicitConstructor ; written in initializer lists
    Element(Value &&value) noexcept
        : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

    // The value, once (initializer lists hand out const elements).
    [[nodiscard]] Value take() const noexcept { return std::move(value_); }

private:
    mutable Value value_;
};

// One member of Value::object: a key and its value.
struct Member {
    std::string_view key;
    Element value;
};

}  // namespace detail

// A JSON list of values, as an initializer list (zv::list{"a", 1, true}):
// an array of elements (the empty key, instance ZV_JSON_ELEMENT), or the
// empty list [] when there are none.
class list : public Value {
public:
    list() : Value(Value::list()) {}
    list(std::initializer_list<detail::Element> elements) : Value(Value::list()) {
        for (const detail::Element &element : elements) {
            push_back(element.take());
        }
    }
};

inline Array Value::object(std::initializer_list<detail::Member> members) {
    Array tree;
    for (const detail::Member &member : members) {
        tree.append(member.key, member.value.take());
    }
    return tree;
}

inline ValueRef ValueRef::handle(const ValueView &found) {
    return {const_cast<ZV_value *>(found.get()),  // NOLINT(cppcoreguidelines-pro-type-const-cast)
            treeRootOf(found), heldByOf(found)};
}

inline void ValueRef::set(std::string_view key, Value &&value) {
    const std::string copy = detail::terminated(key, "a key");
    ZV_value *target = array();
    if (ZV_setItem(target, copy.c_str(), value.get()) != 0) {
        throw std::bad_alloc();
    }
    (void)value.release();  // the array owns it now
}

inline void ValueRef::append(const char *key, Value &&value) {
    ZV_value *target = array();
    ZV_item *made = detail::checked(ZV_arrayItem(key, 0, value.get()));
    (void)ZV_addItem(target, made);  // an array: it cannot refuse
    (void)value.release();           // the item owns it now
}

inline void ValueRef::push_back(Value &&value) {
    if (detail::isEmptyList(get()) && heldBy() != nullptr) {
        Array elements;
        elements.push_back(std::move(value));
        // An item's value may be put in place by the caller (zelqavalue.h).
        auto *holder =
            const_cast<ZV_item *>(heldBy());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        ZV_value *empty = holder->value;
        holder->value = elements.release();
        replaceValue(holder->value);
        (void)ZVDestroy(empty);
        return;
    }
    ZV_value *target = array();
    ZV_item *element = detail::checked(ZV_arrayItem("", 0, value.get()));
    element->instance = ZV_JSON_ELEMENT;
    (void)ZV_addItem(target, element);
    (void)value.release();
}

inline void Value::push_back(Value &&value) {
    if (detail::isEmptyList(get())) {
        Array elements;
        elements.push_back(std::move(value));
        *this = std::move(elements);
        return;
    }
    ref().push_back(std::move(value));
}

template <typename T, detail::IfScalar<T> >
void Value::push_back(T &&value) {
    push_back(detail::made(std::forward<T>(value)));
}
template <typename T, detail::IfScalar<T> >
void ValueRef::append(std::string_view key, T &&value) {
    append(key, detail::made(std::forward<T>(value)));
}
template <typename T, detail::IfScalar<T> >
void ValueRef::push_back(T &&value) {
    push_back(detail::made(std::forward<T>(value)));
}
template <typename T, detail::IfScalar<T> >
void ValueRef::set(std::string_view key, T &&value) {
    set(key, detail::made(std::forward<T>(value)));
}
template <typename T, detail::IfScalar<T> >
void ValueRef::set_path(std::string_view path, T &&value) {
    set_path(path, detail::made(std::forward<T>(value)));
}

namespace detail {

// ZV_setPath and ZV_delPath for the owners and handles alike.
inline void setPath(ZV_value *root, std::string_view path, Value &&value) {
    const std::string given = terminated(path, "a path");
    if (given.empty()) {
        throw std::invalid_argument("zv: set_path cannot replace the root");
    }
    const int status = ZV_setPath(root, given.c_str(), value.get());
    if (status == ENOMEM) {
        throw std::bad_alloc();
    }
    if (status == EINVAL) {
        throw std::invalid_argument("zv: malformed path '" + given + "'");
    }
    if (status != 0) {
        throw std::out_of_range("zv: path '" + given + "' names no item and no place for one");
    }
    (void)value.release();  // the tree owns it now
}

inline bool erasePath(ZV_value *root, std::string_view path) {
    const std::string given = terminated(path, "a path");
    if (given.empty()) {
        throw std::invalid_argument("zv: erase_path cannot remove the root");
    }
    const int status = ZV_delPath(root, given.c_str());
    if (status == EINVAL) {
        throw std::invalid_argument("zv: malformed path '" + given + "'");
    }
    return status == 0;
}

}  // namespace detail

inline void ValueRef::set_path(std::string_view path, Value &&value) {
    detail::setPath(changeable(), path, std::move(value));
}
inline bool ValueRef::erase_path(std::string_view path) {
    return detail::erasePath(changeable(), path);
}

inline void ValueView::write_file(const std::filesystem::path &path,
                                  const ZV_writeOptions &options) const {
    FILE *stream = std::fopen(path.c_str(), "wb");
    if (stream == nullptr) {
        throw std::system_error(errno, std::generic_category(), "zv: cannot open " + path.string());
    }
    int failed = 0;  // the errno of a failed write
    detail::Writer writer{[stream, &failed](const char *bytes, std::size_t length) {
        if (std::fwrite(bytes, 1, length, stream) == length) {
            return true;
        }
        failed = errno != 0 ? errno : EIO;
        return false;
    }};
    try {
        (void)writer.run(value_, &options);
    } catch (...) {
        (void)std::fclose(stream);
        throw;
    }
    if (std::fclose(stream) != 0 && failed == 0) {
        failed = errno != 0 ? errno : EIO;
    }
    if (failed != 0) {
        throw std::system_error(failed, std::generic_category(),
                                "zv: cannot write " + path.string());
    }
}

// Where each value and item of a tree began in the text it was read from
// (the readers below given a Positions), counted as parse_error counts.
struct Position {
    std::size_t offset;
    std::uint32_t line;
    std::uint32_t column;
};
struct Positions {
    std::unordered_map<const ZV_value *, Position> values;
    std::unordered_map<const ZV_item *, Position> items;

    // Where value or item began; out_of_range when it was not read into
    // this map.
    [[nodiscard]] Position of(const ValueView &value) const { return values.at(value.get()); }
    [[nodiscard]] Position of(const Item &item) const { return items.at(item.get()); }
};

namespace detail {

struct PositionSink {
    Positions &positions;
    std::exception_ptr failure;

    static int tell(void *context, const ZV_value *value, const ZV_item *item,
                    const ZV_position *where) {
        auto *self = static_cast<PositionSink *>(context);
        try {
            const Position position{where->offset, where->line, where->column};
            if (item != nullptr) {
                self->positions.items[item] = position;
            } else {
                self->positions.values[value] = position;
            }
            return 0;
        } catch (...) {
            self->failure = std::current_exception();
            return ECANCELED;
        }
    }
};

// Flags the C readers do not know: refused before anything is read.
inline void checkReadOptions(const ZV_readOptions &options) {
    if ((options.flags & ~std::uint32_t{ZV_READ_KNOWN_FLAGS}) != 0) {
        throw std::invalid_argument("zv: unknown read option flags");
    }
}

// What a failed read throws: bad_alloc, parse_error, or system_error for
// the source's own failure.
[[noreturn]] inline void throwReadFailure(int status, const ZV_parseError &error,
                                          bool sourceFailed) {
    if (status == ENOMEM) {
        throw std::bad_alloc();
    }
    if (sourceFailed) {
        throw std::system_error(status, std::generic_category(), "zv: reading failed");
    }
    if (error.line == 0) {  // the options were refused, not the text
        throw std::invalid_argument("zv: read options out of range");
    }
    throw parse_error(error);
}

// Every tree read: read(options, error) runs one C reader and says whether
// its source failed; positions (when not null) are cleared and filled.
template <typename Read>
Value readTree(Read &&read, const read_options &given, Positions *positions) {
    ZV_readOptions options = given;
    checkReadOptions(options);
    std::optional<PositionSink> sink;
    if (positions != nullptr) {
        positions->values.clear();
        positions->items.clear();
        sink.emplace(PositionSink{*positions, nullptr});
        options.onPosition = PositionSink::tell;
        options.positionContext = &*sink;
    }
    ZV_parseError error{};
    bool sourceFailed = false;
    ZV_value *value = read(&options, &error, sourceFailed);
    if (value == nullptr) {
        const int status = errno;
        if (positions != nullptr) {
            positions->values.clear();
            positions->items.clear();
            if (sink->failure) {
                std::rethrow_exception(sink->failure);
            }
        }
        throwReadFailure(status, error, sourceFailed);
    }
    return Value(value);
}

inline Value parseText(std::string_view text, const read_options &options, Positions *positions) {
    return readTree(
        [text](const ZV_readOptions *o, ZV_parseError *error, bool &) {
            // length 0 means "measure the text", so an empty text is handed over as "".
            return ZV_parseXmlStrWith(text.empty() ? "" : text.data(), text.size(), o, error);
        },
        options, positions);
}

struct StreamSource {
    std::istream &in;
    bool failed = false;

    static int read(void *context, char *buffer, std::size_t capacity, std::size_t *length) {
        auto *self = static_cast<StreamSource *>(context);
        try {
            self->in.read(buffer, static_cast<std::streamsize>(capacity));
            *length = static_cast<std::size_t>(self->in.gcount());
            if (self->in.bad()) {
                self->failed = true;
                return EIO;
            }
            return 0;
        } catch (...) {  // a stream that throws: at its end, or on failure
            *length = static_cast<std::size_t>(self->in.gcount());
            if (!self->in.bad()) {
                return 0;
            }
            self->failed = true;
            return EIO;
        }
    }
};

inline Value parseStream(std::istream &in, const read_options &options, Positions *positions) {
    return readTree(
        [&in](const ZV_readOptions *o, ZV_parseError *error, bool &sourceFailed) {
            StreamSource source{in};
            ZV_value *value = ZV_readXmlWith(StreamSource::read, &source, o, error);
            sourceFailed = source.failed;
            return value;
        },
        options, positions);
}

// Opens path and reads it with readFile(stream, options, error), closing
// it however reading ends.
template <typename ReadFile>
Value parseFileWith(const std::filesystem::path &path, const read_options &options,
                    Positions *positions, ReadFile readFile) {
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        throw std::system_error(errno, std::generic_category(), "zv: cannot open " + path.string());
    }
    struct Closer {  // closes the stream however reading ends
        FILE *stream;
        ~Closer() { (void)std::fclose(stream); }
    } closer{stream};
    return readTree(
        [stream, &readFile](const ZV_readOptions *o, ZV_parseError *error, bool &sourceFailed) {
            ZV_value *value = readFile(stream, o, error);
            sourceFailed = value == nullptr && std::ferror(stream) != 0;
            return value;
        },
        options, positions);
}

inline Value parseFile(const std::filesystem::path &path, const read_options &options,
                       Positions *positions) {
    return parseFileWith(path, options, positions, ZV_readXmlFileWith);
}

}  // namespace detail

// Reads one value in the XML text form, as options say: parse_error when
// text is not it (or crosses a limit), std::invalid_argument for unknown
// option flags.
[[nodiscard]] inline Value parse(std::string_view text, read_options options = {}) {
    return detail::parseText(text, options, nullptr);
}

// Reads one value from a stream, to its end, through a window (the text is
// never held whole): parse_error for text that is not the form,
// std::system_error (EIO) when the stream fails.
[[nodiscard]] inline Value parse(std::istream &in, read_options options = {}) {
    return detail::parseStream(in, options, nullptr);
}

// Reads one value from a file: std::system_error (with the errno) when it
// cannot be opened or read, parse_error for text that is not the form.
[[nodiscard]] inline Value parse_file(const std::filesystem::path &path,
                                      read_options options = {}) {
    return detail::parseFile(path, options, nullptr);
}

// The same three, filling positions (cleared first; cleared again when
// reading fails) with where each value and item of the tree began.
[[nodiscard]] inline Value parse(std::string_view text, Positions &positions,
                                 read_options options = {}) {
    return detail::parseText(text, options, &positions);
}
[[nodiscard]] inline Value parse(std::istream &in, Positions &positions,
                                 read_options options = {}) {
    return detail::parseStream(in, options, &positions);
}
[[nodiscard]] inline Value parse_file(const std::filesystem::path &path, Positions &positions,
                                      read_options options = {}) {
    return detail::parseFile(path, options, &positions);
}

namespace detail {

// Whether handler, called with a const Arg &, returns void or bool.
template <typename Handler, typename Arg, typename = void>
struct HandlerCheck : std::false_type {};
template <typename Handler, typename Arg>
struct HandlerCheck<Handler, Arg, std::void_t<std::invoke_result_t<Handler &, const Arg &> > > {
    using Result = std::invoke_result_t<Handler &, const Arg &>;
    static constexpr bool value =
        std::is_void_v<Result> ||
        std::is_same_v<std::remove_cv_t<std::remove_reference_t<Result> >, bool>;
};

// Calls handler with what; false when it returned false (stop).
template <typename Handler, typename Arg>
bool callHandler(Handler &handler, const Arg &what) {
    if constexpr (std::is_void_v<std::invoke_result_t<Handler &, const Arg &> >) {
        handler(what);
        return true;
    } else {
        return static_cast<bool>(handler(what));
    }
}

}  // namespace detail

// One difference found by zv::diff. The path is its own; before and after
// are views into the two trees compared, valid while those trees live and
// the values they show are neither changed nor removed (copies are not
// taken: a tree holding an object has none, and a walk stays linear).
struct Difference {
    enum Kind : std::uint32_t {
        added = ZV_DIFF_ADDED,
        removed = ZV_DIFF_REMOVED,
        changed = ZV_DIFF_CHANGED,
        reordered = ZV_DIFF_REORDERED
    };
    Kind kind;
    std::string path;                 // in both trees; "" is the root
    std::optional<ValueView> before;  // in a; none when added
    std::optional<ValueView> after;   // in b; none when removed
};

// Whether Handler takes a const Difference & (or const Event &) and
// returns void or bool, as zv::diff and zv::read_events want.
template <typename Handler>
inline constexpr bool is_difference_handler_v = detail::HandlerCheck<Handler, Difference>::value;

namespace detail {

template <typename Handler>
struct DifferenceSink {
    static constexpr int kStopped = -1;
    Handler &handler;
    std::exception_ptr failure;

    static int call(void *context, std::uint32_t kind, const char *path, const ZV_value *before,
                    const ZV_value *after) {
        auto *self = static_cast<DifferenceSink *>(context);
        try {
            const auto view = [](const ZV_value *value) {
                return value != nullptr ? std::optional<ValueView>(ValueView(value)) : std::nullopt;
            };
            const Difference seen{static_cast<Difference::Kind>(kind), path, view(before),
                                  view(after)};
            return callHandler(self->handler, seen) ? 0 : kStopped;
        } catch (...) {
            self->failure = std::current_exception();
            return ECANCELED;
        }
    }
};

}  // namespace detail

// Hands each difference between a and b to handler (ZV_diff), in a's order
// and then, per array, b's items that a lacks. handler returns void, or
// bool: false stops the walk. Returns true when the walk ended, false when
// handler stopped it; what handler throws comes out; bad_alloc when the
// walk's blocks are refused.
template <typename Handler>
bool diff(const ValueView &a, const ValueView &b, Handler &&handler) {
    using Sink = detail::DifferenceSink<std::remove_reference_t<Handler> >;
    static_assert(is_difference_handler_v<std::remove_reference_t<Handler> >,
                  "zv::diff: the handler takes a const zv::Difference & and returns void or bool "
                  "(false stops)");
    Sink sink{handler, nullptr};
    const int status = ZV_diff(a.get(), b.get(), Sink::call, &sink);
    if (sink.failure) {
        std::rethrow_exception(sink.failure);
    }
    if (status == ENOMEM) {
        throw std::bad_alloc();
    }
    return status != Sink::kStopped;
}

// Every difference between a and b, in the handler form's order; each
// views a and b (see Difference), so the two must outlive the list: a
// temporary owner for either does not compile.
[[nodiscard]] inline std::vector<Difference> diff(const ValueView &a, const ValueView &b) {
    std::vector<Difference> found;
    (void)diff(a, b, [&found](const Difference &d) { found.push_back(d); });
    return found;
}
std::vector<Difference> diff(const Value &&a, const ValueView &b) = delete;
std::vector<Difference> diff(const ValueView &a, const Value &&b) = delete;
std::vector<Difference> diff(const Value &&a, const Value &&b) = delete;

// "added", "removed", "changed", "reordered" (a kind this header does not know: its
// number).
inline std::ostream &operator<<(std::ostream &out, Difference::Kind kind) {
    switch (kind) {
        case Difference::added:
            return out << "added";
        case Difference::removed:
            return out << "removed";
        case Difference::changed:
            return out << "changed";
        case Difference::reordered:
            return out << "reordered";
    }
    return out << "difference " << static_cast<std::uint32_t>(kind);
}

// One line, as zv diff prints it: "+ PATH: AFTER", "- PATH: BEFORE" or
// "~ PATH: BEFORE -> AFTER", values in their compact text form, or "^ PATH:
// items in another order" (ZV_DIFF_REORDERED), the root as
// "(root)", an object as "(no text form)"; another kind as its name.
inline std::ostream &operator<<(std::ostream &out, const Difference &difference) {
    const auto show = [&out](const std::optional<ValueView> &value) {
        if (!value) {
            out << "(none)";
        } else if (value->type() == Type::object) {
            out << "(no text form)";
        } else {
            out << *value;
        }
    };
    switch (difference.kind) {
        case Difference::added:
            out << "+ ";
            break;
        case Difference::removed:
            out << "- ";
            break;
        case Difference::changed:
            out << "~ ";
            break;
        case Difference::reordered:
            out << "^ ";
            break;
        default:
            out << difference.kind << ' ';
            break;
    }
    out << (difference.path.empty() ? std::string_view("(root)") : difference.path) << ": ";
    if (difference.kind == Difference::reordered) {
        out << "items in another order";
    } else if (difference.kind == Difference::added) {
        show(difference.after);
    } else if (difference.kind == Difference::removed) {
        show(difference.before);
    } else {
        show(difference.before);
        out << " -> ";
        show(difference.after);
    }
    return out;
}

// One event of read_events: views valid during the handler's call.
struct Event {
    enum Kind : std::uint32_t {
        array_start = ZV_EVENT_ARRAY_START,
        array_end = ZV_EVENT_ARRAY_END,
        item = ZV_EVENT_ITEM,
        item_end = ZV_EVENT_ITEM_END,
        number = ZV_EVENT_NUMBER,
        string = ZV_EVENT_STRING
    };
    Kind kind;
    std::string_view key;    // item
    std::int32_t instance;   // item
    std::string_view label;  // string
    std::string_view text;   // number, string
    std::size_t offset;      // where its tag begins, counted as parse_error counts
    std::uint32_t line;
    std::uint32_t column;
};

template <typename Handler>
inline constexpr bool is_event_handler_v = detail::HandlerCheck<Handler, Event>::value;

// The enumerator's name ("array_start", ..., "string"; another: its number).
inline std::ostream &operator<<(std::ostream &out, Event::Kind kind) {
    switch (kind) {
        case Event::array_start:
            return out << "array_start";
        case Event::array_end:
            return out << "array_end";
        case Event::item:
            return out << "item";
        case Event::item_end:
            return out << "item_end";
        case Event::number:
            return out << "number";
        case Event::string:
            return out << "string";
    }
    return out << "event " << static_cast<std::uint32_t>(kind);
}

namespace detail {

// Calls the handler for each event; what it throws is kept, reading stops,
// and it is rethrown once the C code has cleaned up.
template <typename Handler>
struct EventSink {
    static constexpr int kStopped = -1;
    static constexpr int kThrew = -2;
    Handler &handler;
    std::exception_ptr failure;

    static std::string_view view(const char *bytes, std::size_t length) {
        return bytes == nullptr ? std::string_view() : std::string_view(bytes, length);
    }

    static int call(void *context, const ZV_event *event) {
        auto *self = static_cast<EventSink *>(context);
        const Event seen{static_cast<Event::Kind>(event->kind),
                         view(event->key, event->keyLength),
                         event->instance,
                         view(event->label, event->labelLength),
                         view(event->text, event->textLength),
                         event->offset,
                         event->line,
                         event->column};
        try {
            return callHandler(self->handler, seen) ? 0 : kStopped;
        } catch (...) {
            self->failure = std::current_exception();
            return kThrew;
        }
    }

    // true: read to the end; false: the handler stopped it.
    bool finish(int status, const ZV_parseError &error, bool sourceFailed) {
        if (status == kThrew) {
            std::rethrow_exception(failure);
        }
        if (status == kStopped) {
            return false;
        }
        if (status != 0) {
            throwReadFailure(status, error, sourceFailed);
        }
        return true;
    }
};

template <typename Handler>
constexpr void checkEventHandler() {
    static_assert(is_event_handler_v<Handler>,
                  "zv::read_events: the handler takes a const zv::Event & and returns void or "
                  "bool (false stops)");
}

}  // namespace detail

// Reads text without building a tree, handing each value to handler as an
// Event (ZV_parseXmlEvents). handler returns void, or bool: false stops
// reading. Returns true when the whole text was read, false when the handler
// stopped it; throws what parse throws (after the events before the fault),
// and what handler throws.
template <typename Handler>
bool read_events(std::string_view text, Handler &&handler, read_options options = {}) {
    using Sink = detail::EventSink<std::remove_reference_t<Handler> >;
    detail::checkEventHandler<std::remove_reference_t<Handler> >();
    detail::checkReadOptions(options);
    Sink sink{handler, nullptr};
    ZV_parseError error{};
    const int status =
        ZV_parseXmlEvents(text.empty() ? "" : text.data(), text.size(),
                          &static_cast<const ZV_readOptions &>(options), Sink::call, &sink, &error);
    return sink.finish(status, error, false);
}

// read_events over a stream, to its end (or until the handler stops it).
template <typename Handler>
bool read_events(std::istream &in, Handler &&handler, read_options options = {}) {
    using Sink = detail::EventSink<std::remove_reference_t<Handler> >;
    detail::checkEventHandler<std::remove_reference_t<Handler> >();
    detail::checkReadOptions(options);
    Sink sink{handler, nullptr};
    detail::StreamSource source{in};
    ZV_parseError error{};
    const int status =
        ZV_readXmlEvents(detail::StreamSource::read, &source,
                         &static_cast<const ZV_readOptions &>(options), Sink::call, &sink, &error);
    return sink.finish(status, error, source.failed);
}

// Sends creation notices to hook (nullptr: nowhere) while it lives, then
// puts back the hook that was installed before. Same thread rule as
// ZV_setNoticeHook.
class NoticeScope {
public:
    explicit NoticeScope(ZV_noticeHook hook = nullptr, void *context = nullptr) noexcept
        : previous_(ZV_getNoticeHook(&previousContext_)) {
        ZV_setNoticeHook(hook, context);
    }
    NoticeScope(const NoticeScope &) = delete;
    NoticeScope &operator=(const NoticeScope &) = delete;
    ~NoticeScope() { ZV_setNoticeHook(previous_, previousContext_); }

private:
    void *previousContext_ = nullptr;
    ZV_noticeHook previous_;
};

// ---- JSON: the two mappings of zelqavalue.h (ZV_JSON_PLAIN, ZV_JSON_EXACT) ----

enum class json_mapping : std::uint32_t { plain = ZV_JSON_PLAIN, exact = ZV_JSON_EXACT };

// What a tree the mapping cannot show throws: what() "zv: at 'PATH': why",
// with the fault (the item, its path) kept.
class json_error : public std::invalid_argument {
public:
    explicit json_error(const ZV_jsonFault &fault)
        : std::invalid_argument(std::string("zv: at '") + fault.path + "': " + fault.message),
          fault_(fault) {}
    [[nodiscard]] const ZV_jsonFault &fault() const noexcept { return fault_; }
    [[nodiscard]] const char *path() const noexcept { return fault_.path; }

private:
    ZV_jsonFault fault_;
};

// The JSON of value in mapping, compact, or indented as options say
// (ZV_toJsonStr): json_error for a tree the mapping refuses, bad_alloc,
// invalid_argument for options out of range.
[[nodiscard]] inline std::string to_json(const ValueView &value,
                                         json_mapping mapping = json_mapping::plain,
                                         const ZV_writeOptions &options = {}) {
    ZV_jsonFault fault{};
    char *text = ZV_toJsonStr(value.get(), static_cast<std::uint32_t>(mapping), &options, &fault);
    if (text == nullptr) {
        if (errno == ENOMEM) {
            throw std::bad_alloc();
        }
        if (fault.message[0] == '\0') {
            throw std::invalid_argument("zv: write options out of range");
        }
        throw json_error(fault);
    }
    std::string json(text);
    ZV_releaseText(text);
    return json;
}
[[nodiscard]] inline std::string to_json(const Value &value,
                                         json_mapping mapping = json_mapping::plain,
                                         const ZV_writeOptions &options = {}) {
    return to_json(ValueView(value.get()), mapping, options);
}

// Streams the JSON of value (ZV_writeJson), throwing as the string form
// does; the stream's state tells whether it was written. A tree refused
// part way has had its earlier bytes written (write to a string first for
// all or nothing).
inline void to_json(std::ostream &out, const ValueView &value,
                    json_mapping mapping = json_mapping::plain,
                    const ZV_writeOptions &options = {}) {
    ZV_jsonFault fault{};
    detail::Writer writer{[&out](const char *bytes, std::size_t length) {
        out.write(bytes, static_cast<std::streamsize>(length));
        return static_cast<bool>(out);
    }};
    const int status = ZV_writeJson(value.get(), static_cast<std::uint32_t>(mapping), &options,
                                    decltype(writer)::write, &writer, &fault);
    writer.rethrow(status);
    if (status == EINVAL || status == EILSEQ) {
        if (fault.message[0] == '\0') {
            throw std::invalid_argument("zv: write options out of range");
        }
        throw json_error(fault);
    }
}
inline void to_json(std::ostream &out, const Value &value,
                    json_mapping mapping = json_mapping::plain,
                    const ZV_writeOptions &options = {}) {
    to_json(out, ValueView(value.get()), mapping, options);
}

// Reads one JSON text in mapping, as options say (zv::read_options, as
// every reader takes them): parse_error when it is not JSON (or crosses a
// limit), std::invalid_argument for unknown option flags, bad_alloc.
[[nodiscard]] inline Value parse_json(std::string_view text,
                                      json_mapping mapping = json_mapping::plain,
                                      read_options options = {}) {
    return detail::readTree(
        [text, mapping](const ZV_readOptions *o, ZV_parseError *error, bool &) {
            // length 0 means "measure the text", so an empty text is handed over as "".
            return ZV_parseJsonStr(text.empty() ? "" : text.data(), text.size(),
                                   static_cast<std::uint32_t>(mapping), o, error);
        },
        options, nullptr);
}
[[nodiscard]] inline Value parse_json(std::string_view text, const read_options &options) {
    return parse_json(text, json_mapping::plain, options);
}

// From a stream, to its end, through a window: std::system_error (EIO)
// when the stream fails.
[[nodiscard]] inline Value parse_json(std::istream &in, json_mapping mapping = json_mapping::plain,
                                      read_options options = {}) {
    return detail::readTree(
        [&in, mapping](const ZV_readOptions *o, ZV_parseError *error, bool &sourceFailed) {
            detail::StreamSource source{in};
            ZV_value *value = ZV_readJson(detail::StreamSource::read, &source,
                                          static_cast<std::uint32_t>(mapping), o, error);
            sourceFailed = source.failed;
            return value;
        },
        options, nullptr);
}
[[nodiscard]] inline Value parse_json(std::istream &in, const read_options &options) {
    return parse_json(in, json_mapping::plain, options);
}

// From a file: std::system_error (with the errno) when it cannot be opened
// or read.
[[nodiscard]] inline Value parse_json_file(const std::filesystem::path &path,
                                           json_mapping mapping = json_mapping::plain,
                                           read_options options = {}) {
    return detail::parseFileWith(
        path, options, nullptr,
        [mapping](FILE *stream, const ZV_readOptions *o, ZV_parseError *error) {
            return ZV_readJsonFile(stream, static_cast<std::uint32_t>(mapping), o, error);
        });
}
[[nodiscard]] inline Value parse_json_file(const std::filesystem::path &path,
                                           const read_options &options) {
    return parse_json_file(path, json_mapping::plain, options);
}

}  // namespace zv

#endif  // C++17
