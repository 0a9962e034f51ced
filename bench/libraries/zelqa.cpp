// This library, through its public C interface.
#include <cstdlib>
#include <vector>

#include "../library.h"
#include "zelqavalue.h"

namespace bench {
namespace {

ZV_value *leafValue(const Event &event) {
    switch (event.kind) {
        case Event::integer:
            return ZV_createNumber_int(event.integerValue);
        case Event::real:
            return ZV_createNumber_dbl(event.realValue);
        case Event::text:
            return ZV_createString(nullptr, nullptr, event.value.c_str(),
                                   static_cast<int32_t>(event.value.size()));
        default:
            return ZV_createArray();
    }
}

class Zelqa final : public Library {
public:
    void build(const Workload &workload) override {
        root_ = ZV_createArray();
        std::vector<ZV_value *> open{root_};
        for (const Event &event : workload.events) {
            if (event.kind == Event::close) {
                open.pop_back();
                continue;
            }
            ZV_value *value = leafValue(event);
            ZV_addItem(open.back(), ZV_arrayItem(event.key.c_str(), 0, value));
            if (event.kind == Event::open) {
                open.push_back(value);
            }
        }
    }

    std::string_view serialise(const Workload &) override {
        text_ = ZV_toXmlStr(root_);
        return text_;
    }

    void releaseOutput() override {
        std::free(text_);
        text_ = nullptr;
    }

    void destroy() override { ZVDestroy(root_); }

private:
    ZV_value *root_ = nullptr;
    char *text_ = nullptr;
};

}  // namespace

std::unique_ptr<Library> makeZelqa() {
    return std::make_unique<Zelqa>();
}

}  // namespace bench
