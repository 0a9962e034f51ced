// libxml2: the tree API dumped with xmlNodeDump, and xmlTextWriter streaming
// the same elements to memory straight from the events.
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlwriter.h>
#include <vector>

#include "../library.h"

namespace bench {
namespace {

// Only the pointer type changes, as libxml2 takes unsigned char strings. No bytes are converted,
// so the text must already be UTF-8.
const xmlChar *x(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}
// The result borrows the string's storage and must not outlive it.
const xmlChar *x(const std::string &text) {
    return x(text.c_str());
}

// Builds a document whose nodes all hang from doc_, and keeps a parsed document apart in read_, so
// reading leaves the built tree alone. It is open to derivation so that the file variant can save
// the same doc_.
class Libxml2Tree : public Library {
public:
    void build(const Workload &workload) override {
        doc_ = xmlNewDoc(x("1.0"));
        xmlNodePtr root = xmlNewDocNode(doc_, nullptr, x("array"), nullptr);
        // Linking the root into the document is what lets xmlFreeDoc release the whole tree later.
        xmlDocSetRootElement(doc_, root);
        // Holds array nodes, not the items around them. An open event creates two elements but
        // pushes one, so a single pop undoes it.
        std::vector<xmlNodePtr> open{root};
        for (const Event &event : workload.events) {
            if (event.kind == Event::close) {
                open.pop_back();
                continue;
            }
            xmlNodePtr item = xmlNewChild(open.back(), nullptr, x("item"), nullptr);
            // Attributes are written in the order they are added, so key has to come before
            // instance.
            xmlNewProp(item, x("key"), x(event.key));
            xmlNewProp(item, x("instance"), x("0"));
            switch (event.kind) {
                case Event::integer:
                case Event::real:
                    // xmlNewTextChild takes raw text and escapes it on output. xmlNewChild would
                    // read an & in the content as the start of an entity reference.
                    xmlNewTextChild(item, nullptr, x("numeric"), x(event.value));
                    break;
                case Event::text:
                    // The call returns the new string element, which then receives the encoding
                    // attribute.
                    xmlNewProp(xmlNewTextChild(item, nullptr, x("string"), x(event.value)),
                               x("encoding"), x(kLabel));
                    break;
                default:
                    open.push_back(xmlNewChild(item, nullptr, x("array"), nullptr));
                    break;
            }
        }
    }

    std::string_view serialise(const Workload &) override {
        buffer_ = xmlBufferCreate();
        // Dumping from the root element instead of the document leaves out the XML declaration,
        // and the last 0 turns indentation off.
        xmlNodeDump(buffer_, doc_, xmlDocGetRootElement(doc_), 0, 0);
        // The view points into buffer_, so it ends with releaseOutput.
        return {reinterpret_cast<const char *>(xmlBufferContent(buffer_)),
                static_cast<std::size_t>(xmlBufferLength(buffer_))};
    }

    void releaseOutput() override { xmlBufferFree(buffer_); }

    void destroy() override { xmlFreeDoc(doc_); }

    // xmlReadMemory with its defaults (no XML_PARSE_HUGE: deep trees stop).
    [[nodiscard]] bool reads() const override { return true; }
    bool read(std::string_view text, const Workload &) override {
        // The length parameter is an int, which bounds the text at 2 GiB. The name only labels the
        // document; no file of that name is opened. With reports silenced, a failure shows only as
        // a null result.
        read_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        return read_ != nullptr;
    }
    void releaseRead() override {
        // xmlFreeDoc accepts null, so this may also follow a read that failed.
        xmlFreeDoc(read_);
        read_ = nullptr;
    }

protected:
    xmlDocPtr doc_ = nullptr;

private:
    xmlBufferPtr buffer_ = nullptr;
    xmlDocPtr read_ = nullptr;
};

// The same tree saved to a file, without a declaration.
class Libxml2File final : public SavedToFile<Libxml2Tree> {
public:
    Libxml2File() : SavedToFile("libxml2.xml") {}

protected:
    bool save(const char *path) override {
        xmlSaveCtxtPtr save = xmlSaveToFilename(path, nullptr, XML_SAVE_NO_DECL);
        // Saves from the root element, as serialise does, and counts a context that could not be
        // opened as a failure.
        const bool ok = save != nullptr && xmlSaveTree(save, xmlDocGetRootElement(doc_)) >= 0;
        if (save != nullptr) {
            // Closing flushes the output and frees the context, so it has to happen even when
            // saving the tree failed.
            xmlSaveClose(save);
        }
        return ok;
    }
};

// Holds no document: serialise turns each event into writer calls, and the writer itself tracks
// the open elements. Every start must meet its end, or later items would nest inside earlier ones.
class Libxml2Writer final : public Library {
public:
    void build(const Workload &) override {}

