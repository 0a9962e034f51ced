// zelqavalue for C++: value semantics and exceptions over the C interface.
//
//   zv::Array order = zv::Value::array();
//   order.append("id", zv::Value::number(7));
//   order.append("who", zv::Value::string("Ada & co"));
//   std::string xml = order.to_xml();
//   zv::Value again = zv::parse(xml, zv::read_options{}.strict());  // zv::parse_error
//   for (auto item : again.items()) { item.key(); item.value().text(); }
//   for (const zv::Difference &d : zv::diff(order, again)) { std::cout << d << '\n'; }
//
// Header-only, C++17 or later. zv::Value owns one tree and is move-only; views
// (ValueView, ArrayRef, Item) borrow from a tree and stay valid while it
// does. An owner is a view of its own tree: every member of ValueView is
// one of Value's, and a Value (or Array) goes wherever a view is taken, as it
// stands. Only an owner that is about to vanish does not make a view that is
// kept (a ValueView from a temporary Value does not compile). Allocation
// failure throws std::bad_alloc, a wrong kind zv::type_error; no exception
// leaves anything allocated behind. The thread rules are the C interface's.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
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
class ArrayRef;
class Items;
class Value;

namespace detail {

template <typename T>
T *checked(T *made) {
    if (made == nullptr) {
        throw std::bad_alloc();
    }
    return made;
}

inline void expect(const ZV_value *value, ZV_type type, const char *what) {
    if (value->type != type) {
        throw type_error(what);
    }
}

// Collects ZV_writeXml's pieces; an exception stops the writing and is
// rethrown once the C code has cleaned up.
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
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (status == ENOMEM) {
            throw std::bad_alloc();
        }
        if (status == EILSEQ) {
            throw std::invalid_argument("zv: a key, label or text is not XML characters in UTF-8");
        }
        if (status == EINVAL) {
            throw type_error("zv: an object has no XML text form");
        }
        return status;
    }
};

// One item of an array, seen from a range-for.
class ItemIterator;

// Throws for a getter's nonzero status.
inline void expectNumber(int status) {
    if (status == ERANGE) {
        throw std::range_error("zv: the number does not fit the type asked for");
    }
    if (status != 0) {
        throw type_error("zv: not a number");
    }
}

// The arithmetic types a number is made from and read as (bool is neither).
template <typename T>
inline constexpr bool isArithmetic =
    std::is_arithmetic_v<T> && !std::is_same_v<std::remove_cv_t<T>, bool>;
template <typename T>
using IfArithmetic = std::enable_if_t<isArithmetic<T>, int>;

}  // namespace detail

// A borrowed look at a value in some tree.
class ValueView {
public:
    explicit ValueView(const ZV_value *value) noexcept : value_(value) {}
    // A view kept of an owner that is about to go would dangle at once.
    ValueView(const Value &&) = delete;

    [[nodiscard]] Type type() const noexcept { return static_cast<Type>(value_->type); }
    [[nodiscard]] bool is_number() const noexcept { return value_->type == ZV_NUMERIC; }
    [[nodiscard]] bool is_string() const noexcept { return value_->type == ZV_STRING; }
    [[nodiscard]] bool is_array() const noexcept { return value_->type == ZV_ARRAY; }

    // The text of a number ("%d" / "%f") or of a string (all its bytes).
    [[nodiscard]] std::string_view text() const {
        if (value_->type == ZV_NUMERIC) {
            return static_cast<const char *>(value_->data);
        }
        detail::expect(value_, ZV_STRING,
                       "zv: text() of a value that is neither number nor string");
        const auto *string = static_cast<const ZV_stringData *>(value_->data);
        return {string->text, static_cast<std::size_t>(string->len)};
    }

