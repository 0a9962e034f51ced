/*
 * zelqavalue: typed, tree-shaped values in memory, written out as XML text.
 *
 * A value is a number (held as its decimal text), a labelled string, an array
 * of keyed items that nest, or an object that owns one caller-supplied block.
 * Every block the library takes or gives back goes through three hooks
 * (allocate, resize, release) that default to malloc, realloc and free.
 *
 * Ownership in one line: constructors give the caller a value; ZV_arrayItem
 * takes the value over; ZV_addItem hands the item (and its value) to the
 * array; ZVDestroy releases a value with everything below it.
 *
 * Threads, the two rules:
 * - initZV and ZV_setNoticeHook must not run concurrently with any other
 *   call. After them, the library only reads its module state, so distinct
 *   values may be built, written, read and destroyed on several threads at
 *   once (the notice hook is then called concurrently).
 * - One tree may be read by any number of threads at once: every call that
 *   takes it as const only reads it (lookups by key and path, ZV_pathOf,
 *   the getters, ZV_equals, ZV_copy, ZV_diff, every writer with any
 *   options, ZV_checkTree, a merge's overlay, and the C++ views over
 *   them). The one thing a lookup makes, a wide array's key index (see
 *   ZV_getItem), each thread makes privately and publishes with one atomic
 *   compare-and-swap: the first stays, the others release theirs, and every
 *   thread's answer is the same. A call that changes a tree (ZV_addItem,
 *   ZV_delItem, ZV_setItem, ZV_setPath, ZV_delPath, ZV_merge's base,
 *   ZVDestroy, or a write through its records) needs that tree to itself:
 *   no other call on it may run meanwhile.
 *
 * Arguments are not tested for NULL unless a comment says so.
 *
 * Each declaration says what it returns, the errno it sets and who releases
 * what. Statuses are errno numbers, 0 for success; an operation returning a
 * pointer fails with NULL and errno set, but for the constructors the
 * library has always had (ZV_createNumber_int, _fp and _dbl,
 * ZV_createString, ZV_createObject, ZV_createArray, ZV_arrayItem) and
 * ZV_toXmlStr given a value without a text form, which return NULL and set
 * no errno, as they always have (after a refused block errno is what the
 * allocation hook left: ENOMEM from the standard malloc). A value the caller
 * owns is released with ZVDestroy (or handed to an array or item); a text,
 * with ZV_releaseText. initZV and ZVDestroy keep their long-standing names
 * (the others are ZV_ and a verb phrase), ZVDestroy its status (always 0)
 * and ZV_fromXmlStr its name, though it reads no XML.
 *
 * Sections: version; values; set-up; numbers; strings and objects; arrays,
 * items and whole trees; paths; merge and differences; path segments;
 * creation notices; XML writing; checking; XML reading; XML events;
 * libxml2's defaults; JSON.
 */
#ifndef ZELQAVALUE_H
#define ZELQAVALUE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__) || defined(__clang__)
#define ZV_API __attribute__((visibility("default")))
#else
#define ZV_API
#endif

/* ========================================================================
 * Version
 * ======================================================================== */

/* The version of this header; ZV_getVersion tells the linked library's. */
#define ZV_VERSION_MAJOR 0
#define ZV_VERSION_MINOR 1
#define ZV_VERSION_PATCH 0
#define ZV_VERSION_STRING "0.1.0"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The version of the library linked in, as "MAJOR.MINOR.PATCH" (static
 * text); each of major, minor and patch, when not NULL, gets its number.
 * A program built against one header can compare it with ZV_VERSION_*.
 */
ZV_API const char *ZV_getVersion(int *major, int *minor, int *patch);

/* ========================================================================
 * Values: the records every operation takes or returns
 * ======================================================================== */

/* Type tag stored in every value. */
typedef uint32_t ZV_type;
enum { ZV_NUMERIC = 0, ZV_STRING = 1, ZV_ARRAY = 2, ZV_OBJECT = 3 };

/*
 * A value: its type tag and its payload, owned by the value.
 *   ZV_NUMERIC: data is a zero-terminated decimal text: a block of 128 bytes
 *               (larger only when the text needs it) from the constructors;
 *               from the readers and ZV_copy, just the text, right after
 *               the value's record;
 *   ZV_STRING:  data is a ZV_stringData (from the readers and ZV_copy, right
 *               after the value's record, with its label and text);
 *   ZV_ARRAY:   data is the first ZV_item, or NULL while the array is empty;
 *   ZV_OBJECT:  data is the copy of the caller's bytes; its first pointer-sized
 *               word names a block the object owns.
 * Reading type, data and the item links is fine, at any time; arrays are
 * changed only through the operations below. An array keeps private
 * bookkeeping beside its list: its last item and, once a keyed lookup has
 * had to pass more than 24 items, an index from each key to its
 * items. So a caller must not, behind the library's back: change the key
 * of an item that is in an array (its text or the pointer), link or unlink
 * items by writing data or next, or put one item into two arrays. Where
 * the library can tell that the list changed (an append finding the last
 * item no longer last, an unlink finding the item elsewhere) it forgets its
 * bookkeeping and walks; it cannot tell a key changed in place, which
 * lookups may then miss.
 *
 * Memory of read and copied trees: the readers (XML and JSON), ZV_copy of
 * a non-empty array and the copies ZV_merge makes do not take a block per
 * value. They carve their records (arrays, items with their keys, numbers
 * and strings with their texts) from chunks taken through the allocation
 * hook: 512 bytes first (a merge's 128), doubling up to 64 KiB (a record
 * over 16 KiB gets a block of its own). A chunk goes back through
 * the release hook when the last record carved from it is released, so
 * keeping one item of a large read tree (or one value moved elsewhere)
 * keeps its chunk, and with it up to 64 KiB. Such records are released
 * like any other (ZVDestroy, ZV_delItem, ZV_setItem, ZV_destroyItem...),
 * in any order, and records of one chunk may be released on different
 * threads at once (two subtrees of one read tree, each used by one thread);
 * a payload the caller put in place of a carved one (an item's value, a
 * number's data) is released as its own block. What a caller must not do
 * is release a record, key or payload the library made through the hooks
 * directly (free() on a value, item or key of a read or copied tree): they
 * are not blocks.
 */
typedef struct ZV_value {
    ZV_type type;
    void *data;
} ZV_value;

