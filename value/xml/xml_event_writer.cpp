// The text form written from events as they come (ZV_newXmlEventWriter):
// the tree writer's steps (xml_writer.h) taken one event at a time, an
// array's start held back until the next event tells whether it is empty,
// each text copied to be zero-terminated as a tree's are.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>

#include "io/output_sinks.h"
#include "io/text_output.h"
#include "tree/growing_text.h"
#include "tree/value_making.h"
#include "xml/xml_vocabulary.h"
#include "xml/xml_writer.h"
#include "zelqavalue.h"

// A small state machine: expect says what may come next, depth_ counts the open arrays, and status
// keeps the first failure. A root leaf goes from value straight to done; a root array passes
// through itemOrEnd, value and itemEnd for each item until its own end leads to done, where no
// further event is accepted.
struct ZV_xmlEventWriter {
    enum class Expect : std::uint8_t { value, itemOrEnd, itemEnd, done };

    ZV_xmlEventWriter(char *block, ZV_writeHook write, void *context,
                      const ZV_writeOptions *options)
        : stream{write, context},
          out(block, zv::kStreamBufferSize, stream),
          buffer(block),
          layout{options != nullptr ? options->indent : 0U},
          checked(options != nullptr && (options->flags & ZV_WRITE_CHECKED) != 0) {}

    // Once status is set, later events write nothing and get the same status back.
    int see(const ZV_event &event) {
        if (status == 0) {
            if (layout.indent != 0) {
                checked ? step<true, true>(event) : step<true, false>(event);
            } else {
                checked ? step<false, true>(event) : step<false, false>(event);
            }
            // A failed write shows only in out, so it is taken over after each event, without
            // replacing a fault that step found itself.
            if (status == 0) {
                status = out.status();
            }
        }
        return status;
    }

    int end() {
        // This also catches a writer that got no event at all, as expect is then still value.
        if (status == 0 && expect != Expect::done) {
            status = EINVAL;  // the value is not complete
        }
        if (status == 0) {
            stream.handOn(out);
            status = out.status();
        }
        return status;
    }

    zv::Stream stream;
    zv::Output<zv::Stream> out;
    // The memory handed to out. The struct does not free it; ZV_endXmlEventWriter does, after the
    // destructor has run.
    char *buffer;

private:
    template <bool Indented, bool Checked>
    void step(const ZV_event &event) {
        // A held-back array is settled before the event itself is looked at. If it has content,
        // its start goes out now and the same event carries on into the switch.
        if (pendingArray_ && !startArray<Indented>(event.kind == ZV_EVENT_ARRAY_END)) {
            return;  // an empty array, whole: its end was this event
        }
        // An item and the array inside it each take one level: items of the root array stand at 1,
        // those of an array within them at 3. With no array open this wraps round, but it is read
        // only for an accepted item, which needs an open array.
        const std::size_t level = 2 * depth_ - 1;  // of an item in the innermost array
        switch (event.kind) {
            case ZV_EVENT_ARRAY_START:
                if (!expecting(Expect::value)) {
                    return;
                }
                ++depth_;
                pendingArray_ = true;
                expect = Expect::itemOrEnd;
                return;
            case ZV_EVENT_ARRAY_END:
                if (!expecting(Expect::itemOrEnd)) {
                    return;
                }
                // Only an array with items gets here, as startArray finishes an empty one. With
                // two arrays open, this passes level 1, and after the decrement the item that held
                // the inner array is ended at level 1 too.
                zv::writeArrayEnd<Indented>(out, depth_ - 1, layout);
                --depth_;
                if (depth_ != 0) {
                    zv::writeItemEnd<Indented>(out, 2 * depth_ - 1, layout);
                }
                expect = depth_ == 0 ? Expect::done : Expect::itemEnd;
                return;
            case ZV_EVENT_ITEM:
                if (!expecting(Expect::itemOrEnd) || !keep(key_, event.key, event.keyLength)) {
                    return;
                }
                (void)zv::writeItemStart<Indented, Checked>(out, key_.text(), event.instance, level,
                                                            layout);
                expect = Expect::value;
                return;
            case ZV_EVENT_ITEM_END:
                // Nothing is written for this event; it only moves the state on. An item without a
                // value is refused, since expect is then still value.
                if (expecting(Expect::itemEnd)) {
                    expect = Expect::itemOrEnd;
                }
                return;
            case ZV_EVENT_NUMBER:
                if (!expecting(Expect::value) || !keep(text_, event.text, event.textLength)) {
                    return;
                }
                if (depth_ == 0) {
                    out.literal(zv::xml::kNumericOpen);
                    out.bytes(text_.text(), text_.size());
                    out.literal(zv::xml::kNumericClose);
                    zv::endLine<Indented>(out);
                } else {
                    zv::writeNumericItem(out, text_.text());
                    zv::endLine<Indented>(out);
                }
                break;
            case ZV_EVENT_STRING:
                if (!expecting(Expect::value) || !keep(label_, event.label, event.labelLength) ||
                    !keep(text_, event.text, event.textLength)) {
                    return;
                }
                if (depth_ == 0) {
                    out.literal(zv::xml::kStringOpen);
                    zv::writeStringBody<Checked>(out, label_.text(), text_.text(), text_.size());
                    out.literal(zv::xml::kStringClose);
                    zv::endLine<Indented>(out);
                } else {
                    zv::writeStringItem<Checked>(out, label_.text(), text_.text(), text_.size());
                    zv::endLine<Indented>(out);
                }
                break;
            default:
                status = EINVAL;
                return;
        }
        expect = depth_ == 0 ? Expect::done : Expect::itemEnd;
    }

