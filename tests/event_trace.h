// The event reader's events as text, one line each, and the same lines
// for a tree: a tree and the events of its text give the same trace.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zelqavalue.h"

namespace zvtest {

// The length goes before the bytes so that a key or text with spaces, colons or newlines in it
// can't pass for the trace's own separators: the key "a b" gives "3:a b". The length comes from
// the caller, so zero bytes are kept too.
inline void traceBytes(std::string &trace, const char *bytes, std::size_t length) {
    trace += std::to_string(length) + ":";
    trace.append(bytes, length);
}

// An event hook: appends the event to the std::string at context.
inline int traceEvent(void *context, const ZV_event *event) {
    std::string &trace = *static_cast<std::string *>(context);
    switch (event->kind) {
        case ZV_EVENT_ARRAY_START:
            trace += "array";
            break;
        case ZV_EVENT_ARRAY_END:
            trace += "/array";
            break;
        case ZV_EVENT_ITEM:
            trace += "item ";
            traceBytes(trace, event->key, event->keyLength);
            trace += " " + std::to_string(event->instance);
            break;
        case ZV_EVENT_ITEM_END:
            trace += "/item";
            break;
        case ZV_EVENT_NUMBER:
            trace += "number ";
            traceBytes(trace, event->text, event->textLength);
            break;
        case ZV_EVENT_STRING:
            trace += "string ";
            traceBytes(trace, event->label, event->labelLength);
            trace += " ";
            traceBytes(trace, event->text, event->textLength);
            break;
        default:
            trace += "unknown event " + std::to_string(event->kind);
    }
    trace += "\n";
    return 0;
}

// The trace of the events the text of value gives (without recursion).
inline std::string traceOfTree(const ZV_value *root) {
    std::string trace;
    // One level of the walk. A null next means the end of the array once started is set; before
    // that it says nothing, so started is tested first.
    struct Step {
        const ZV_value *value;
        const ZV_item *next;  // arrays: the item to go on with
        bool started;
    };
    std::vector<Step> stack{{root, nullptr, false}};
    while (!stack.empty()) {
        // A reference into the vector, which push_back below may move. So step.next is advanced
        // before the push, and step isn't touched after it.
        Step &step = stack.back();
        const ZV_value *value = step.value;
        if (value->type == ZV_ARRAY) {
            if (!step.started) {
                step.started = true;
                step.next = static_cast<const ZV_item *>(value->data);
                trace += "array\n";
            }
            // Reached at once by an empty array, or after its last item. If a level remains below,
            // this array was an item's value, and that item ends here as well; the root has no
            // item to close.
            if (step.next == nullptr) {
                trace += "/array\n";
                stack.pop_back();
                if (!stack.empty()) {
                    trace += "/item\n";
                }
                continue;
            }
            const ZV_item *item = step.next;
            step.next = item->next;
            trace += "item ";
            traceBytes(trace, item->key, std::strlen(item->key));
            trace += " " + std::to_string(item->instance) + "\n";
            stack.push_back({item->value, nullptr, false});
            continue;
        }
        // What is neither array nor number is read as string data, so the tree may hold no other
        // type, and no item may lack a value.
        if (value->type == ZV_NUMERIC) {
            const char *text = static_cast<const char *>(value->data);
            trace += "number ";
            traceBytes(trace, text, std::strlen(text));
        } else {
            const auto *string = static_cast<const ZV_stringData *>(value->data);
            trace += "string ";
            traceBytes(trace, string->label, std::strlen(string->label));
            trace += " ";
            // Uses the stored length and not strlen, since the text may contain zero bytes.
            traceBytes(trace, string->text, static_cast<std::size_t>(string->len));
        }
        trace += "\n";
        stack.pop_back();
        if (!stack.empty()) {
            trace += "/item\n";
        }
    }
    return trace;
}

}  // namespace zvtest