/* Payload of a string: label is "<lang>:<encoding>" (the text form's
 * encoding attribute); text holds len bytes followed by one zero byte. Both
 * are owned by the string. */
typedef struct ZV_stringData {
    char *label;
    int32_t len;
    char *text;
} ZV_stringData;

/* One keyed element of an array. The item owns its key copy and its value;
 * instance is a number it carries (always 0 from ZV_arrayItem, kept by the
 * reader); next is the following item of the same array, or NULL. */
typedef struct ZV_item {
    char *key;
    int32_t instance;
    ZV_value *value;
    struct ZV_item *next;
} ZV_item;

/* ========================================================================
 * Set-up: the allocation hooks and the default names
 * ======================================================================== */

/*
 * Sets the allocation hooks and the default string names. A NULL hook means
 * the standard malloc/realloc/free; a NULL name keeps the current one
 * (initially "utf-8" and "en_EN"). Names are kept by address, not copied: the
 * caller keeps them alive while installed. Calling it is optional (the
 * standard hooks are in place from the start) and may be repeated; blocks are
 * released through whichever hook is installed at the time.
 */
ZV_API void initZV(void *(*xmalloc)(size_t), void *(*xrealloc)(void *, size_t),
                   void (*xfree)(void *), const char *encoding, const char *lang);

/* ========================================================================
 * Numbers: made from C numbers or a checked text; read as int64_t or double
 * ======================================================================== */

/* New numeric value holding the "%d" text of n. Caller owns it; NULL (errno
 * not set) when an allocation fails. */
ZV_API ZV_value *ZV_createNumber_int(int32_t n);

/* New numeric value holding the "%f" text of n (widened to double, six
 * decimals). Caller owns it; NULL (errno not set) when an allocation fails. */
ZV_API ZV_value *ZV_createNumber_fp(float n);

/* New numeric value holding the "%f" text of n (six decimals, so 1e-7 is
 * "0.000000"), complete whatever its length. Caller owns it; NULL (errno not
 * set) when an allocation fails. */
ZV_API ZV_value *ZV_createNumber_dbl(double n);

/* New numeric value holding the decimal text of n (INT64_MIN in full).
 * Caller owns it; NULL with errno ENOMEM when an allocation fails. */
ZV_API ZV_value *ZV_createNumber_int64(int64_t n);

/* New numeric value holding the shortest text that reads back to exactly d
 * ("0.1", "3.141592653589793", "1e-07", "1e+200", "-0"); NaN and infinities
 * as "%f" writes them ("nan", "-nan", "inf", "-inf"). Caller owns it; NULL
 * with errno ENOMEM when an allocation fails. */
ZV_API ZV_value *ZV_createNumber_dblExact(double d);

/*
 * New numeric value holding a copy of len bytes of text (len 0: up to its
 * first zero byte), which must be a number:
 * -?[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?, or nan, -nan, inf, -inf (the
 * grammar the reader applies to numeric text too). Caller owns it; NULL with
 * errno EINVAL (text NULL or not a number, len negative) or ENOMEM.
 */
ZV_API ZV_value *ZV_createNumber_text(const char *text, int32_t len);

/*
 * The number as an int64_t, exactly (integer texts never go through a
 * double): 0 with *out set when it is a whole number within int64_t
 * ("3.000000", "1e3" and "-0" are whole); ERANGE when it is not whole or out
 * of range (NaN and infinities too); EINVAL when number is NULL, not numeric
 * or its text is not a number. *out is written only on success.
 */
ZV_API int ZV_getInt64(const ZV_value *number, int64_t *out);

/*
 * The number as the nearest double (correctly rounded; NaN, infinities and
 * subnormal results included): 0 with *out set; ERANGE when a finite text
 * overflows double's range or underflows to zero though it is not zero
 * ("1e400", "1e-400"); EINVAL as ZV_getInt64. *out only on success.
 */
ZV_API int ZV_getDouble(const ZV_value *number, double *out);

/* ========================================================================
 * Strings and objects
 * ======================================================================== */

/*
 * New string value labelled "<lang>:<encoding>" (NULL for either means the
 * default), holding a copy of len bytes of text (len 0: text up to its first
 * zero byte; zero bytes within len are kept). Hands the creation notice
 * "String created: <text> (<label>)\n" to the notice hook (stdout by
 * default; the text up to its first zero byte). Caller owns the value and
 * keeps the text; NULL (errno not set) when len is negative, a measured text
 * is longer than INT32_MAX bytes or an allocation fails.
 */
ZV_API ZV_value *ZV_createString(const char *lang, const char *encoding, const char *text,
                                 int32_t len);

/*
 * New object value holding a copy of len bytes from src; the first
 * pointer-sized word of the copy names a block (from the release hook's
 * allocator) that the object now owns and releases with it. Caller owns the
 * value; NULL (errno not set) when len is smaller than a pointer or an
 * allocation fails.
 */
ZV_API ZV_value *ZV_createObject(const void *src, int32_t len);

/* ========================================================================
 * Arrays, items and whole trees
 * ZVDestroy, ZV_copy and ZV_equals take a value of any kind; the rest, an
 * array or an item.
 * ======================================================================== */

/* New empty array. Caller owns it; NULL (errno not set) when the allocation
 * fails. */
ZV_API ZV_value *ZV_createArray(void);

/*
 * New item with a copy of key, instance 0, holding value; the second argument
 * is ignored. The item takes value over and belongs to the caller until
 * ZV_addItem. NULL (errno not set) when an allocation fails: value then
 * stays the caller's.
 */
ZV_API ZV_item *ZV_arrayItem(const char *key, intptr_t reserved, ZV_value *value);

/* Releases value and everything it owns (a whole tree, at any depth,
 * without recursion). NULL and a type tag outside 0..3 release nothing.
 * Always returns 0. */
ZV_API int ZVDestroy(ZV_value *value);

/*
 * A new tree equal to value (ZV_equals), every block through the hooks, no
 * creation notices, at any depth without recursion; a non-empty array's
 * copy is carved from chunks, as the readers make them (see ZV_value), a
 * leaf's or an empty array's is one block of its own. Caller owns it. NULL
 * with errno EINVAL when value is NULL or its tree holds an object (whose
 * owned block cannot be copied) or an unknown type tag; ENOMEM when an
 * allocation fails (nothing is leaked). value is only read.
 */
ZV_API ZV_value *ZV_copy(const ZV_value *value);

