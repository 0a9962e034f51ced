// expat: callbacks that only count, the cost of parsing without a tree.
#include <expat.h>

#include "../library.h"

namespace bench {
namespace {

class Expat final : public ReaderOnly {
public:
    bool read(std::string_view text, const Workload &) override {
        XML_Parser parser = XML_ParserCreate(nullptr);
        events_ = 0;
        // Lambdas without captures convert to the C function pointers expat wants, so the counter
        // has to reach them as user data.
        XML_SetUserData(parser, &events_);
        XML_SetElementHandler(
            parser,
            [](void *context, const XML_Char *, const XML_Char **) {
                ++*static_cast<long *>(context);
            },
            [](void *context, const XML_Char *) { ++*static_cast<long *>(context); });
        XML_SetCharacterDataHandler(
            parser, [](void *context, const XML_Char *, int) { ++*static_cast<long *>(context); });
        // The final 1 marks this as the last piece of input, so an element still open at its end
        // is an error.
        const bool ok =
            XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
        XML_ParserFree(parser);
        // Well-formed text must also have reached the callbacks, or the read counts as failed.
        return ok && events_ > 0;
    }

private:
    long events_ = 0;
};

}  // namespace

std::unique_ptr<Library> makeExpat() {
    return std::make_unique<Expat>();
}

}  // namespace bench