    std::string_view serialise(const Workload &workload) override {
        buffer_ = xmlBufferCreate();
        xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer_, 0);
        xmlTextWriterStartElement(writer, x("array"));
        for (const Event &event : workload.events) {
            if (event.kind == Event::close) {
                // The open event left two elements open, the array inside its item, so a close
                // ends both.
                xmlTextWriterEndElement(writer);  // array
                xmlTextWriterEndElement(writer);  // item
                continue;
            }
            xmlTextWriterStartElement(writer, x("item"));
            xmlTextWriterWriteAttribute(writer, x("key"), x(event.key));
            xmlTextWriterWriteAttribute(writer, x("instance"), x("0"));
            switch (event.kind) {
                case Event::integer:
                case Event::real:
                    xmlTextWriterWriteElement(writer, x("numeric"), x(event.value));
                    // xmlTextWriterWriteElement has already closed numeric, so this one end
                    // belongs to the item.
                    xmlTextWriterEndElement(writer);
                    break;
                case Event::text:
                    // Started by hand because it carries an attribute, which must be written
                    // before the text. It therefore needs an end of its own before that of the
                    // item.
                    xmlTextWriterStartElement(writer, x("string"));
                    xmlTextWriterWriteAttribute(writer, x("encoding"), x(kLabel));
                    xmlTextWriterWriteString(writer, x(event.value));
                    xmlTextWriterEndElement(writer);
                    xmlTextWriterEndElement(writer);
                    break;
                default:
                    // Item and array both stay open here until the matching close event.
                    xmlTextWriterStartElement(writer, x("array"));
                    break;
            }
        }
        xmlTextWriterEndElement(writer);
        xmlFreeTextWriter(writer);  // flushes into the buffer
        return {reinterpret_cast<const char *>(xmlBufferContent(buffer_)),
                static_cast<std::size_t>(xmlBufferLength(buffer_))};
    }

    void releaseOutput() override { xmlBufferFree(buffer_); }
    void destroy() override {}
    [[nodiscard]] bool hasTree() const override { return false; }

private:
    xmlBufferPtr buffer_ = nullptr;
};

// SAX2 with callbacks that only count: the cost of parsing, no tree.
class Libxml2Sax final : public ReaderOnly {
public:
    bool read(std::string_view text, const Workload &) override {
        xmlSAXHandler handler{};
        // The handler is zeroed first, so unset callbacks stay null. Without this mark libxml2
        // would ignore the namespace-aware element callbacks set below.
        handler.initialized = XML_SAX2_MAGIC;
        handler.startElementNs = [](void *context, const xmlChar *, const xmlChar *,
                                    const xmlChar *, int, const xmlChar **, int, int,
                                    const xmlChar **) { ++*static_cast<long *>(context); };
        handler.endElementNs = [](void *context, const xmlChar *, const xmlChar *,
                                  const xmlChar *) { ++*static_cast<long *>(context); };
        handler.characters = [](void *context, const xmlChar *, int) {
            ++*static_cast<long *>(context);
        };
        events_ = 0;
        // The address of events_ comes back as the context of each callback, so the counter must
        // be reset before parsing starts.
        xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&handler, &events_, nullptr, 0, nullptr);
        // Options must be in place before the first chunk. XML_PARSE_HUGE lifts the depth limit
        // that stops the tree reader, so deep trees can be read here.
        xmlCtxtUseOptions(
            parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
        // The whole text goes in as one chunk, and the final 1 ends the document, so unclosed
        // elements are detected.
        const int status = xmlParseChunk(parser, text.data(), static_cast<int>(text.size()), 1);
        const bool wellFormed = status == 0 && parser->wellFormed != 0;
        // No startDocument callback is set, so no document is built and freeing the context is
        // enough.
        xmlFreeParserCtxt(parser);
        return wellFormed && events_ > 0;
    }

private:
    long events_ = 0;
};

}  // namespace

std::unique_ptr<Library> makeLibxml2Sax() {
    return std::make_unique<Libxml2Sax>();
}

std::unique_ptr<Library> makeLibxml2Tree() {
    return std::make_unique<Libxml2Tree>();
}
std::unique_ptr<Library> makeLibxml2File() {
    return std::make_unique<Libxml2File>();
}
std::unique_ptr<Library> makeLibxml2Writer() {
    return std::make_unique<Libxml2Writer>();
}

}  // namespace bench