/*
 * 1 when a and b are equal, else 0: the same type, and byte-equal numeric
 * texts; equal labels and equal len bytes of text for strings; for arrays
 * the same number of items with, pairwise in order, equal keys, equal
 * instance numbers and equal values. An object equals only itself; NULL
 * equals only NULL. Linear in the smaller tree, without recursion. Trees
 * nested deeper than 32 levels need a block for the walk: when it is
 * refused, 0 with errno ENOMEM (errno is otherwise left alone).
 */
ZV_API int ZV_equals(const ZV_value *a, const ZV_value *b);

/*
 * Appends item, with any items already linked after it, to the end of array;
 * the cost is constant plus the length of that chain. The array takes them
 * over. Returns 0, or EINVAL (nothing changes, the item stays the caller's)
 * when array is not an array.
 */
ZV_API int ZV_addItem(ZV_value *array, ZV_item *item);

/*
 * The value of the first item whose key equals key (exact bytes). The value
 * still belongs to the array. NULL with errno set when there is none: EINVAL
 * for a non-array, EBADF for an array without items, ENOENT for a missing key.
 * A lookup that would pass more than 24 items (by key, or a path's #N)
 * makes the array's key index first: one walk, four blocks from the hooks
 * (about 23 bytes an item, and 48 bytes more), released with the array;
 * reading, building and copying make none. From then on lookups by key,
 * ZV_setItem and ZV_delItem take constant time on average (KEY#N: N steps
 * along that key's items), #N constant time until an item is removed (then
 * a walk, until an append finds more items removed than kept, at least 16,
 * and renumbers the index), and the index follows
 * every append, set and removal (appends grow it by half when full). When a
 * block for it is refused, lookups scan the list instead: the result is
 * the same. Making it is safe from several threads at once (see Threads).
 */
ZV_API ZV_value *ZV_getItem(const ZV_value *array, const char *key);

/*
 * Removes the first item whose key equals key and releases it with its value
 * (found as ZV_getItem finds it; with the index, the item before it is known
 * without a walk). Returns 0, ENOENT (no such key, or no items) or EINVAL
 * (not an array).
 */
ZV_API int ZV_delItem(ZV_value *array, const char *key);

/*
 * Sets the value under key: the array takes value over. When an item with
 * that key exists, the first one's value is released and value takes its
 * place (key and instance kept; setting the value already there changes
 * nothing); otherwise a new item (key copied, instance 0) is appended. The
 * lookup is ZV_getItem's; the append itself is O(1). Returns 0; EINVAL
 * (array NULL or not an array, key or value NULL) or ENOMEM: then nothing
 * changes and value stays the caller's.
 */
ZV_API int ZV_setItem(ZV_value *array, const char *key, ZV_value *value);

/* Releases an item that is in no array (never appended, or refused by
 * ZV_addItem), with its key copy and value. Its next link is not followed.
 * NULL does nothing. */
ZV_API void ZV_destroyItem(ZV_item *item);

/* ========================================================================
 * Paths
 * ======================================================================== */

/*
 * Paths name a value by the items down to it from the root: segments joined
 * by '/', the empty path "" naming the root itself. A segment is
 *   KEY      the first item with that key,
 *   KEY#N    the N-th item with that key (from 0: KEY#0 is KEY),
 *   #N       the N-th item of the array, whatever its key,
 * N a decimal without sign or leading zeros (one too large for size_t names
 * no item: such a path is well formed and ENOENT). In KEY, "~0" stands for '~',
 * "~1" for '/' and "~2" for '#'; the KEY "~e" alone is the empty key. Any
 * other '~', a '#' not followed by N, or an empty segment is malformed.
 * Examples: "db/host", "servers/#0/port", "a~1b" (the key "a/b"), "log#2".
 * Functions taking a path refuse a malformed one with EINVAL before looking
 * at the tree; a path that names nothing (a key or index missing, or a
 * segment below a number or string) is ENOENT. KEY and KEY#N segments are
 * looked up as ZV_getItem looks up a key (through the array's key index).
 */

/* The value at path in root (only read; still root's). NULL with errno
 * ENOENT when there is none, EINVAL for a malformed path or NULL. */
ZV_API ZV_value *ZV_getPath(const ZV_value *root, const char *path);

/* The item at path (not ""), and in *array (when not NULL) the array
 * holding it; NULL with errno as ZV_getPath. */
ZV_API ZV_item *ZV_getPathItem(const ZV_value *root, const char *path, ZV_value **array);

/*
 * Puts value at path (not ""): it replaces the value of the item there (the
 * old one destroyed), or, when that item is missing, the array the rest of
 * the path names exists and the last segment is a KEY, it is appended there
 * as a new item. The tree owns value on success (0); on failure (EINVAL,
 * ENOENT, ENOMEM) nothing changed and value is still the caller's.
 */
ZV_API int ZV_setPath(ZV_value *root, const char *path, ZV_value *value);

/* Removes and destroys the item at path (not ""): 0, ENOENT, EINVAL. */
ZV_API int ZV_delPath(ZV_value *root, const char *path);

/*
 * The path of item in root, as a new zero-terminated text from the
 * allocation hooks (the caller releases it with ZV_releaseText): the
 * inverse of ZV_getPathItem, keys escaped, #N added where an earlier item in
 * the same array has the same key. The tree is walked without recursion and
 * only read. NULL with errno ENOENT when item is not in root, EINVAL for
 * NULL, ENOMEM.
 */
ZV_API char *ZV_pathOf(const ZV_value *root, const ZV_item *item);

/* ========================================================================
 * Merge and differences
 * ======================================================================== */

/* The instance of an overlay item that removes its key from the base
 * (ZV_merge). Its value is not looked at, but every item has one, in the
 * text form too: <item key='K' instance='-2147483648'><array/></item>. */
enum { ZV_MERGE_DELETE = INT32_MIN };

