// pugixml: DOM built node by node, saved raw without a declaration.
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "../library.h"

namespace bench {
namespace {

// pugixml hands over its output in pieces, which are appended here in order. Nothing empties text
// between saves, so its user has to.
class StringWriter final : public pugi::xml_writer {
public:
    void write(const void *data, std::size_t size) override {
        text.append(static_cast<const char *>(data), size);
    }
    std::string text;
};

class Pugixml : public Library {
public:
    void build(const Workload &workload) override {
        // Replacing the pointer frees a document left from an earlier build.
        doc_ = std::make_unique<pugi::xml_document>();
        // An xml_node is a small handle and the document owns the node, so the stack can hold
        // copies. It keeps the open array elements, one for each open event not yet closed.
        std::vector<pugi::xml_node> open{doc_->append_child("array")};
        for (const Event &event : workload.events) {
            if (event.kind == Event::close) {
                open.pop_back();
                continue;
            }
            pugi::xml_node item = open.back().append_child("item");
            item.append_attribute("key").set_value(event.key.c_str());
            item.append_attribute("instance").set_value("0");
            switch (event.kind) {
                case Event::integer:
                case Event::real:
                    // The value is stored raw; pugixml escapes it when saving.
                    item.append_child("numeric").text().set(event.value.c_str());
                    break;
                case Event::text: {
                    pugi::xml_node string = item.append_child("string");
                    string.append_attribute("encoding").set_value(kLabel);
                    string.text().set(event.value.c_str());
                    break;
                }
                default:
                    open.push_back(item.append_child("array"));
                    break;
            }
        }
    }

    std::string_view serialise(const Workload &) override {
        doc_->save(writer_, "", pugi::format_raw | pugi::format_no_declaration);
        // The view points into the writer's string, so it ends with releaseOutput, which must also
        // run before the next save.
        return writer_.text;
    }

    // clear() would usually keep the capacity. Swapping with an empty temporary gives the memory
    // back, so the next output grows its string from nothing again.
    void releaseOutput() override { std::string().swap(writer_.text); }

    void destroy() override { doc_.reset(); }

    [[nodiscard]] bool reads() const override { return true; }
    bool read(std::string_view text, const Workload &) override {
        read_ = std::make_unique<pugi::xml_document>();
        // load_buffer parses a private copy, so the caller's text stays unchanged. The result
        // converts to true only when parsing succeeded.
        return read_->load_buffer(text.data(), text.size());  // default options
    }
    void releaseRead() override { read_.reset(); }

protected:
    // Shared with the file variant, which saves this document instead of building its own.
    std::unique_ptr<pugi::xml_document> doc_;

private:
    StringWriter writer_;
    std::unique_ptr<pugi::xml_document> read_;
};

// The same tree saved to a file.
class PugixmlFile final : public SavedToFile<Pugixml> {
public:
    PugixmlFile() : SavedToFile("pugixml.xml") {}

protected:
    bool save(const char *path) override {
        // Uses the same indent and flags as serialise, so both write the tree in the same form.
        return doc_->save_file(path, "", pugi::format_raw | pugi::format_no_declaration);
    }
};

}  // namespace

std::unique_ptr<Library> makePugixml() {
    return std::make_unique<Pugixml>();
}
std::unique_ptr<Library> makePugixmlFile() {
    return std::make_unique<PugixmlFile>();
}

}  // namespace bench
