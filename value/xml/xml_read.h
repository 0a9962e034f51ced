// The reader's entry points (xml_read_calls.cpp) over a window that its source set up (text in
// memory, a read hook, a mapped file): a tree, or events.
#pragma once

#include "io/input_window.h"
#include "zelqavalue.h"

namespace zv {

// The tree, or NULL with errno (and *error) set, as ZV_parseXmlStrWith.
ZV_value *readTree(InputWindow &input, const ZV_readOptions *options, ZV_parseError *error);

// 0, or the status, as ZV_parseXmlEvents.
int readEvents(InputWindow &input, const ZV_readOptions *options, ZV_eventHook onEvent,
               void *context, ZV_parseError *error);

}  // namespace zv