/*
 * Lays overlay over base, both arrays, level by level: each overlay item in
 * turn is matched with base's first item with its key. When both values
 * are arrays the overlay's merges into the base's; otherwise a copy of the
 * overlay's value replaces the base's (which is destroyed; the base item's
 * instance stays). An item with a key base lacks is appended as a copy, in
 * the overlay's order; an item whose instance is ZV_MERGE_DELETE removes its
 * match instead (nothing when there is none). A copy leaves out the delete
 * markers below it (they remove nothing from what is new). The result is
 * exactly that of laying the overlay's items over base one at a time, in
 * order: a key added by one is matched by the next with that key, and a key
 * repeated with arrays merges both in turn ({s:{p:10}}, {s:{p:20}} give
 * p = 20). A JSON array (every item the empty key and the instance
 * ZV_JSON_ELEMENT, as JSON arrays are read) is one value, as in JSON merge
 * patches (RFC 7386): when the base's or the overlay's value is one, the
 * overlay's replaces the base's whole, and at the root the overlay's items
 * replace base's. Linear in the two trees; in a base array that has its key
 * index (see ZV_getItem), in what the overlay names there rather than the
 * array's width. A base array of more than 24 items without an index is
 * scanned once when the overlay's array there has under a quarter of its
 * items (no index made); otherwise the merge makes its key index, which it
 * keeps once the merge is made, as after a lookup. The values it
 * copies in are carved from chunks (see ZV_value). Without recursion,
 * every block through the hooks; overlay is only read.
 * All or nothing: 0, or ENOMEM (or EINVAL when a value to copy holds an
 * object) with base exactly as it was; EINVAL when either is not an array,
 * is NULL, or they are the same tree. Values of base that were replaced or
 * removed are destroyed; the rest stay where they were.
 */
ZV_API int ZV_merge(ZV_value *base, const ZV_value *overlay);

/* What ZV_diff reports. */
enum { ZV_DIFF_ADDED = 1, ZV_DIFF_REMOVED = 2, ZV_DIFF_CHANGED = 3, ZV_DIFF_REORDERED = 4 };

/* Receives one difference: its kind, the path (zero-terminated, valid
 * during the call) and the value in a (before; NULL when added) and in b
 * (after; NULL when removed). Nonzero stops the walk and is returned. */
typedef int (*ZV_diffHook)(void *context, uint32_t kind, const char *path, const ZV_value *before,
                           const ZV_value *after);

/*
 * Walks a and b side by side and reports each difference through hook, in
 * a's order and then, per array, b's items that a lacks. Items are matched
 * by key and occurrence: the N-th item with a key in a with the N-th in b
 * (the path's KEY#N names both). Matched items whose values are both arrays
 * (and whose instances agree) are walked into; otherwise they are CHANGED
 * when their instances or values differ (ZV_equals). An item of a with no
 * match is REMOVED, one of b ADDED; two roots that are not both arrays are
 * one CHANGED at "" when they differ. Per pair of arrays, after their
 * items' differences: REORDERED at the arrays' path (before and after the
 * two arrays) when the items they share are not in the same order, then
 * b's items a lacks. A JSON array (see ZV_merge) is one value: when either
 * of a matched pair is one, they are CHANGED (whole) when they differ, not
 * walked into. Nothing is reported exactly when ZV_equals says equal.
 * Linear in the trees, without recursion; both are only read. 0 when the
 * walk ends (whether or not anything differed; ZV_equals is the quick yes
 * or no), ENOMEM, EINVAL for a NULL argument, or the hook's nonzero return.
 */
ZV_API int ZV_diff(const ZV_value *a, const ZV_value *b, ZV_diffHook hook, void *context);

/* ========================================================================
 * Path segments, for callers that follow paths over other sources
 * ======================================================================== */

/* One segment of a path, as ZV_readPathSegment reads it. */
typedef struct ZV_pathSegment {
    size_t length;    /* bytes of the path it takes, with the '/' after it */
    size_t keyLength; /* of its key, unescaped (0 for #N) */
    size_t index;     /* N of KEY#N or #N; 0 for KEY */
    int byPosition;   /* 1 for #N */
} ZV_pathSegment;

/*
 * Reads the segment at the start of path (a non-empty path's first): fills
 * *segment (index SIZE_MAX when N is too large for size_t) and writes its
 * key, unescaped and zero-terminated, to key when it
 * fits in capacity bytes (key may be NULL with capacity 0 to measure it).
 * 0; EINVAL when the segment is malformed; ERANGE when the key does not fit
 * (*segment is filled). For callers that follow paths over other sources,
 * such as events.
 */
ZV_API int ZV_readPathSegment(const char *path, ZV_pathSegment *segment, char *key,
                              size_t capacity);

/* ========================================================================
 * Creation notices: the notice hook
 * ======================================================================== */

/*
 * Receives each creation notice: the whole line, "String created: <text>
 * (<label>)\n", length bytes (not zero-terminated), valid during the call.
 */
typedef void (*ZV_noticeHook)(void *context, const char *line, size_t length);

/*
 * Installs the hook every later creation notice goes to, with the context it
 * is handed; NULL: no notices. Same thread rule as initZV. A hook other than
 * ZV_printNotice is handed lines longer than 256 bytes in a block from the
 * allocation hook; ZV_createString fails (NULL) when that block is refused.
 */
ZV_API void ZV_setNoticeHook(ZV_noticeHook hook, void *context);

/* The hook installed now (ZV_printNotice from the start), and its context
 * in *context when context is not NULL. */
ZV_API ZV_noticeHook ZV_getNoticeHook(void **context);

/* The hook in place from the start: writes the line to stdout (context is
 * not used). ZV_setNoticeHook(ZV_printNotice, NULL) restores it. */
ZV_API void ZV_printNotice(void *context, const char *line, size_t length);

/* ========================================================================
 * XML writing: into a new text, through a hook, to a stream
 * ======================================================================== */

/*
 * The XML text of value and the whole tree below it, as a new zero-terminated
 * text the caller owns and releases with ZV_releaseText. Keys, labels
 * and texts are escaped (see the README for each context); string texts end
 * at their first zero byte; every other byte is copied as it is, and the
 * text carries no declaration (readers take it as UTF-8), so it is
 * well-formed XML when keys, labels and texts are XML characters in UTF-8
 * (ZV_WRITE_CHECKED refuses anything else). Nothing is cut short. The value is
 * only read. NULL (errno not set) for an object or a type tag outside 0..3,
 * or with errno ENOMEM when an allocation fails; when only the final trim of
 * the buffer is refused, the complete text is returned in its larger block.
 */
ZV_API char *ZV_toXmlStr(const ZV_value *value);

/* Releases a text the library returned (ZV_toXmlStr, ZV_toXmlStrWith,
 * ZV_pathOf, ZV_toJsonStr) through the release hook, as the caller may do
 * itself. NULL does nothing. */
ZV_API void ZV_releaseText(char *text);