    // A string's label, "<lang>:<encoding>".
    [[nodiscard]] std::string_view label() const {
        detail::expect(value_, ZV_STRING, "zv: label() of a value that is not a string");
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

    // A number as an int64_t or a double, exactly (ZV_getInt64, ZV_getDouble):
    // type_error for another kind, std::range_error when it does not fit.
    [[nodiscard]] std::int64_t as_int64() const {
        std::int64_t out = 0;
        detail::expectNumber(ZV_getInt64(value_, &out));
        return out;
    }
    [[nodiscard]] double as_double() const {
        double out = 0;
        detail::expectNumber(ZV_getDouble(value_, &out));
        return out;
    }

    // A number as any arithmetic T: whole numbers for integer types (range_error
    // when T cannot hold the value), the nearest double for floating types.
    template <typename T, detail::IfArithmetic<T> = 0>
    [[nodiscard]] T as() const {
        if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(as_double());
        } else if constexpr (std::is_unsigned_v<T>) {
            std::int64_t whole = 0;
            const int status = ZV_getInt64(value_, &whole);
            if (status == ERANGE && value_->type == ZV_NUMERIC) {
                return unsignedBeyondInt64<T>();
            }
            detail::expectNumber(status);
            if (whole < 0 || static_cast<std::uint64_t>(whole) > std::numeric_limits<T>::max()) {
                throw std::range_error("zv: the number does not fit the type asked for");
            }
            return static_cast<T>(whole);
        } else {
            const std::int64_t whole = as_int64();
            if (whole < std::numeric_limits<T>::min() || whole > std::numeric_limits<T>::max()) {
                throw std::range_error("zv: the number does not fit the type asked for");
            }
            return static_cast<T>(whole);
        }
    }

    // The items of an array (type_error for other kinds).
    [[nodiscard]] Items items() const;

    // The value of the first item with that key, if any.
    [[nodiscard]] std::optional<ValueView> find(std::string_view key) const;

    // The value of the first item with that key, for chained lookups
    // (cfg["server"]["port"].as_int64()): std::out_of_range when there is
    // none, type_error when this is not an array.
    [[nodiscard]] ValueView operator[](std::string_view key) const;
    // The value at a path (zelqavalue.h: "Paths"; "" is this value), or
    // nullopt when there is none; std::invalid_argument for a malformed path.
    [[nodiscard]] std::optional<ValueView> find_path(const std::string &path) const;
    // The same, std::out_of_range when there is none.
    [[nodiscard]] ValueView at_path(const std::string &path) const;
    [[nodiscard]] ValueView at(std::string_view key) const { return (*this)[key]; }

    // The number of items of an array: a walk of its items, O(n) (arrays
    // keep no count).
    [[nodiscard]] std::size_t size() const;

    // Equal trees (ZV_equals).
    friend bool operator==(const ValueView &a, const ValueView &b) {
        return ZV_equals(a.value_, b.value_) == 1;
    }
    friend bool operator!=(const ValueView &a, const ValueView &b) { return !(a == b); }

    [[nodiscard]] const ZV_value *get() const noexcept { return value_; }

protected:
    // The owner and ArrayRef hold trees they may change.
    [[nodiscard]] ZV_value *mutableGet() const noexcept {
        return const_cast<ZV_value *>(value_);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    }
    void rebind(const ZV_value *value) noexcept { value_ = value; }

private:
    // An unsigned T above INT64_MAX, read digit by digit from a whole text.
    template <typename T>
    [[nodiscard]] T unsignedBeyondInt64() const {
        const std::string_view digits = static_cast<const char *>(value_->data);
        T whole = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9' ||
                whole > (std::numeric_limits<T>::max() - static_cast<T>(c - '0')) / 10) {
                throw std::range_error("zv: the number does not fit the type asked for");
            }
            whole = static_cast<T>(whole * 10 + static_cast<T>(c - '0'));
        }
        return whole;
    }

    const ZV_value *value_;
};

// Writes the text form of a value (see ValueView::write).
inline std::ostream &operator<<(std::ostream &out, const ValueView &value) {
    value.write(out);
    return out;
}

// One keyed element of an array.
class Item {
public:
    explicit Item(const ZV_item *item) noexcept : item_(item) {}
    [[nodiscard]] std::string_view key() const noexcept { return item_->key; }
    [[nodiscard]] std::int32_t instance() const noexcept { return item_->instance; }
    [[nodiscard]] ValueView value() const noexcept { return ValueView(item_->value); }
    [[nodiscard]] const ZV_item *get() const noexcept { return item_; }

private:
    const ZV_item *item_;
};

namespace detail {

class ItemIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;

    ItemIterator() noexcept = default;
    explicit ItemIterator(const ZV_item *item) noexcept : item_(item) {}
    Item operator*() const noexcept { return Item(item_); }