    // The array whose start was held back, now that the next event tells
    // whether it is empty: false when it was, and is written whole.
    template <bool Indented>
    bool startArray(bool empty) {
        pendingArray_ = false;
        if (depth_ == 1) {
            if (empty) {
                out.literal(zv::xml::kArrayEmpty);
                zv::endLine<Indented>(out);
                depth_ = 0;
                expect = Expect::done;
                return false;
            }
            out.literal(zv::xml::kArrayOpen);
            zv::endLine<Indented>(out);
            return true;
        }
        // depth_ already counts the held-back array, so the item holding it stands two levels
        // below that array's own items: 1 when depth_ is 2. A false return is taken as an empty
        // array written whole, so depth_ drops back and only the item's end may follow.
        if (!zv::writeArrayItem<Indented>(out, empty, 2 * depth_ - 3, layout)) {
            zv::endLine<Indented>(out);
            --depth_;
            expect = Expect::itemEnd;
            return false;
        }
        return true;
    }

    bool expecting(Expect wanted) {
        if (expect != wanted) {
            status = EINVAL;  // events out of their order
            return false;
        }
        return true;
    }

    // A copy of length bytes, zero-terminated as a tree's texts are.
    bool keep(zv::GrowingText &kept, const char *bytes, std::size_t length) {
        // Reuses the buffer, so a copy lasts only until the next keep into it. A null pointer with
        // length 0 counts as empty text; with any other length it is EINVAL.
        kept.cut(0);
        if ((length != 0 && bytes == nullptr) || !kept.add(length != 0 ? bytes : "", length)) {
            status = bytes == nullptr ? EINVAL : ENOMEM;
            return false;
        }
        return true;
    }

    zv::Layout layout;
    bool checked;

public:
    int status = 0;
    Expect expect = Expect::value;

private:
    std::size_t depth_ = 0;  // arrays open, the root's included
    // True from an array's start to the next event. The end method need not look at it, since
    // expect is then itemOrEnd and not done.
    bool pendingArray_ = false;
    zv::GrowingText key_;
    zv::GrowingText label_;
    zv::GrowingText text_;
};

extern "C" {

ZV_xmlEventWriter *ZV_newXmlEventWriter(const ZV_writeOptions *options, ZV_writeHook write,
                                        void *context) {
    if (write == nullptr || zv::checkOptions(options) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto *buffer = static_cast<char *>(zv::_xmalloc(zv::kStreamBufferSize));
    void *block = buffer != nullptr ? zv::_xmalloc(sizeof(ZV_xmlEventWriter)) : nullptr;
    if (block == nullptr) {
        if (buffer != nullptr) {
            zv::_xfree(buffer);
        }
        errno = ENOMEM;
        return nullptr;
    }
    // Built in place in memory from _xmalloc, so it must be ended with ZV_endXmlEventWriter, not
    // with delete.
    return new (block) ZV_xmlEventWriter(buffer, write, context, options);
}

// The parameters have the shape of a ZV_eventHook, so this function can be given to
// ZV_parseXmlEvents as the hook, with the writer as its context.
int ZV_writeXmlEvent(void *writer, const ZV_event *event) {
    if (writer == nullptr || event == nullptr) {
        return EINVAL;
    }
    return static_cast<ZV_xmlEventWriter *>(writer)->see(*event);
}

// Frees the writer whatever the status, so it is to be called exactly once, also after a failed
// event.
int ZV_endXmlEventWriter(ZV_xmlEventWriter *writer) {
    if (writer == nullptr) {
        return EINVAL;
    }
    const int status = writer->end();
    char *buffer = writer->buffer;
    writer->~ZV_xmlEventWriter();
    zv::_xfree(writer);
    zv::_xfree(buffer);
    return status;
}

}  // extern "C"