/* Receives the text in pieces (length >= 1, valid during the call); a
 * nonzero return stops the writing and is returned. */
typedef int (*ZV_writeHook)(void *context, const char *bytes, size_t length);

/*
 * Writes exactly the bytes ZV_toXmlStr would return (without the
 * terminator), through write in pieces of at most 64 KiB, holding only that
 * buffer and O(depth) besides, never the whole text. The value is only read.
 * Returns 0; EINVAL for an object or an unknown type tag at the root (nothing
 * written); ENOMEM when a block cannot be allocated; or the hook's own
 * nonzero return, after which nothing more is written.
 */
ZV_API int ZV_writeXml(const ZV_value *value, ZV_writeHook write, void *context);

/*
 * ZV_writeXml to a stream, flushed at the end. Returns 0, EINVAL or ENOMEM
 * as ZV_writeXml, or the stream's errno (EIO when it sets none) when a write
 * or the flush fails. The stream stays open and the caller's.
 */
ZV_API int ZV_writeXmlFile(const ZV_value *value, FILE *stream);

/* How the writers lay out and check the text; NULL or {0, 0} is the compact
 * form ZV_toXmlStr writes. */
typedef struct ZV_writeOptions {
    uint32_t
        indent;     /* spaces per level, 0..ZV_INDENT_MAX; 0: the compact form ZV_toXmlStr writes */
    uint32_t flags; /* ZV_WRITE_CHECKED, or 0 (ZV_WRITE_KNOWN_FLAGS: every flag there is) */
} ZV_writeOptions;

/*
 * ZV_WRITE_CHECKED: before each key, label and text, check that it is
 * well-formed UTF-8 made only of characters XML 1.0 allows (no C0 control
 * but TAB, LF and CR, no surrogate, no U+FFFE or U+FFFF, no overlong form)
 * and that a string holds no zero byte within its len bytes; otherwise the
 * writing stops with EILSEQ. A checked text is well-formed XML to any
 * conforming reader. The check runs as the text is written: a write hook or
 * stream may have received the bytes before the fault (write to a string
 * first for all or nothing).
 */
enum { ZV_WRITE_CHECKED = 1, ZV_WRITE_KNOWN_FLAGS = ZV_WRITE_CHECKED };

/* The largest indent a writer takes; and the deepest level that is indented
 * further: lines below it get the indent of that level, so indented text is
 * at most a constant factor longer than compact text at any depth. */
enum { ZV_INDENT_MAX = 16, ZV_INDENT_LEVELS = 32 };

/*
 * The text form laid out as options say. Indented (indent N > 0): an array
 * and an item each start a line, N spaces per level of nesting (the root at
 * 0, its items at N, an array inside an item at 2N, ..., up to
 * ZV_INDENT_LEVELS levels: deeper lines start as the 32nd level does); an
 * item holding a
 * number, a string or an object is one line; an item holding an array has
 * its start tag, the array's lines one level deeper, and its end tag on
 * lines of their own; every line ends with LF, the last one too; text bytes
 * are never changed. Returns a new text as ZV_toXmlStr, or NULL with errno
 * EINVAL (an object or unknown type tag at the root, an indent above
 * ZV_INDENT_MAX, flags outside ZV_WRITE_KNOWN_FLAGS), ENOMEM or EILSEQ (checked).
 */
ZV_API char *ZV_toXmlStrWith(const ZV_value *value, const ZV_writeOptions *options);

/* ZV_writeXml laid out as options say: the same statuses, and EINVAL for
 * bad options, EILSEQ for a checked text that is not XML characters. */
ZV_API int ZV_writeXmlWith(const ZV_value *value, const ZV_writeOptions *options,
                           ZV_writeHook write, void *context);

/* ZV_writeXmlFile laid out as options say (see ZV_writeXmlWith). */
ZV_API int ZV_writeXmlFileWith(const ZV_value *value, const ZV_writeOptions *options, FILE *stream);

/* ========================================================================
 * Checking: what a checked write refuses, asked beforehand
 * ======================================================================== */

/*
 * The check ZV_WRITE_CHECKED makes, on length bytes: 0 when they are
 * well-formed UTF-8 of XML characters; EILSEQ otherwise, with the offset of
 * the first byte that is not in *offset (when offset is not NULL).
 */
ZV_API int ZV_checkXmlText(const char *bytes, size_t length, size_t *offset);

/* The parts of a tree ZV_WRITE_CHECKED checks. */
enum { ZV_PART_KEY = 1, ZV_PART_LABEL = 2, ZV_PART_TEXT = 3 };

/* Where ZV_WRITE_CHECKED refuses a tree (ZV_checkTree). */
typedef struct ZV_checkFault {
    uint32_t part;       /* ZV_PART_KEY of item, or ZV_PART_LABEL / _TEXT of its string value */
    const ZV_item *item; /* that item, still the tree's; NULL when it is the root value */
    size_t offset;       /* of the first byte refused, within that key, label or text */
    unsigned char byte;  /* that byte */
    char path[256];      /* the keys from the root to item joined by '/', zero-terminated; cut
                            with "..." when longer */
} ZV_checkFault;

/*
 * The check ZV_WRITE_CHECKED makes, on a whole tree and in the order the
 * writer writes it (each item's key, then its value's label and text):
 * 0 when a checked write would pass it; EILSEQ with the first refused byte
 * in *fault (when fault is not NULL); EINVAL for NULL; ENOMEM when the walk
 * (without recursion, deeper than 32 levels) cannot get its block. The tree
 * is only read. Say where a checked write failed: the write stops at the
 * same byte.
 */
ZV_API int ZV_checkTree(const ZV_value *value, ZV_checkFault *fault);

/* ========================================================================
 * XML reading: from memory, through a hook, from a stream
 * ======================================================================== */

/* Where and why reading stopped. Offsets count bytes of the input as it
 * was given; lines and columns count in its UTF-8 form: for UTF-8 input the
 * same bytes, for UTF-16 or ISO-8859-1 input the bytes of each character's
 * UTF-8 encoding (U+00E9: one byte of ISO-8859-1, two of UTF-16, a column
 * of two). */