    // For it->key(): the item, held by a proxy that lives for the expression.
    struct Arrow {
        Item item;
        const Item *operator->() const noexcept { return &item; }
    };
    Arrow operator->() const noexcept { return Arrow{Item(item_)}; }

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
};

}  // namespace detail

// The items of one array, in order; for range-for.
class Items {
public:
    explicit Items(const ZV_value *array) noexcept
        : first_(static_cast<const ZV_item *>(array->data)) {}
    [[nodiscard]] detail::ItemIterator begin() const noexcept {
        return detail::ItemIterator(first_);
    }
    [[nodiscard]] detail::ItemIterator end() const noexcept { return {}; }
    [[nodiscard]] bool empty() const noexcept { return first_ == nullptr; }
    // Counts the items: O(n).
    [[nodiscard]] std::size_t size() const noexcept {
        return static_cast<std::size_t>(std::distance(begin(), end()));
    }

private:
    const ZV_item *first_;
};

inline Items ValueView::items() const {
    detail::expect(value_, ZV_ARRAY, "zv: items() of a value that is not an array");
    return Items(value_);
}

inline std::optional<ValueView> ValueView::find(std::string_view key) const {
    detail::expect(value_, ZV_ARRAY, "zv: find() in a value that is not an array");
    for (Item item : items()) {
        if (item.key() == key) {
            return item.value();
        }
    }
    return std::nullopt;
}

inline ValueView ValueView::operator[](std::string_view key) const {
    const std::optional<ValueView> found = find(key);
    if (!found) {
        throw std::out_of_range("zv: no item with key '" + std::string(key) + "'");
    }
    return *found;
}

inline std::size_t ValueView::size() const {
    return items().size();
}

inline std::optional<ValueView> ValueView::find_path(const std::string &path) const {
    errno = 0;
    const ZV_value *found = ZV_getPath(value_, path.c_str());
    if (found == nullptr) {
        if (errno == EINVAL) {
            throw std::invalid_argument("zv: malformed path '" + path + "'");
        }
        return std::nullopt;
    }
    return ValueView(found);
}

