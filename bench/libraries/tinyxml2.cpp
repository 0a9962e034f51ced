// tinyxml2: DOM built element by element, printed by the compact printer.
#include <tinyxml2.h>
#include <vector>

#include "../library.h"

namespace bench {
namespace {

// Builds, prints and parses one XML document per run through tinyxml2's own DOM. build() fills
// doc_, serialise() prints it into printer_ and returns a view into that printer's buffer, so the
// text lasts until releaseOutput(). A document parsed by read() lives apart in read_, so reading
// leaves the built tree alone. build() must come before serialise(), which uses doc_ unchecked.
class Tinyxml2 final : public Library {
public:
    void build(const Workload &workload) override {
        doc_ = std::make_unique<tinyxml2::XMLDocument>();
        std::vector<tinyxml2::XMLNode *> open{doc_->InsertEndChild(doc_->NewElement("array"))};
        // The back of open is the array that takes the next item. Opens and closes must balance:
        // one close too many would pop the root and leave back() without an element.
        for (const Event &event : workload.events) {
            if (event.kind == Event::close) {
                open.pop_back();
                continue;
            }
            tinyxml2::XMLElement *item = doc_->NewElement("item");
            item->SetAttribute("key", event.key.c_str());
            item->SetAttribute("instance", "0");
            open.back()->InsertEndChild(item);
            switch (event.kind) {
                case Event::integer:
                case Event::real:
                    item->InsertNewChildElement("numeric")->SetText(event.value.c_str());
                    break;
                case Event::text: {
                    tinyxml2::XMLElement *string = item->InsertNewChildElement("string");
                    string->SetAttribute("encoding", kLabel);
                    string->SetText(event.value.c_str());
                    break;
                }
                default:
                    // The inner array is pushed, not the item around it, so later items nest as
                    // item, array, item.
                    open.push_back(item->InsertNewChildElement("array"));
                    break;
            }
        }
    }

    std::string_view serialise(const Workload &) override {
        printer_ = std::make_unique<tinyxml2::XMLPrinter>(nullptr, true);
        doc_->Print(printer_.get());
        // CStrSize() counts the terminating null, so a text of 3 characters reports 4 and the view
        // gets 3.
        return {printer_->CStr(), static_cast<std::size_t>(printer_->CStrSize() - 1)};
    }

    void releaseOutput() override { printer_.reset(); }

    void destroy() override { doc_.reset(); }

    [[nodiscard]] bool reads() const override { return true; }
    bool read(std::string_view text, const Workload &) override {
        read_ = std::make_unique<tinyxml2::XMLDocument>();
        return read_->Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
    }
    void releaseRead() override { read_.reset(); }

private:
    std::unique_ptr<tinyxml2::XMLDocument> doc_;
    std::unique_ptr<tinyxml2::XMLDocument> read_;
    std::unique_ptr<tinyxml2::XMLPrinter> printer_;
};

}  // namespace

std::unique_ptr<Library> makeTinyxml2() {
    return std::make_unique<Tinyxml2>();
}

}  // namespace bench
