// Where the reader's events and positions go: the event hook, the position
// hook, and where each event or value begins. Part of the reader
// (xml_reader.h).
#pragma once

#include "xml/xml_reader.h"

namespace zv::reading {

template <Build kBuild>
[[gnu::always_inline]] inline ZV_position Reader<kBuild>::locate(const char *at) {
    ZV_position where{};
    tokens_.locate(cursor_, at, &where.offset, &where.line, &where.column);
    return where;
}

// Tells the position hook; false when it stops reading.
template <Build kBuild>
[[gnu::always_inline]] inline bool Reader<kBuild>::report(const ZV_value *value,
                                                          const ZV_item *item,
                                                          const ZV_position &where) {
    const int status = limits_.positions(limits_.positionContext, value, item, &where);
    if (status != 0) {
        tokens_.setStatus(status);
        return false;
    }
    return true;
}

// Hands event (found at `at`) over; false when the hook stops reading.
template <Build kBuild>
inline bool Reader<kBuild>::emit(ZV_event &event, const char *at) {
    locateEvent(event, at);
    return send(event);
}

// The event's offset, and its line and column unless they are not asked for.
template <Build kBuild>
[[gnu::always_inline]] inline void Reader<kBuild>::locateEvent(ZV_event &event, const char *at) {
    if (!kEvents || limits_.lines) {
        tokens_.locate(cursor_, at, &event.offset, &event.line, &event.column);
    } else {
        event.offset = tokens_.locateOffset(cursor_, at);
    }
}

template <Build kBuild>
[[gnu::always_inline]] inline bool Reader<kBuild>::send(const ZV_event &event) {
    const int status = events_->send(event);
    if (status != 0) {
        tokens_.setStatus(status);
        return false;
    }
    return true;
}

template <Build kBuild>
inline bool Reader<kBuild>::emitPlain(std::uint32_t kind, const char *at) {
    ZV_event event{};
    event.kind = kind;
    return emit(event, at);
}

template <Build kBuild>
inline bool Reader<kBuild>::emitItem(const char *key, std::size_t keyLength, std::int32_t instance,
                                     const char *at) {
    ZV_event event{};
    event.kind = ZV_EVENT_ITEM;
    event.instance = instance;
    event.key = key;
    event.keyLength = keyLength;
    return emit(event, at);
}

}  // namespace zv::reading