inline ValueView ValueView::at_path(const std::string &path) const {
    const std::optional<ValueView> found = find_path(path);
    if (!found) {
        throw std::out_of_range("zv: nothing at path '" + path + "'");
    }
    return *found;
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

// A borrowed handle on an array in some tree, which it can change; a view
// of that array besides (every member of ValueView).
class ArrayRef : public ValueView {
public:
    explicit ArrayRef(ZV_value *array) : ValueView(array) {
        detail::expect(array, ZV_ARRAY, "zv: not an array");
    }

    // Appends value under key; the array takes it over. Strong guarantee:
    // on bad_alloc the array is unchanged and value still owns its tree.
    // (Keys given zero-terminated are handed to the C interface as they are.)
    void append(const char *key, Value &&value);
    void append(const std::string &key, Value &&value) { append(key.c_str(), std::move(value)); }
    void append(std::string_view key, Value &&value) {
        append(std::string(key).c_str(), std::move(value));
    }

    // Sets the value under key (ZV_setItem): the first item with that key
    // gets value (its old one is released), or a new item is appended.
    // Strong guarantee: on bad_alloc nothing changes and value keeps its tree.
    void set(std::string_view key, Value &&value);

    [[nodiscard]] Items items() const noexcept { return Items(get()); }
    // Counts the items: O(n).
    [[nodiscard]] std::size_t size() const noexcept { return Items(get()).size(); }

    // The array held by the first item with that key, if any and an array.
    [[nodiscard]] std::optional<ArrayRef> find_array(std::string_view key) const {
        for (auto *item = static_cast<ZV_item *>(get()->data); item != nullptr; item = item->next) {
            if (key == item->key) {
                if (item->value->type != ZV_ARRAY) {
                    return std::nullopt;
                }
                return ArrayRef(item->value);
            }
        }
        return std::nullopt;
    }

    // Removes and releases the first item with that key; whether there was one.
    bool remove(std::string_view key) {
        const std::string copy(key);  // the C interface wants a terminated key
        return ZV_delItem(array(), copy.c_str()) == 0;
    }

    // Puts value at path (ZV_setPath): it replaces the value there, or goes
    // into a new item when the path's last segment is a KEY missing from an
    // array that is there. Strong guarantee: on any exception nothing
    // changed and value keeps its tree. std::invalid_argument for a malformed
    // path or "" (the root is not replaced), std::out_of_range when the path
    // names no item and no place for one.
    void set_path(const std::string &path, Value &&value);

    // Removes and releases the item at path (ZV_delPath); whether there was
    // one. std::invalid_argument for a malformed path or "".
    bool erase_path(const std::string &path);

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
    [[nodiscard]] ZV_value *get() const noexcept { return mutableGet(); }

private:
    // The array, for the operations that change it (none on a const ArrayRef).
    ZV_value *array() noexcept { return mutableGet(); }
};

class Array;

// Owns one tree, and is a view of it (every member of ValueView). Move-only;
// destroying it releases the tree.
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

    [[nodiscard]] static Array array();

    // A copy of the whole tree (ZV_copy): type_error when it holds an object.
    [[nodiscard]] Value clone() const {
        ZV_value *copy = ZV_copy(get());
        if (copy == nullptr && errno == EINVAL) {
            throw type_error("zv: a tree holding an object cannot be copied");
        }
        return Value(copy);
    }

    // This value as an array (type_error for other kinds); a const value
    // gives an array that can only be looked at.
    [[nodiscard]] ArrayRef as_array() { return ArrayRef(get()); }
    [[nodiscard]] const ArrayRef as_array() const { return ArrayRef(mutableGet()); }

    // ArrayRef's set_path and erase_path, on this tree; a path below a
    // number or string names nothing (std::out_of_range, false).
    void set_path(const std::string &path, Value &&value);
    bool erase_path(const std::string &path);
    // ArrayRef::merge into this value (type_error when it is not an array).
    void merge(const ValueView &overlay) { as_array().merge(overlay); }

    [[nodiscard]] ValueView view() const noexcept { return *this; }
    [[nodiscard]] const ZV_value *get() const noexcept { return ValueView::get(); }
    [[nodiscard]] ZV_value *get() noexcept { return mutableGet(); }
    // Hands the tree back to the caller, who destroys it with ZVDestroy.
    [[nodiscard]] ZV_value *release() noexcept {
        ZV_value *owned = mutableGet();
        rebind(nullptr);
        return owned;
    }

private:
    void reset() noexcept {
        if (ZV_value *owned = release()) {
            ZVDestroy(owned);
        }
    }
};

// An owned array: the array operations without a check of the kind.
class Array : public Value {
public:
    Array() : Value(ZV_createArray()) {}
    // Takes over a value that holds an array (type_error for other kinds,
    // and then value keeps its tree).
    // cppcheck-suppress noExplicitConstructor ; a Value holding an array converts
    Array(Value &&value)
        : Value(checkedArray(std::move(value))) {}  // NOLINT(google-explicit-constructor)

    void append(const char *key, Value &&value) { ref().append(key, std::move(value)); }
    void append(const std::string &key, Value &&value) { ref().append(key, std::move(value)); }
    void append(std::string_view key, Value &&value) { ref().append(key, std::move(value)); }
    [[nodiscard]] std::optional<ArrayRef> find_array(std::string_view key) {
        return ref().find_array(key);
    }
    bool remove(std::string_view key) { return ref().remove(key); }
    void set(std::string_view key, Value &&value) { ref().set(key, std::move(value)); }
    [[nodiscard]] Items items() const noexcept { return Items(get()); }
    // Counts the items: O(n).
    [[nodiscard]] std::size_t size() const noexcept { return Items(get()).size(); }

private:
    ArrayRef ref() { return ArrayRef(get()); }

    static Value checkedArray(Value &&value) {
        detail::expect(value.get(), ZV_ARRAY, "zv: not an array");
        return std::move(value);
    }
};

inline Array Value::array() {
    return Array();
}

inline void ArrayRef::set(std::string_view key, Value &&value) {
    const std::string copy(key);  // the C interface wants a terminated key
    if (ZV_setItem(array(), copy.c_str(), value.get()) != 0) {
        throw std::bad_alloc();
    }
    (void)value.release();  // the array owns it now
}

inline void ArrayRef::append(const char *key, Value &&value) {
    ZV_item *item = detail::checked(ZV_arrayItem(key, 0, value.get()));
    (void)ZV_addItem(array(), item);  // an array: it cannot refuse
    (void)value.release();            // the item owns it now
}

