// This library, through its public C interface.
#include <chrono>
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

double zelqaAppendNs(long n) {
    std::vector<ZV_item *> items;
    items.reserve(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        items.push_back(ZV_arrayItem("k", 0, ZV_createNumber_int(static_cast<int32_t>(i))));
    }
    ZV_value *array = ZV_createArray();
    const auto start = std::chrono::steady_clock::now();
    for (ZV_item *item : items) {
        ZV_addItem(array, item);
    }
    const auto end = std::chrono::steady_clock::now();
    ZVDestroy(array);
    return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(n);
}

std::unique_ptr<Library> makeZelqa() {
    return std::make_unique<Zelqa>();
}

}  // namespace bench
