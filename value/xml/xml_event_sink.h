// Where the event reader's events go, and what it keeps between them: the
// label of the string being read (its start tag may leave the window
// before its text is read) and the keys of the open items.
#pragma once

#include <cstddef>

#include "tree/growing_text.h"
#include "zelqavalue.h"

namespace zv::reading {

class EventSink {
public:
    EventSink(ZV_eventHook hook, void *context) : hook_(hook), context_(context) {}
    EventSink(const EventSink &) = delete;
    EventSink &operator=(const EventSink &) = delete;
    // The hook's return.
    int send(const ZV_event &event) { return hook_(context_, &event); }

    bool keepLabel(const char *bytes, std::size_t length) {
        label_.cut(0);
        return label_.add(bytes, length);
    }
    [[nodiscard]] const char *label() const { return label_.text(); }
    [[nodiscard]] std::size_t labelLength() const { return label_.size(); }

    // The keys of the open items, end to end: a message may name one.
    bool pushKey(const char *bytes, std::size_t length) { return keys_.add(bytes, length); }
    void popKey(std::size_t length) { keys_.cut(keys_.size() - length); }
    [[nodiscard]] const char *topKey(std::size_t length) const {
        return keys_.text() + keys_.size() - length;
    }

private:
    ZV_eventHook hook_;
    void *context_;
    GrowingText label_;
    GrowingText keys_;
};

}  // namespace zv::reading