namespace detail {

// ZV_setPath and ZV_delPath for the owners and ArrayRef alike.
inline void setPath(ZV_value *root, const std::string &path, Value &&value) {
    if (path.empty()) {
        throw std::invalid_argument("zv: set_path cannot replace the root");
    }
    const int status = ZV_setPath(root, path.c_str(), value.get());
    if (status == ENOMEM) {
        throw std::bad_alloc();
    }
    if (status == EINVAL) {
        throw std::invalid_argument("zv: malformed path '" + path + "'");
    }
    if (status != 0) {
        throw std::out_of_range("zv: path '" + path + "' names no item and no place for one");
    }
    (void)value.release();  // the tree owns it now
}

inline bool erasePath(ZV_value *root, const std::string &path) {
    if (path.empty()) {
        throw std::invalid_argument("zv: erase_path cannot remove the root");
    }
    const int status = ZV_delPath(root, path.c_str());
    if (status == EINVAL) {
        throw std::invalid_argument("zv: malformed path '" + path + "'");
    }
    return status == 0;
}

}  // namespace detail

inline void ArrayRef::set_path(const std::string &path, Value &&value) {
    detail::setPath(array(), path, std::move(value));
}
inline bool ArrayRef::erase_path(const std::string &path) {
    return detail::erasePath(array(), path);
}
inline void Value::set_path(const std::string &path, Value &&value) {
    detail::setPath(get(), path, std::move(value));
}
inline bool Value::erase_path(const std::string &path) {
    return detail::erasePath(get(), path);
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

inline Value parseFile(const std::filesystem::path &path, const read_options &options,
                       Positions *positions) {
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        throw std::system_error(errno, std::generic_category(), "zv: cannot open " + path.string());
    }
    struct Closer {  // closes the stream however reading ends
        FILE *stream;
        ~Closer() { (void)std::fclose(stream); }
    } closer{stream};
    return readTree(
        [stream](const ZV_readOptions *o, ZV_parseError *error, bool &sourceFailed) {
            ZV_value *value = ZV_readXmlFileWith(stream, o, error);
            sourceFailed = value == nullptr && std::ferror(stream) != 0;
            return value;
        },
        options, positions);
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
struct HandlerCheck<Handler, Arg, std::void_t<std::invoke_result_t<Handler &, const Arg &>>> {
    using Result = std::invoke_result_t<Handler &, const Arg &>;
    static constexpr bool value =
        std::is_void_v<Result> ||
        std::is_same_v<std::remove_cv_t<std::remove_reference_t<Result>>, bool>;
};

// Calls handler with what; false when it returned false (stop).
template <typename Handler, typename Arg>
bool callHandler(Handler &handler, const Arg &what) {
    if constexpr (std::is_void_v<std::invoke_result_t<Handler &, const Arg &>>) {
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
    using Sink = detail::DifferenceSink<std::remove_reference_t<Handler>>;
    static_assert(is_difference_handler_v<std::remove_reference_t<Handler>>,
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
    using Sink = detail::EventSink<std::remove_reference_t<Handler>>;
    detail::checkEventHandler<std::remove_reference_t<Handler>>();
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
    using Sink = detail::EventSink<std::remove_reference_t<Handler>>;
    detail::checkEventHandler<std::remove_reference_t<Handler>>();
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
[[nodiscard]] inline std::string to_json(ValueView value,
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

// Reads one JSON text in mapping, as options say (nullptr: the defaults);
// parse_error when it is not JSON (or crosses a limit), bad_alloc.
[[nodiscard]] inline Value parse_json(std::string_view text,
                                      json_mapping mapping = json_mapping::plain,
                                      const ZV_readOptions *options = nullptr) {
    ZV_parseError error{};
    // length 0 means "measure the text", so an empty text is handed over as "".
    ZV_value *value = ZV_parseJsonStr(text.empty() ? "" : text.data(), text.size(),
                                      static_cast<std::uint32_t>(mapping), options, &error);
    if (value == nullptr) {
        if (errno == ENOMEM) {
            throw std::bad_alloc();
        }
        if (error.message[0] == '\0') {
            throw std::invalid_argument("zv: read options out of range");
        }
        throw parse_error(error);
    }
    return Value(value);
}

}  // namespace zv