typedef struct ZV_parseError {
    size_t offset;     /* byte offset of the fault in the input */
    uint32_t line;     /* 1-based; a line ends at LF */
    uint32_t column;   /* 1-based, counted in bytes (not characters); a byte order mark
                          is on no line (columns begin after it) */
    char message[128]; /* zero-terminated, e.g. "expected </item>, found </array>"; one
                          line of text: input it quotes shows LF, CR, TAB and \ as \n,
                          \r, \t and \\, other control bytes and bytes outside
                          well-formed UTF-8 as \xHH, and is cut at 48 characters with
                          "..." */
} ZV_parseError;

/*
 * Reads one value in the XML text form from length bytes of text (length 0:
 * up to its first zero byte, so UTF-16 text needs its length) and returns a
 * new tree the caller owns. Strings
 * are made as ZV_createString makes them but without creation notices:
 * reading makes none. Each value and item read is one record carved from the
 * tree's chunks (a number with its text, a string with its label and text,
 * an item with its key; see ZV_value), and no array gets an index while
 * reading. Accepts
 * what ZV_toXmlStr writes, by XML 1.0's rules for markup (either quote,
 * attributes in any order, blanks, comments and processing instructions
 * between elements, an optional XML declaration, references and CDATA
 * in text, XML's line-end and attribute-value normalisation). Encodings:
 * UTF-8 (with or without a byte order mark), whose bytes are kept as they
 * are, unchecked unless reading is strict (ZV_READ_STRICT); UTF-16 LE or BE,
 * told by its byte order mark or by "<?" in 16-bit units, and read as UTF-8
 * (an unpaired surrogate or an odd last byte is refused); and input declared
 * encoding="ISO-8859-1" or "US-ASCII" (a byte above 0x7F refused), read as
 * UTF-8 from the declaration on. Any other declared encoding is refused by
 * name. No DTD is read and nothing
 * outside the input is looked at. Nesting depth costs no call stack: every
 * reader (XML as a tree or as events, UTF-16 XML, JSON), from every source
 * (memory, a hook, a regular file, a pipe), takes up to 28 KiB of it (its
 * window, the raw bytes of input it transcodes and its own state; the first
 * call of a libc function through lazy binding adds the dynamic linker's
 * own, about 3 KiB, once). NULL
 * with errno EINVAL when the input is not the text form (*error, when error
 * is not NULL, says where and why), or ENOMEM when an allocation fails
 * (nothing is leaked). On success errno and *error are left alone. The input
 * is only read.
 */
ZV_API ZV_value *ZV_parseXmlStr(const char *text, size_t length, ZV_parseError *error);

/* Fills up to capacity bytes at buffer and sets *length to how many (0: the
 * input has ended). Returns 0, or a nonzero errno-style status that stops
 * reading. */
typedef int (*ZV_readHook)(void *context, char *buffer, size_t capacity, size_t *length);

/*
 * ZV_parseXmlStr over an input that read hands over in pieces of any size:
 * the same rules, trees and errors (offset, line, column and message) as for
 * the whole input in memory. Holds the tree, a window of 16 KiB on the
 * stack (taken from the heap once one construct does not fit: a tag, a
 * comment or processing instruction, or a leaf element with its text; it
 * grows by doubling, and from past 64 KiB shrinks back to 64 KiB after),
 * for UTF-16 input a block of 1000 bytes, O(depth) for open elements and,
 * once a key, label or
 * text needs decoding, a block that grows by doubling to hold the largest tag
 * or text that needed it; never the whole text.
 * NULL with errno EINVAL (read NULL, or not the text form: *error says where
 * and why, as ZV_parseXmlStr), ENOMEM (nothing leaked), or the hook's own
 * nonzero status: reading stops at once, the partial tree is released, and
 * *error holds as its offset the bytes received before the failing call,
 * with a message saying the input failed. A hook that sets *length above
 * capacity stops reading with EINVAL.
 */
ZV_API ZV_value *ZV_readXml(ZV_readHook read, void *context, ZV_parseError *error);

/*
 * ZV_readXml over a stream, read to its end (what follows the root value is
 * checked too). On a read error, the stream's errno (EIO if it sets none).
 * The stream stays open and the caller's. A regular file whose stream has
 * read nothing ahead (just opened, or positioned by fseek) is read from its
 * descriptor (pread, at the stream's position; no stdio buffer), and the
 * stream is then left after the bytes read (at the file's end when it was
 * read to its end); any other stream through fread. The file is never
 * mapped: when another process truncates or rewrites it meanwhile, the read
 * gives the tree of the bytes it read or refuses them (EINVAL with where, or
 * the read error), and nothing worse.
 */
ZV_API ZV_value *ZV_readXmlFile(FILE *stream, ZV_parseError *error);

/* Where something read begins: its start tag's '<', counted as
 * ZV_parseError counts. */
typedef struct ZV_position {
    size_t offset;
    uint32_t line;
    uint32_t column;
} ZV_position;

/*
 * Told where each value and item read begins, as it is made: once for each
 * value (item NULL; the root's too), and once for each item when it is made,
 * after its value (value its value). Both are the tree's (not yet complete
 * while reading goes on). A nonzero return stops reading, as a read hook's
 * status does (returned as errno, nothing left allocated).
 */
typedef int (*ZV_positionHook)(void *context, const ZV_value *value, const ZV_item *item,
                               const ZV_position *where);

/*
 * How reading checks and bounds its input; NULL or all zero is what
 * ZV_parseXmlStr, ZV_readXml and ZV_readXmlFile do: lenient, and no limit
 * (the caller decides what its input may cost). A limit crossed stops
 * reading with errno E2BIG and a message naming it, at the position where it
 * was crossed; like any fault it leaves nothing allocated.
 */
typedef struct ZV_readOptions {
    uint32_t flags;             /* ZV_READ_STRICT, ZV_READ_OFFSETS_ONLY, or 0
                                   (ZV_READ_KNOWN_FLAGS: every flag) */
    uint32_t maxDepth;          /* most arrays open at once, the root's included; 0: no limit */
    size_t maxTextBytes;        /* longest text, key or label (once decoded); 0: no limit */
    size_t maxDocumentBytes;    /* most bytes of input (as given); 0: no limit */
    ZV_positionHook onPosition; /* tree readers: where each value and item begins; NULL:
                                   nothing (and nothing is counted) */
    void *positionContext;      /* for onPosition */
} ZV_readOptions;

/*
 * ZV_READ_STRICT: refuse (EINVAL, at the first such byte) every byte of the
 * input, or of its UTF-8 form when transcoded, that is not part of
 * well-formed UTF-8 for a character XML 1.0 allows: the check of
 * ZV_WRITE_CHECKED (ZV_checkXmlText), on markup, text, keys, labels,
 * attribute values and comments alike. Without it such bytes are kept as
 * they are, so that values written unchecked read back.
 *
 * ZV_READ_OFFSETS_ONLY: the event readers give each event its offset and
 * leave its line and column 0, which costs less than counting lines for
 * every event (ZV_parseError still gets all three). Tree readers ignore it.
 */
enum {
    ZV_READ_STRICT = 1,
    ZV_READ_OFFSETS_ONLY = 2,
    ZV_READ_KNOWN_FLAGS = ZV_READ_STRICT | ZV_READ_OFFSETS_ONLY
};

/* ZV_parseXmlStr, ZV_readXml and ZV_readXmlFile as options say: the same
 * trees, statuses and errors, and E2BIG at a limit; EINVAL (nothing read)
 * for flags outside ZV_READ_KNOWN_FLAGS, with *error saying so at line 0
 * (no place in the input). */
ZV_API ZV_value *ZV_parseXmlStrWith(const char *text, size_t length, const ZV_readOptions *options,
                                    ZV_parseError *error);
ZV_API ZV_value *ZV_readXmlWith(ZV_readHook read, void *context, const ZV_readOptions *options,
                                ZV_parseError *error);
ZV_API ZV_value *ZV_readXmlFileWith(FILE *stream, const ZV_readOptions *options,
                                    ZV_parseError *error);

/* ========================================================================
 * XML events: reading without a tree
 * ======================================================================== */

/* What the event readers hand over, in the order of the text. */
enum {
    ZV_EVENT_ARRAY_START = 1, /* an array: its items follow, then ZV_EVENT_ARRAY_END */
    ZV_EVENT_ARRAY_END = 2,
    ZV_EVENT_ITEM = 3, /* an item: key, keyLength, instance; its value follows, then
                          ZV_EVENT_ITEM_END */
    ZV_EVENT_ITEM_END = 4,
    ZV_EVENT_NUMBER = 5, /* a number: its text */
    ZV_EVENT_STRING = 6  /* a string: its label (the encoding attribute) and text */
};

/* One event. Bytes are decoded as the tree reader decodes them, are not
 * zero-terminated, and stay valid during the call only. */
typedef struct ZV_event {
    uint32_t kind;    /* ZV_EVENT_... */
    int32_t instance; /* ZV_EVENT_ITEM */
    const char *key;  /* ZV_EVENT_ITEM; else NULL */
    size_t keyLength;
    const char *label; /* ZV_EVENT_STRING; else NULL */
    size_t labelLength;
    const char *text; /* ZV_EVENT_NUMBER and _STRING; else NULL */
    size_t textLength;
    size_t offset; /* where the event's tag begins (its '<'), counted as */
    uint32_t line; /* ZV_parseError counts (0 with ZV_READ_OFFSETS_ONLY) */
    uint32_t column;
} ZV_event;

/* Receives each event; 0 goes on, any other value stops reading at once
 * and is what the event reader returns. */
typedef int (*ZV_eventHook)(void *context, const ZV_event *event);

/*
 * Reads the text form as ZV_parseXmlStrWith does (NULL options: as
 * ZV_parseXmlStr), handing each value to onEvent instead of building a
 * tree: an array as ZV_EVENT_ARRAY_START, its items, ZV_EVENT_ARRAY_END; an
 * item as ZV_EVENT_ITEM, its value, ZV_EVENT_ITEM_END; a number or a string
 * as one event once its text is read. Holds the window and O(depth), never
 * a value: no allocation per value. Events come as the text is read, so a
 * fault further on follows events already handed over. Returns 0 when the
 * whole input is the text form; EINVAL (with *error, as the tree reader),
 * E2BIG at a limit, ENOMEM, or the read hook's status; or onEvent's own
 * nonzero return, after which nothing more is read and *error is left alone.
 * onEvent NULL: EINVAL.
 */
ZV_API int ZV_parseXmlEvents(const char *text, size_t length, const ZV_readOptions *options,
                             ZV_eventHook onEvent, void *context, ZV_parseError *error);

/* ZV_parseXmlEvents over ZV_readXml's read hook (readContext its context). */
ZV_API int ZV_readXmlEvents(ZV_readHook read, void *readContext, const ZV_readOptions *options,
                            ZV_eventHook onEvent, void *context, ZV_parseError *error);

/* ZV_parseXmlEvents over a stream, as ZV_readXmlFile reads it. */
ZV_API int ZV_readXmlFileEvents(FILE *stream, const ZV_readOptions *options, ZV_eventHook onEvent,
                                void *context, ZV_parseError *error);

/* ========================================================================
 * libxml2's defaults (ZV_fromXmlStr, the long-standing name)
 * ======================================================================== */

/*
 * Sets libxml2's parser defaults, and nothing else: xmlInitMemory,
 * xmlInitParser, xmlLineNumbersDefault(1) (parsed nodes carry line numbers)
 * and xmlKeepBlanksDefault(0) (blank-only text nodes are dropped, which also
 * turns on xmlIndentTreeOutput). libxml2 keeps these defaults per thread, so
 * they change for every libxml2 user on the calling thread and for no other
 * running thread. (The first thread to use libxml2 keeps its defaults in
 * libxml2's globals, found by thread id: a thread started after that one has
 * ended may get its id, and with it those defaults.) Parses nothing.
 */
ZV_API void ZV_fromXmlStr(void);

/* ========================================================================
 * JSON: the two mappings, writing and reading
 * ======================================================================== */

/*
 * JSON. Two mappings between values and JSON (RFC 8259); the README has
 * the table and examples.
 *
 * ZV_JSON_PLAIN, for people, jq and the web, shows a value as the JSON a
 * reader expects, and refuses what it cannot show:
 *   numeric  a JSON number, its text as it stands; a text that is not a
 *            JSON number ("nan", "inf", "007") is refused;
 *   string   a JSON string of its len bytes (zero bytes as \u0000), the
 *            label left out; refused when the label is not the default one
 *            ("<lang>:<encoding>" of initZV's names) or the text is not
 *            UTF-8 (EILSEQ); a string labelled ZV_JSON_LITERAL_LABEL whose
 *            text is true, false, null or [] is that JSON literal;
 *   array    an object, items as members in order, when each item's
 *            instance counts the earlier items with its key (all 0 when the
 *            keys are distinct; 1, 2, ... for a JSON object's duplicate
 *            names as the reader numbers them); a JSON array when every
 *            item has the empty key and the instance ZV_JSON_ELEMENT; the
 *            empty array is {}; anything else (a repeated key, an
 *            instance, a key that is not UTF-8) is refused;
 *   object   refused (in both mappings: it holds a pointer).
 * ZV_JSON_EXACT writes what plain can show as plain does, and a small
 * tagged object where plain refuses, so that every tree without objects
 * reads back (exactly) to a tree ZV_equals calls equal:
 *   {"$number": "nan"}                  a numeric text that is no JSON number
 *   {"$bytes": "ff00"}                  a default-labelled text not UTF-8 (hex)
 *   {"$string": T, "$label": L}         a string with another label
 *   {"$items": [["k", V], ["k", 3, V]]} an array plain cannot show: each
 *                                       item as [key, instance, value],
 *                                       the instance left out when 0
 * where a key, T or L that is not UTF-8 is written {"$bytes": ...}. An
 * array whose first key is one of the four tags is written as $items too.
 * Read exactly, an object whose first name is one of the four tags is that
 * value, and must have that shape ($string with its $label; a fault in an
 * $items entry is told at the entry); read plainly, it is an array like any.
 *
 * Reading JSON makes: an object an array of items, one per member in order
 * (duplicate names kept, each numbered by its occurrence as instance); a
 * JSON array an array of items with the empty key and instance
 * ZV_JSON_ELEMENT; [] a literal string "[]"; a number a numeric holding its
 * text as it stands; a string a string of the default label (escapes
 * decoded, surrogate pairs joined; a lone surrogate refused); true, false
 * and null literal strings. So plain JSON read and written plainly is the
 * same JSON up to blanks.
 */
enum { ZV_JSON_PLAIN = 0, ZV_JSON_EXACT = 1 };

/* The label of the strings that stand for true, false, null and []. */
#define ZV_JSON_LITERAL_LABEL "json:literal"

/* The instance of an item that is a JSON array's element (its key empty). */
enum { ZV_JSON_ELEMENT = -1 };

/* Where and why a tree was refused as JSON. */
typedef struct ZV_jsonFault {
    const ZV_item *item; /* the item refused, or whose value is; NULL: the root value */
    char path[256];      /* its path (ZV_pathOf), zero-terminated; cut with "..." */
    char message[128];   /* why, zero-terminated, one line */
} ZV_jsonFault;

/*
 * The JSON of value in mapping (ZV_JSON_PLAIN or ZV_JSON_EXACT), as a new
 * zero-terminated text the caller owns (release with ZV_releaseText). The
 * options' indent lays it out as jq does, indent spaces per level at every
 * depth (the exact mapping's tags too), each member and element on a line of its own,
 * and ends it with LF; 0 (or NULL options) is compact, without blanks or a
 * final LF. Their flags are ZV_WRITE_KNOWN_FLAGS' (JSON texts are always
 * checked: ZV_WRITE_CHECKED changes nothing). The tree is walked without
 * recursion and only read. NULL with errno EINVAL (a mapping or options
 * that are not ones, a tree the mapping refuses), EILSEQ (plain: a key or
 * text that is not UTF-8) or ENOMEM; for a refused tree *fault (when fault
 * is not NULL) says which value and why.
 */
ZV_API char *ZV_toJsonStr(const ZV_value *value, uint32_t mapping, const ZV_writeOptions *options,
                          ZV_jsonFault *fault);

/*
 * The bytes ZV_toJsonStr returns (without the terminator) through write,
 * in pieces of at most 64 KiB, as ZV_writeXml hands them on: 0, the
 * statuses of ZV_toJsonStr, or the hook's own nonzero return. A tree
 * refused part way has had its earlier bytes written (write to a string
 * first for all or nothing).
 */
ZV_API int ZV_writeJson(const ZV_value *value, uint32_t mapping, const ZV_writeOptions *options,
                        ZV_writeHook write, void *context, ZV_jsonFault *fault);

/* ZV_writeJson to a stream, flushed at the end; a failed write or flush
 * returns the stream's errno (EIO when it sets none). The stream stays the
 * caller's. */
ZV_API int ZV_writeJsonFile(const ZV_value *value, uint32_t mapping, const ZV_writeOptions *options,
                            FILE *stream, ZV_jsonFault *fault);

/*
 * Reads one JSON text (RFC 8259: UTF-8, whose byte order mark is skipped;
 * UTF-16 is refused) from
 * length bytes (length 0: up to the first zero byte) into a new tree the
 * caller owns, as the JSON comment above says, the exact mapping's tags
 * decoded when mapping is ZV_JSON_EXACT. The read options are the XML
 * readers': strict refuses bytes that are not well-formed UTF-8 (else they
 * are kept as they are), maxDepth counts the objects and arrays open at
 * once, maxTextBytes the longest decoded string, name or number,
 * maxDocumentBytes the input; onPosition is told where each value and item
 * begins (its first byte; an item's name; an object or array once it is
 * complete; of an exact tag only the value it stands for). Nesting costs no call stack;
 * every block comes from the hooks. NULL with errno EINVAL (not JSON, a tag
 * of the wrong shape, a mapping or options that are not ones: *error says
 * where and why, counted as the XML readers count), E2BIG at a limit, or
 * ENOMEM (nothing is left allocated). The input is only read.
 */
ZV_API ZV_value *ZV_parseJsonStr(const char *text, size_t length, uint32_t mapping,
                                 const ZV_readOptions *options, ZV_parseError *error);

/* ZV_parseJsonStr over an input that read hands over in pieces, through
 * the XML readers' window (never the whole text): the same trees and
 * errors, and the hook's own status as ZV_readXml returns it. */
ZV_API ZV_value *ZV_readJson(ZV_readHook read, void *context, uint32_t mapping,
                             const ZV_readOptions *options, ZV_parseError *error);

/* ZV_readJson over a stream, to its end, read as ZV_readXmlFile reads it (a
 * regular file from its descriptor, a file changed meanwhile refused or read
 * as it was read); on a read error the stream's errno (EIO if it sets none).
 * The stream stays the caller's. */
ZV_API ZV_value *ZV_readJsonFile(FILE *stream, uint32_t mapping, const ZV_readOptions *options,
                                 ZV_parseError *error);

#ifdef __cplusplus
}
#endif

#endif /* ZELQAVALUE_H */
